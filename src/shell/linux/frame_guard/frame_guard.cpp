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
//
// Stopping a load that has begun costs the page its requests in flight (the
// engine cancels them when the new load starts), so the guard is the last
// resort. The common way out, a link that the top frame's own document
// follows, is announced to the view while the click is dispatched, before the
// engine asks for that navigation's decision: the view then knows the
// decision it gets next is the top frame's and refuses it before anything
// starts. The announcing listener lives in a script world of its own, out of
// the page's reach.
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/linux/frame_guard/protocol.h"
#include "shell/linux/gobject.h"
#include "shell/nav_rules.h"

namespace {

using namespace veltrana;
namespace guard = shell::linux_backend::frame_guard;
using shell::linux_backend::adopt;

shell::NavRules g_rules;  // the top frame's table only
WebKitWebExtension* g_extension = nullptr;

constexpr char kCurrentKey[] = "veltrana-frame-guard-current";

// The URL of the top frame's request in flight, kept on the page.
std::string& current_top_request(WebKitWebPage* page) {
  auto* current = static_cast<std::string*>(g_object_get_data(G_OBJECT(page), kCurrentKey));
  if (!current) {
    current = new std::string;
    g_object_set_data_full(G_OBJECT(page), kCurrentKey, current,
                           [](gpointer p) { delete static_cast<std::string*>(p); });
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

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected_from, gpointer) {
  if (!is_top_frame_request(page, request, redirected_from)) return false;
  std::string url = webkit_uri_request_get_uri(request);
  if (shell::match(g_rules, g_rules.top_frame, url) == shell::NavVerdict::Allow) {
    // Whether the next document answers a form: a page put to sleep never
    // sends that form again when it wakes.
    const bool post = g_strcmp0(webkit_uri_request_get_http_method(request), "POST") == 0;
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new(guard::kTopRequestMessage, g_variant_new_boolean(post)), nullptr, nullptr,
        nullptr);
    return false;
  }
  webkit_uri_request_set_uri(request, guard::kStoppedUri);
  current_top_request(page).clear();
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(guard::kStoppedMessage, g_variant_new_string(url.c_str())), nullptr, nullptr,
      nullptr);
  return false;
}

// ---- links followed by the top frame's document ---------------------------------

// Called with a function that announces a URL; watches the clicks that reach
// the window and announces each link whose target is this (the top) frame.
// Runs in the guard's own script world: the page's scripts can neither see nor
// change the listener or the prototypes it uses. A link with a download
// attribute is a download, not a navigation: left alone.
constexpr char kLinkWatch[] = R"JS((function (announce) {
  "use strict";
  function linkOf(event) {
    for (const node of event.composedPath()) {
      if (!(node instanceof Element)) continue;
      const name = node.localName;
      if ((name === "a" || name === "area") && node.hasAttribute("href") && typeof node.href === "string")
        return node;
    }
    return null;
  }
  function targetOf(link) {
    let target = link.getAttribute("target");
    if (target === null) {
      const base = document.querySelector("base[target]");
      target = base ? base.getAttribute("target") : "";
    }
    return target.trim().toLowerCase();
  }
  addEventListener("click", (event) => {
    const link = linkOf(event);
    if (!link || link.hasAttribute("download")) return;
    const target = targetOf(link);
    if (target === "" || target === "_self" || target === "_top" || target === "_parent") announce(link.href);
  }, true);
}))JS";

gpointer page_key(guint64 id) { return reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(id)); }

void announce_link(const char* url, gpointer key) {
  WebKitWebPage* page = g_extension ? webkit_web_extension_get_page(g_extension, reinterpret_cast<std::uintptr_t>(key))
                                    : nullptr;
  if (!page || !url) return;
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(guard::kTopLinkMessage, g_variant_new_string(url)),
                                       nullptr, nullptr, nullptr);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  auto context = adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  if (!context) return;
  auto watch = adopt(jsc_context_evaluate(context.get(), kLinkWatch, -1));
  auto announce = adopt(jsc_value_new_function(context.get(), "announce", G_CALLBACK(announce_link),
                                               page_key(webkit_web_page_get_id(page)), nullptr, G_TYPE_NONE, 1,
                                               G_TYPE_STRING));
  if (!watch || !jsc_value_is_function(watch.get())) return;
  auto done = adopt(jsc_value_function_call(watch.get(), JSC_TYPE_VALUE, announce.get(), G_TYPE_NONE));
}

// ---- pages ------------------------------------------------------------------

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(guard::kReadyMessage, nullptr), nullptr, nullptr,
                                       nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
  if (!guard::decode_init_data(const_cast<GVariant*>(data), g_rules)) return;
  g_extension = extension;
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  // The world lives as long as the process.
  WebKitScriptWorld* world = webkit_script_world_new_with_name("veltrana-frame-guard");
  g_signal_connect(world, "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
}
