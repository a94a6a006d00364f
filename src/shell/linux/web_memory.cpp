#include "shell/linux/web_memory.h"

#include <glib.h>
#include <malloc.h>

namespace veltrana::shell::linux_backend {

// glibc keeps freed heap for later unless asked.
void trim_heap_soon() {
  g_timeout_add_seconds_full(
      G_PRIORITY_LOW, 2,
      [](gpointer) {
        malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

}  // namespace veltrana::shell::linux_backend
