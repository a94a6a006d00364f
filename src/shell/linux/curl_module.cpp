// The HTTP module, lib/veltrana/veltrana-http.so: libcurl's entry points for
// the HTTP client (see curl_api.h).
#include "curl_api.h"

// The unmangled C name keeps the exported symbol veltrana_curl_api, with the signature of
// curl::GetApi.
extern "C" const veltrana::shell::curl::Api* veltrana_curl_api() {
  // A function-local static is built on the first call, and every call returns the same table. The
  // designated initializers must follow the member order of Api, or the code does not compile.
  static const veltrana::shell::curl::Api api{
      .global_init = &::curl_global_init,
      .easy_init = &::curl_easy_init,
      .easy_cleanup = &::curl_easy_cleanup,
      .easy_setopt = &::curl_easy_setopt,
      .easy_getinfo = &::curl_easy_getinfo,
      .easy_strerror = &::curl_easy_strerror,
      .multi_init = &::curl_multi_init,
      .multi_cleanup = &::curl_multi_cleanup,
      .multi_setopt = &::curl_multi_setopt,
      .multi_add_handle = &::curl_multi_add_handle,
      .multi_remove_handle = &::curl_multi_remove_handle,
      .multi_socket_action = &::curl_multi_socket_action,
      .multi_info_read = &::curl_multi_info_read,
      .multi_strerror = &::curl_multi_strerror,
      .slist_append = &::curl_slist_append,
      .slist_free_all = &::curl_slist_free_all,
  };
  return &api;
}
