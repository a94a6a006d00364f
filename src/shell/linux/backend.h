#pragma once
// Internal pieces of the Linux desktop backend.
#include <filesystem>
#include <memory>
#include <string>

#include "shell/app.h"

namespace veltrana::shell::linux {

Result<std::filesystem::path> executable_path();
Dirs resolve_dirs(const std::string& app_id);
std::shared_ptr<UrlOpener> make_gio_opener();

}  // namespace veltrana::shell::linux
