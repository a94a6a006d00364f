#pragma once
// The page-to-program command bridge on WebKitGTK: the handler of
// veltrana://ipc/<command> and the page API in the top frame of every page of
// the program's windows.
#include <webkit2/webkit2.h>

#include <memory>

#include "shell/app.h"
#include "shell/bridge.h"
#include "shell/linux/web_window.h"

namespace veltrana::shell::linux_backend {

// Answers one request to veltrana://ipc/<command> from `commands` (main
// thread); the table outlives every request.
void handle_ipc(App& app, const CommandTable& commands, WebKitURISchemeRequest* request);

// The calling web view of a command, held weakly; its URL is read on the
// main thread.
std::shared_ptr<CallingWebView> calling_web_view(WebKitWebView* view);

// Gives the pages of `window` the page API; nothing when there are no
// commands.
void attach_page_api(WebWindow& window, const CommandTable& commands);

}  // namespace veltrana::shell::linux_backend
