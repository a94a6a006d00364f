#pragma once
// PNG images (the compiled-in icons) as GdkPixbuf.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string_view>

#include "shell/linux/gobject.h"

namespace veltrana::shell::linux_backend {

// The decoded image, or null when `png` is not one.
GObjectPtr<GdkPixbuf> pixbuf_from_png(std::string_view png);

}  // namespace veltrana::shell::linux_backend
