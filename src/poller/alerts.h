#pragma once
// Alert delivery: what one answer of the pending-alerts request shows and
// plays.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "poller/pending.h"
#include "shell/app.h"

namespace veltrana::sound {
class SoundPlayer;
}

namespace veltrana::poller {

inline constexpr std::size_t kMaxShown = 5;

// Shows the alerts of one answer: the first five one by one, a summary of the
// rest, then the batch's sound (chosen from the first alert only) once. While
// the desktop asks for quiet, the notifications are all silent and the batch
// has no sound. The sounds are played by `player` (null: the program has
// none, which is written as such). Returns as soon as everything is handed
// over.
void deliver_alerts(const shell::App& app, const std::shared_ptr<sound::SoundPlayer>& player,
                    const std::vector<Item>& items);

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
// `quiet`: the desktop asks for quiet (do not disturb), so nothing sounds.
Delivery plan_delivery(const std::vector<Item>& items, bool quiet = false);

// "Tenés 1 aviso más. Abrí Veltrana para verlo." / "Tenés N avisos más. ..."
std::string summary_text(std::size_t more);

}  // namespace veltrana::poller
