#include "shell/linux/page_watch.h"

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <string_view>

#include "shell/linux/frame_guard/protocol.h"
#include "shell/linux/gobject.h"
#include "shell/linux/guard_messages.h"

namespace veltrana::shell::linux_backend {
namespace {

namespace guard = frame_guard;

constexpr char kWatchKey[] = "veltrana-page-watch";
// The script world of the watch and its message handler: only scripts of that
// world see the handler, and the page's scripts cannot reach the world.
constexpr char kWorld[] = "veltrana-page-watch";
constexpr char kHandler[] = "veltranaInput";

// Runs in every frame's document, in the watch's world, with the service
// origin as ORIGIN. A document of the top frame, or of a frame of the service
// origin, reports "<id> 1" when the user first types or chooses something in
// one of its form fields (only a user's input or change is a trusted event of
// those kinds), and "<id> 0" once it is sent (a trusted submit) or the
// document goes away; a document coming back from the back-forward cache with
// its input reports it again. The id, random, tells one document from another.
constexpr char kInputWatch[] = R"JS((() => {
  "use strict";
  if (window !== window.top && location.origin !== ORIGIN) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.veltranaInput;
  if (!handler) return;
  const id = crypto.getRandomValues(new Uint32Array(4)).join("-");
  let typed = false;
  const report = (now) => {
    typed = now;
    handler.postMessage(id + (now ? " 1" : " 0"));
  };
  const input = (event) => {
    if (event.isTrusted && !typed) report(true);
  };
  addEventListener("input", input, true);
  addEventListener("change", input, true);
  addEventListener("submit", (event) => {
    if (event.isTrusted && typed) report(false);
  }, true);
  addEventListener("pagehide", (event) => {
    if (event.isTrusted && typed) handler.postMessage(id + " 0");
  }, true);
  addEventListener("pageshow", (event) => {
    if (event.isTrusted && event.persisted && typed) report(true);
  }, true);
})();)JS";

struct Watch {
  // The view's content manager, which windows that its page opens share: the
  // input handler goes with the view.
  GObjectPtr<WebKitUserContentManager> content;
  gulong input_handler = 0;
  ~Watch() { g_signal_handler_disconnect(content.get(), input_handler); }

  std::set<std::string> typed;  // documents holding the user's input, by id
  bool guarded = false;         // the frame guard reports the top frame's requests
  bool next_by_post = false;    // the last request for the top frame's next document was a POST
  bool form_answer = true;      // the document shown answered a form (unknown counts as so)
};

Watch* watch_of(WebKitWebView* view) { return static_cast<Watch*>(g_object_get_data(G_OBJECT(view), kWatchKey)); }

void on_input(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& watch = *static_cast<Watch*>(data);
  JSCValue* message = webkit_javascript_result_get_js_value(result);
  if (!message || !jsc_value_is_string(message)) return;
  GCharPtr text(jsc_value_to_string(message));
  std::string_view report(text.get());
  const auto blank = report.rfind(' ');
  if (blank == std::string_view::npos) return;
  std::string id(report.substr(0, blank));
  if (report.substr(blank + 1) == "1")
    watch.typed.insert(std::move(id));
  else
    watch.typed.erase(id);
}

// The guard's word, and how the top frame's requests leave.
void on_guard_message(Watch& watch, const char* name, GVariant* parameters) {
  if (g_strcmp0(name, guard::kReadyMessage) == 0) watch.guarded = true;
  if (g_strcmp0(name, guard::kTopRequestMessage) == 0 && parameters &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE_BOOLEAN))
    watch.next_by_post = g_variant_get_boolean(parameters);
}

// A new top document: the old one and its frames are gone, with their input.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& watch = *static_cast<Watch*>(data);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  watch.typed.clear();
  watch.form_answer = !watch.guarded || watch.next_by_post;
  watch.next_by_post = false;
}

void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  static_cast<Watch*>(data)->typed.clear();
}

std::string input_watch_script(const std::string& service_origin) {
  return "const ORIGIN = " + nlohmann::json(service_origin).dump() + ";\n" + kInputWatch;
}

bool captured(WebKitMediaCaptureState state) { return state != WEBKIT_MEDIA_CAPTURE_STATE_NONE; }

}  // namespace

void watch_page(WebKitWebView* view, const std::string& service_origin) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  auto* watch = new Watch{.content = retain(content)};
  g_object_set_data_full(G_OBJECT(view), kWatchKey, watch, [](gpointer p) { delete static_cast<Watch*>(p); });
  Holder<WebKitUserScript, webkit_user_script_unref> script(webkit_user_script_new_for_world(
      input_watch_script(service_origin).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, script.get());
  webkit_user_content_manager_register_script_message_handler_in_world(content, kHandler, kWorld);
  watch->input_handler = g_signal_connect(content, (std::string("script-message-received::") + kHandler).c_str(),
                                          G_CALLBACK(on_input), watch);
  listen_to_guard(view,
                  [watch](const char* name, GVariant* parameters) { on_guard_message(*watch, name, parameters); });
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), watch);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_ended), watch);
}

PageFacts page_facts(WebKitWebView* view) {
  const Watch* watch = watch_of(view);
  if (!watch) return {};
  PageFacts facts;
  facts.user_input = !watch->typed.empty();
  facts.audible = webkit_web_view_is_playing_audio(view) && !webkit_web_view_get_is_muted(view);
  facts.capturing = captured(webkit_web_view_get_camera_capture_state(view)) ||
                    captured(webkit_web_view_get_microphone_capture_state(view)) ||
                    captured(webkit_web_view_get_display_capture_state(view));
  facts.form_answer = watch->form_answer;
  WebKitBackForwardListItem* item = webkit_back_forward_list_get_current_item(
      webkit_web_view_get_back_forward_list(view));
  const char* url = item ? webkit_back_forward_list_item_get_uri(item) : webkit_web_view_get_uri(view);
  facts.url = url ? url : "";
  return facts;
}

}  // namespace veltrana::shell::linux_backend
