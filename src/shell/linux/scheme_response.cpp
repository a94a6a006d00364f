/*
 * Builds a complete "200 OK" answer for a custom-scheme request from an in-memory body, its
 * content type and extra response headers.
 */
#include "shell/linux/scheme_response.h"

#include <libsoup/soup.h>

#include "shell/linux/gobject.h"

namespace veltrana::shell::linux_backend {

void finish_ok(WebKitURISchemeRequest* request, std::string_view body, const std::string& content_type,
               const std::vector<std::pair<std::string, std::string>>& headers) {
  // g_bytes_new copies the body, so the caller's view need not outlive the response's asynchronous
  // reading.
  BytesPtr bytes(g_bytes_new(body.data(), body.size()));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  // Passing the body size tells WebKit the content length in advance.
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace veltrana::shell::linux_backend
