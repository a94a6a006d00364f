#pragma once
// Downloads of the web views: saved in the user's download folder under a
// free name, never refused; the window's download_finished hook hears how
// each ended.
#include "shell/linux/web_window.h"

namespace veltrana::shell::linux_backend {

// Follows the downloads of `window`'s web view (and of its web context).
void attach_downloads(WebWindow& window);

// Whether a failed load is a navigation that turned into a download ("Frame
// load interrupted"): the page stays as it was, with no error page.
bool is_download_interruption(const GError* error);

}  // namespace veltrana::shell::linux_backend
