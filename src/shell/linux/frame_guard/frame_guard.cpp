// The frame guard: a module that WebKit loads into each web process.
//
// WebKitGTK 4.1 asks the UI process about every navigation, of the top frame
// and of sub-frames alike, without saying which frame it is for. The web
// process knows: when a load's request is about to leave it, the request of
// a top-level document carries "Sec-Fetch-Dest: document" (sub-frames carry
// "iframe" or "frame"), and where the request is not a secure web request and
// has no such header, the page's URI has just become the URL of the top
// frame's new load. So the UI process lets navigations through and this guard
// stops the top-frame ones that the navigation policy refuses, before any
// byte leaves: it rewrites the request to a URL nothing can load (the top
// frame keeps its page, the view hears a load failure) and tells the view,
// which hands the URL to the system. Sub-frames follow the web's own rules.
#include <webkit2/webkit-web-extension.h>

#include <string>
#include <string_view>

#include "nav/policy.h"
#include "shell/linux/frame_guard/protocol.h"

namespace {

using namespace veltrana;
namespace guard = shell::linux::frame_guard;

nav::Origins g_origins;

constexpr char kCurrentKey[] = "veltrana-frame-guard-current";

// The URL of the top frame's request in flight, kept on the page.
std::string& current_top_request(WebKitWebPage* page) {
  auto* current = static_cast<std::string*>(g_object_get_data(G_OBJECT(page), kCurrentKey));
  if (!current) {
    current = new std::string;
    g_object_set_data_full(G_OBJECT(page), kCurrentKey, current, [](gpointer p) { delete static_cast<std::string*>(p); });
  }
  return *current;
}

bool is_top_frame_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected_from) {
  const char* uri = webkit_uri_request_get_uri(request);
  if (!uri) return false;
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* dest = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
  std::string& current = current_top_request(page);
  bool top;
  if (dest) {
    top = std::string_view(dest) == "document";
  } else if (redirected_from) {
    const char* from = webkit_uri_response_get_uri(redirected_from);
    top = from && !current.empty() && current == from;
  } else {
    const char* page_uri = webkit_web_page_get_uri(page);
    top = page_uri && std::string_view(page_uri) == uri;
  }
  if (top) current = uri;
  return top;
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected_from,
                         gpointer) {
  if (!is_top_frame_request(page, request, redirected_from)) return false;
  std::string url = webkit_uri_request_get_uri(request);
  if (nav::decide_navigation(url, g_origins).allow) return false;
  webkit_uri_request_set_uri(request, guard::kStoppedUri);
  current_top_request(page).clear();
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(guard::kStoppedMessage, g_variant_new_string(url.c_str())), nullptr, nullptr,
      nullptr);
  return false;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(guard::kReadyMessage, nullptr), nullptr, nullptr,
                                       nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
  if (!data || !g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE(guard::kInitFormat))) return;
  const char *service_host = nullptr, *asset_scheme = nullptr, *local_http_host = nullptr;
  g_variant_get(const_cast<GVariant*>(data), "(&s&s&s)", &service_host, &asset_scheme, &local_http_host);
  g_origins = {.service_host = service_host, .asset_scheme = asset_scheme, .local_http_host = local_http_host};
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
