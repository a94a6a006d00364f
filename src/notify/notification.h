#pragma once
// Desktop notifications of the program: one notification handed to the
// desktop's notification server on the runtime's notification lane, with the
// program's name and application identity.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace veltrana::sound {
class SoundPlayer;
}

namespace veltrana::notify {

// How long one notification may take to reach the notification server (its
// turn on the notification lane included) before it counts as not shown.
inline constexpr std::chrono::milliseconds kNotificationBound{3000};

// Shows one notification on the runtime's notification lane and returns at
// once. Failures, and a server that has not answered within
// kNotificationBound, are written as one "[avisos] ..." line on stderr. A
// notification with the default sound on a server that plays no sounds gets
// the desktop's "message-new-instant" sound from `player` (null: the program
// has none, which is written as such). With `opens_app`, clicking the
// notification opens the program's window.
void show_notification(const shell::App& app, std::string title, std::string body, bool default_sound,
                       std::shared_ptr<sound::SoundPlayer> player, bool opens_app = false);

}  // namespace veltrana::notify
