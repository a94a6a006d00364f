#include "shell/linux/web_memory.h"

#include <malloc.h>

namespace veltrana::shell::linux_backend {

// The page's state on this side (its proxies, the last frames it showed) is
// freed when WebKit notices that its web process ended; glibc keeps the freed
// heap for later unless asked. Measured: about 2.5 MiB given back in the tray,
// whether or not the window had been shown.
void trim_after_sleep(WebKitWebView* view) {
  static constexpr char kKey[] = "veltrana-trim-after-sleep";
  if (g_object_get_data(G_OBJECT(view), kKey)) return;
  g_object_set_data(G_OBJECT(view), kKey, GINT_TO_POINTER(1));
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
                     if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
                     g_idle_add_full(
                         G_PRIORITY_LOW,
                         [](gpointer) {
                           malloc_trim(0);
                           return G_SOURCE_REMOVE;
                         },
                         nullptr, nullptr);
                   }),
                   nullptr);
}

}  // namespace veltrana::shell::linux_backend
