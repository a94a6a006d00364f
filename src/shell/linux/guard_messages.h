#pragma once
// The frame guard's messages to a web view (frame_guard/protocol.h), heard by
// one handler per view that hands every message to each of the view's
// listeners in turn. No listener consumes a message, so the page watch, the
// navigation policy and whatever else listens may start listening in any
// order.
#include <webkit2/webkit2.h>

#include <functional>

namespace veltrana::shell::linux_backend {

// A message's name and its parameters (none for a message without any).
using GuardListener = std::function<void(const char* name, GVariant* parameters)>;

// Adds `listener` to `view`'s listeners, for the view's life. The guard's
// messages reach no other handler of the view.
void listen_to_guard(WebKitWebView* view, GuardListener listener);

}  // namespace veltrana::shell::linux_backend
