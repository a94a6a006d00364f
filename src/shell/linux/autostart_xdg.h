#pragma once
// Start at login through an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/<application id>.desktop.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/platform.h"

namespace veltrana::shell::linux_backend {

class XdgAutostart final : public AutostartFacility {
 public:
  // `entry` is the .desktop file; `command` the executable's absolute path
  // followed by its launch arguments; `name` the entry's Name.
  XdgAutostart(std::filesystem::path entry, std::vector<std::string> command, std::string name);

  // Writes the entry (through a temporary file and a rename).
  Status enable() override;
  // Removes the entry; a missing entry is no error.
  Status disable() override;
  // Whether a valid, enabled entry that starts exactly `command` is there.
  Result<bool> query() override;

  const std::filesystem::path& entry() const { return entry_; }

 private:
  std::filesystem::path entry_;
  std::vector<std::string> command_;
  std::string name_;
};

// The Exec value for `command`, quoted as the Desktop Entry specification
// requires (before the key file's own escaping of the value).
std::string desktop_exec(const std::vector<std::string>& command);

// The XDG autostart entry for `launch_args` (the program's arguments after
// its own path); none when the program asks for none (no arguments), or
// without a usable configuration folder or executable path.
std::shared_ptr<AutostartFacility> make_xdg_autostart(const std::optional<std::vector<std::string>>& launch_args);

}  // namespace veltrana::shell::linux_backend
