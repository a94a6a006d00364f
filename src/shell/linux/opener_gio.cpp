// The system opener: GIO's default handler for a URI.
#include <gio/gio.h>

#include "shell/linux/backend.h"
#include "shell/linux/gobject.h"

namespace veltrana::shell::linux_backend {
namespace {

class GioOpener final : public UrlOpener {
 public:
  Status open(const std::string& url) override {
    ErrorSlot error;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out())) return std::unexpected(error.message());
    return {};
  }
};

}  // namespace

std::shared_ptr<UrlOpener> make_gio_opener() { return std::make_shared<GioOpener>(); }

}  // namespace veltrana::shell::linux_backend
