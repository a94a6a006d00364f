/*
 * Lets several parts of the shell hear the frame guard's messages on one web view. A vector of
 * listeners is stored on the view as object data and deleted with it. The first listen_to_guard
 * call for a view creates that vector and connects one user-message-received handler. The handler
 * takes only messages whose name has the guard's prefix and gives each one to every listener.
 */
#include "shell/linux/guard_messages.h"

#include <string_view>
#include <utility>
#include <vector>

namespace veltrana::shell::linux_backend {
namespace {

constexpr char kListenersKey[] = "veltrana-guard-listeners";
// Every message of the guard's protocol starts so.
constexpr std::string_view kGuardPrefix = "veltrana-frame-guard-";

using Listeners = std::vector<GuardListener>;

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  const char* name = webkit_user_message_get_name(message);
  // Returning false leaves other messages to the view's other handlers; returning true ends the
  // signal's emission for the guard's own.
  if (!name || !std::string_view(name).starts_with(kGuardPrefix)) return false;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  // The listeners there when the message came (one may add another).
  const Listeners listeners = *static_cast<Listeners*>(data);
  for (const auto& listener : listeners) listener(name, parameters);
  return true;
}

}  // namespace

void listen_to_guard(WebKitWebView* view, GuardListener listener) {
  auto* listeners = static_cast<Listeners*>(g_object_get_data(G_OBJECT(view), kListenersKey));
  // Only the first call for a view connects the handler, so each message reaches every listener
  // once.
  if (!listeners) {
    listeners = new Listeners;
    g_object_set_data_full(G_OBJECT(view), kListenersKey, listeners,
                           [](gpointer p) { delete static_cast<Listeners*>(p); });
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), listeners);
  }
  listeners->push_back(std::move(listener));
}

}  // namespace veltrana::shell::linux_backend
