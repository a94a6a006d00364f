#pragma once
// Alert delivery and desktop notifications.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "poller/pending.h"
#include "shell/app.h"

namespace veltrana::poller {

inline constexpr std::size_t kMaxShown = 5;

// How long one notification may take to reach the notification server (its
// turn on the notification lane included) before it counts as not shown.
inline constexpr std::chrono::milliseconds kNotificationBound{3000};

// Shows the alerts of one answer: the first five one by one, a summary of the
// rest, then the batch's sound (chosen from the first alert only) once.
// Returns as soon as everything is handed over.
void deliver_alerts(const shell::App& app, const std::vector<Item>& items);

// Shows one notification on the runtime's notification lane and returns at
// once. Failures, and a server that has not answered within
// kNotificationBound, are written as one "[avisos] ..." line on stderr. A
// notification with the default sound on a server that plays no sounds gets
// the desktop's "message-new-instant" sound from the program's own player.
// With `opens_app`, clicking the notification opens the program's window.
void show_notification(const shell::App& app, std::string title, std::string body, bool default_sound,
                       bool opens_app = false);

// What deliver_alerts hands over, in order.
struct PlannedNotification {
  std::string title;
  std::string body;
  bool default_sound = false;
  bool operator==(const PlannedNotification&) const = default;
};
struct Delivery {
  std::vector<PlannedNotification> notifications;
  std::optional<std::string> sound;  // a catalogue identifier
};
Delivery plan_delivery(const std::vector<Item>& items);

// "Tenés 1 aviso más. Abrí Veltrana para verlo." / "Tenés N avisos más. ..."
std::string summary_text(std::size_t more);

// Whether the executable's folder ends in the components target/debug or
// target/release (either separator, exact names).
bool is_build_output_dir(std::string_view folder);

// The notification's application identity: none for a build run from its
// build output folder, otherwise `app_id` (also when the executable's path is
// unknown).
std::optional<std::string> notification_identity(const std::optional<std::filesystem::path>& exe,
                                                 std::string_view app_id);

}  // namespace veltrana::poller
