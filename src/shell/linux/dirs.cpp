// Directories of the application: data (XDG data home + identifier), config
// (XDG config home + identifier) and resources (beside the executable).
#include <glib.h>
#include <unistd.h>

#include <system_error>

#include "shell/linux/backend.h"
#include "shell/system.h"

namespace veltrana::shell::linux_backend {
namespace fs = std::filesystem;

Dirs resolve_dirs(const std::string& app_id) {
  Dirs dirs;
  const char* data_home = g_get_user_data_dir();
  if (data_home && *data_home && fs::path(data_home).is_absolute())
    dirs.data = fs::path(data_home) / app_id;
  else
    dirs.data = std::unexpected("no se pudo determinar el directorio de datos del usuario");
  const char* config_home = g_get_user_config_dir();
  if (config_home && *config_home && fs::path(config_home).is_absolute())
    dirs.config = fs::path(config_home) / app_id;
  else
    dirs.config = std::unexpected("no se pudo determinar el directorio de configuración del usuario");
  // Resources live in <prefix>/share/veltrana next to <prefix>/bin/veltrana,
  // both in the build tree and in an installed prefix.
  if (auto exe = sys::executable_path())
    dirs.resource = exe->parent_path().parent_path() / "share" / "veltrana";
  else
    dirs.resource = std::unexpected("no se pudo determinar el directorio de recursos");
  return dirs;
}

}  // namespace veltrana::shell::linux_backend
