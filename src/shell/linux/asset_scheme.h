#pragma once
// The shell's own URI scheme on a web context: the start-up page's assets at
// veltrana://localhost/, each with its content-security policy, and the
// command bridge's requests at veltrana://ipc/<command>.
#include <webkit2/webkit2.h>

#include "shell/app.h"
#include "shell/bridge.h"

namespace veltrana::shell::linux_backend {

// Registers the scheme on `context` as a secure one, serving the assets and
// routing the bridge's requests to `commands`. `app` and `commands` outlive
// every request; without commands, veltrana://ipc/ is not found.
void register_shell_scheme(WebKitWebContext* context, App& app, const CommandTable& commands);

}  // namespace veltrana::shell::linux_backend
