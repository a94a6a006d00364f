#pragma once
// Memory of the program's own process while its window sits in the tray.

namespace veltrana::shell::linux_backend {

// Once a sleeping page's web view and web context have been let go, hands the
// heap that they held in this process back to the system, a moment later
// (WebKit frees some of it only as its processes end).
void trim_heap_soon();

}  // namespace veltrana::shell::linux_backend
