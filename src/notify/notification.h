#pragma once
// Desktop notifications of the program: one notification handed to the
// desktop's notification server on the runtime's notification lane, with the
// program's name and application identity.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace veltrana::notify {

// How long one notification may take to reach the notification server (its
// turn on the notification lane included) before it counts as not shown.
inline constexpr std::chrono::milliseconds kNotificationBound{3000};

// Shows one notification on the runtime's notification lane and returns at
// once. Failures, and a server that has not answered within
// kNotificationBound, are written as one "[avisos] ..." line on stderr. A
// notification with the default sound on a server that plays no sounds gets
// the desktop's "message-new-instant" sound from the program's own player.
// With `opens_app`, clicking the notification opens the program's window.
void show_notification(const shell::App& app, std::string title, std::string body, bool default_sound,
                       bool opens_app = false);

// Whether the executable's folder ends in the components target/debug or
// target/release (either separator, exact names).
bool is_build_output_dir(std::string_view folder);

// The notification's application identity: none when the executable lies in
// a folder ending in target/debug or target/release (a development build's
// output), otherwise `app_id` (also when the executable's path is unknown).
std::optional<std::string> notification_identity(const std::optional<std::filesystem::path>& exe,
                                                 std::string_view app_id);

}  // namespace veltrana::notify
