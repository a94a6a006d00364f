// The page-to-program command bridge on WebKitGTK.
//
// The page API (a user script injected at document start into the top frame
// only) sends each call as a fetch POST to veltrana://ipc/<command>; the
// scheme handler below runs on the main thread, decides the whole call
// (shell/bridge.h) before anything runs, then runs the command as a task of
// its own on the runtime's worker pool and finishes the request back on the
// main thread. A command that needs the main thread (the web view's current
// URL) is suspended until the main thread answers; no worker waits for it.
//
// Each web view has a random token that only its top frame's page API holds
// (in a closure, never on an object of the page). A document embedded in the
// page cannot read it when it is of another origin, and its own requests carry
// its own Origin anyway; one of the same origin can reach the top frame's
// globals and so call the page API itself, but such a document is the same
// origin as the page and could equally run script in it: the web offers no
// line between the two, and the token keeps the embedded document's own
// requests out. The token stays the same for the web view's life: every
// document of the top frame is checked against the web view's current URL in
// any case, and a token per document would race the engine's delivery of the
// new script and fail pages restored from the back-forward cache.
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "shell/linux/command_bridge.h"
#include "shell/linux/gobject.h"
#include "shell/linux/main_thread.h"
#include "shell/linux/web_window.h"
#include "shell/linux/scheme_response.h"

namespace veltrana::shell::linux_backend {
namespace {

constexpr const char* kViewKey = "veltrana-command-bridge";

struct ViewBridge {
  std::string label;
  std::string token;
};

// Hands `handler` the URL of the web view behind `ref` from the main thread,
// on the handler's own executor. The asking task is suspended meanwhile, and
// its worker free: the main thread may be busy (a modal dialog, a slow page)
// for as long as it likes without holding up the poller or a runtime that
// shuts down.
template <class Handler>
void ask_main_thread(GWeakRef* ref, Handler handler) {
  struct Ask {
    GWeakRef* ref;
    Handler handler;
  };
  post_to_main_thread([ask = std::make_shared<Ask>(Ask{ref, std::move(handler)})] {
    std::optional<std::string> url;
    if (auto view = adopt(static_cast<WebKitWebView*>(g_weak_ref_get(ask->ref)))) {
      if (const char* uri = webkit_web_view_get_uri(view.get())) url = uri;
    }
    auto executor = asio::get_associated_executor(ask->handler);
    asio::post(executor, [handler = std::move(ask->handler), url = std::move(url)]() mutable {
      std::move(handler)(std::move(url));
    });
  });
}

// The web view that made a call, held weakly: it may go away while the
// command runs.
class GtkCallingWebView final : public CallingWebView {
 public:
  explicit GtkCallingWebView(WebKitWebView* view) { g_weak_ref_init(&ref_, view); }
  ~GtkCallingWebView() override { g_weak_ref_clear(&ref_); }
  GtkCallingWebView(const GtkCallingWebView&) = delete;
  GtkCallingWebView& operator=(const GtkCallingWebView&) = delete;

  asio::awaitable<std::optional<std::string>> current_url() override {
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::optional<std::string>)>(
        [this](auto handler) { ask_main_thread(&ref_, std::move(handler)); }, asio::use_awaitable);
  }

 private:
  GWeakRef ref_;
};

std::string read_body(WebKitURISchemeRequest* request, bool& too_large) {
  too_large = false;
  auto stream = adopt(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return {};
  std::string body(kMaxBody + 1, '\0');
  gsize read = 0;
  // The engine hands the body over in memory: this does not wait.
  if (!g_input_stream_read_all(stream.get(), body.data(), body.size(), &read, nullptr, nullptr)) return {};
  body.resize(read);
  if (read > kMaxBody) too_large = true;
  return body;
}

void finish(WebKitURISchemeRequest* request, const std::optional<std::string>& origin, const std::string& body) {
  std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json; charset=utf-8"},
                                                              {"Cache-Control", "no-store"}};
  if (origin) {
    headers.emplace_back("Access-Control-Allow-Origin", *origin);
    headers.emplace_back("Vary", "Origin");
  }
  finish_ok(request, body, "application/json", headers);
}

// A finished call on its way back to the main thread.
struct Reply {
  GObjectPtr<WebKitURISchemeRequest> request;
  std::optional<std::string> origin;
  std::string body;
};

void finish_on_main_thread(std::unique_ptr<Reply> reply) {
  // The request is released there too, on the main thread.
  post_to_main_thread([r = std::shared_ptr<Reply>(std::move(reply))] { finish(r->request.get(), r->origin, r->body); });
}

}  // namespace

void handle_ipc(App& app, const CommandTable& commands, WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const auto* bridge = view ? static_cast<const ViewBridge*>(g_object_get_data(G_OBJECT(view), kViewKey)) : nullptr;

  IpcRequest call;
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) call.method = method;
  if (const char* path = webkit_uri_scheme_request_get_path(request)) call.path = path;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* origin = soup_message_headers_get_one(headers, "Origin")) call.origin = origin;
  }
  bool too_large = false;
  call.body = read_body(request, too_large);
  if (bridge) {
    call.window_label = bridge->label;
    call.token = bridge->token;
    if (const char* uri = webkit_web_view_get_uri(view)) call.page_url = uri;
  }

  CallDecision decision = too_large ? CallDecision{nullptr, {}, std::string(kBadRequest)}
                                    : decide_call(app.config(), commands, call);
  auto origin = allow_origin(call);
  if (!decision.command) {
    finish(request, origin, reply_body(std::unexpected(decision.refusal)));
    return;
  }

  // Shared only to fit in a std::function: the reply is moved out whole for
  // the main thread.
  auto pending = std::make_shared<Reply>(Reply{retain(request), origin, {}});
  run_call(app, *decision.command, std::move(decision.args), calling_web_view(view),
           [pending = std::move(pending)](std::string body) {
             auto reply = std::make_unique<Reply>(std::move(*pending));
             reply->body = std::move(body);
             finish_on_main_thread(std::move(reply));
           });
}

std::shared_ptr<CallingWebView> calling_web_view(WebKitWebView* view) {
  return std::make_shared<GtkCallingWebView>(view);
}

void attach_page_api(WebWindow& window, const CommandTable& commands) {
  if (commands.empty()) return;
  WebKitWebView* view = window.web_view();
  auto* bridge = new ViewBridge{window.label(), new_token()};
  g_object_set_data_full(G_OBJECT(view), kViewKey, bridge, [](gpointer p) { delete static_cast<ViewBridge*>(p); });
  Holder<WebKitUserScript, webkit_user_script_unref> script(
      webkit_user_script_new(page_api_script(bridge->token).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script.get());
}

}  // namespace veltrana::shell::linux_backend
