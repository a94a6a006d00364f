#include "shell/linux/pixbuf.h"

namespace veltrana::shell::linux_backend {

GObjectPtr<GdkPixbuf> pixbuf_from_png(std::string_view png) {
  // By type: sniffing the format needs the shared MIME database.
  auto loader = adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return nullptr;
  bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  ok = gdk_pixbuf_loader_close(loader.get(), nullptr) && ok;
  return retain(ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr);
}

}  // namespace veltrana::shell::linux_backend
