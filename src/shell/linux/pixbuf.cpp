/*
 * Decodes PNG bytes with a GdkPixbuf loader and repacks each image into the a(iiay) pixmap array:
 * alpha added, the layout checked to be 8-bit and four-channel, and the RGBA rows copied into
 * tightly packed ARGB.
 */
#include "shell/linux/pixbuf.h"

namespace veltrana::shell::linux_backend {

GObjectPtr<GdkPixbuf> pixbuf_from_png(std::string_view png) {
  // By type: sniffing the format needs the shared MIME database.
  auto loader = adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return nullptr;
  bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  // The loader is closed even after a failed write, and either failure gives null.
  ok = gdk_pixbuf_loader_close(loader.get(), nullptr) && ok;
  // The pixbuf belongs to the loader, which is released on return.
  return retain(ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr);
}

VariantPtr icon_pixmaps(const std::vector<std::string_view>& pngs) {
  GVariantBuilder icons;
  g_variant_builder_init(&icons, G_VARIANT_TYPE("a(iiay)"));
  for (std::string_view png : pngs) {
    auto loaded = pixbuf_from_png(png);
    if (!loaded) continue;
    // With substitution off, colours are kept; an image that already has alpha comes back as a
    // copy.
    auto rgba = adopt(gdk_pixbuf_add_alpha(loaded.get(), false, 0, 0, 0));
    if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba.get()) != 8 || gdk_pixbuf_get_n_channels(rgba.get()) != 4)
      continue;
    const int width = gdk_pixbuf_get_width(rgba.get());
    const int height = gdk_pixbuf_get_height(rgba.get());
    // A row may be padded past width × 4 bytes, so source rows step by the stride while output
    // rows step by exactly width × 4; a 3-pixel row is 12 bytes out whatever its stride.
    const int stride = gdk_pixbuf_get_rowstride(rgba.get());
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
    std::vector<guchar> argb(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
      const guchar* row = pixels + static_cast<size_t>(y) * stride;
      guchar* out = argb.data() + static_cast<size_t>(y) * width * 4;
      for (int x = 0; x < width; ++x, row += 4, out += 4) {
        // R,G,B,A becomes A,R,G,B: alpha first, big-endian ARGB32.
        out[0] = row[3];
        out[1] = row[0];
        out[2] = row[1];
        out[3] = row[2];
      }
    }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&icons, "(ii@ay)", width, height, bytes);
  }
  // The builder's result is floating; sinking it gives VariantPtr its reference. No decodable PNG
  // gives an empty array.
  return VariantPtr(g_variant_ref_sink(g_variant_builder_end(&icons)));
}

}  // namespace veltrana::shell::linux_backend
