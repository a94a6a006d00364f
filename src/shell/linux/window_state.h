#pragma once
// The window-state file, $XDG_CONFIG_HOME/<app id>/window-state.json: each
// window's size, position and maximised state by label.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "shell/builder.h"
#include "shell/linux/web_window.h"

namespace veltrana::shell::linux_backend {

// The state saved for `label`; none for a missing, corrupt or out-of-range
// entry.
std::optional<SavedWindowState> load_window_state(const std::filesystem::path& file, const std::string& label);

// Replaces the file with the `current` states as device.json is replaced
// (through a temporary file, private to the user); a failure is one line on
// standard error. What this run did not track (`flags`) keeps the value of
// `saved_states`, the states read at start-up.
void save_window_states(const std::filesystem::path& file,
                        const std::map<std::string, SavedWindowState, std::less<>>& current,
                        const std::map<std::string, SavedWindowState, std::less<>>& saved_states,
                        WindowStateFlags state_flags);

}  // namespace veltrana::shell::linux_backend
