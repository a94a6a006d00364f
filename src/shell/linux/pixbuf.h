#pragma once
// PNG images (the compiled-in icons) as GdkPixbuf, and as the pixel arrays
// that D-Bus icon properties carry.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string_view>
#include <vector>

#include "shell/linux/gobject.h"

namespace veltrana::shell::linux_backend {

// The decoded image, or null when `png` is not one.
GObjectPtr<GdkPixbuf> pixbuf_from_png(std::string_view png);

// a(iiay), a StatusNotifierItem's IconPixmap: each PNG as width, height and
// ARGB32 pixels in network byte order. Images that do not decode are left out.
VariantPtr icon_pixmaps(const std::vector<std::string_view>& pngs);

}  // namespace veltrana::shell::linux_backend
