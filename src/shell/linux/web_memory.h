#pragma once
// Memory of the program's own process while its window sits in the tray.
#include <webkit2/webkit2.h>

namespace veltrana::shell::linux_backend {

// Once the view's page has been put to sleep (its web process ended through
// the API), hands the heap that the page's state in this process held back to
// the system.
void trim_after_sleep(WebKitWebView* view);

}  // namespace veltrana::shell::linux_backend
