#pragma once
// The libcurl entry points that the HTTP client (http_client_curl.cpp) calls.
// They come from the program's module lib/veltrana/veltrana-http.so
// (curl_module.cpp), the one part of the program linked with libcurl: libcurl
// and the TLS, LDAP, SSH and RTMP libraries it brings load with the first
// request instead of before the window. The client itself stays in the
// program, on the runtime's Asio, whose per-thread state a module would not
// share.
#include <curl/curl.h>

namespace veltrana::shell::curl {

struct Api {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_setopt) multi_setopt;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_socket_action) multi_socket_action;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_strerror) multi_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

// What the module exports as veltrana_curl_api.
using GetApi = const Api*();

}  // namespace veltrana::shell::curl
