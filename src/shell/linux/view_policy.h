#pragma once
// The navigation and new-window decisions of a web view, and the windows that
// its page opens.
//
// decide-policy and create ask the hooks. The UI process cannot tell a
// top-frame navigation from a sub-frame load; the frame guard (a module in the
// web process, frame_guard/) tells the view which links the top frame
// follows, so those are decided before anything starts, and stops the other
// top-frame navigations that the navigation policy refuses. No frame
// navigates into the page API's channel or to a blob: document the service
// did not make. A new window that the new-window decision allows opens as a
// plain window with a related web view in which every navigation follows the
// new-window decision; it counts on the opener's page activity.
#include <webkit2/webkit2.h>

#include "shell/platform.h"

namespace veltrana::shell::linux_backend {

// Has `view` (a window's own web view) follow `hooks`.
void attach_view_policy(WebKitWebView* view, WebViewHooks hooks);

}  // namespace veltrana::shell::linux_backend
