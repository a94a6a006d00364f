#pragma once
// The frame guard's side in this process: every web process of a web context
// loads the module (frame_guard/) with the navigation rules it applies, and
// the loads it stops end here as failed loads of a URL of its own.
#include <webkit2/webkit2.h>

#include "shell/nav_rules.h"

namespace veltrana::shell::linux_backend {

// Has every web process of `context` load the frame guard; once per context,
// before its first web view. Without the module every navigation is judged as
// one of the top frame: sub-frames of other sites are then refused, and handed
// to the system like links.
void load_frame_guard(WebKitWebContext* context, const NavRules& rules);

// Whether a failed load of `uri` is a top-frame navigation that the guard
// stopped: the page stays as it was, without an error page.
bool stopped_by_frame_guard(const char* uri);

}  // namespace veltrana::shell::linux_backend
