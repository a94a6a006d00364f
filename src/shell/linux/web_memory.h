#pragma once
// Memory of the program's own process while its window sits in the tray.

namespace veltrana::shell::linux_backend {

// Once a sleeping page's web process has been ended, hands the heap that this
// process held for it back to the system, a moment later (WebKit frees some
// of it only as the process ends).
void trim_heap_soon();

}  // namespace veltrana::shell::linux_backend
