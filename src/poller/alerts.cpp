/*
 * Turns one answer's alerts into an ordered plan and hands it over. plan_delivery decides every
 * title, body and sound without side effects. deliver_alerts reads the desktop's quiet flag, shows
 * each planned notification in order, then plays the batch sound last and only logs a failed
 * playback.
 */
#include "poller/alerts.h"

#include <algorithm>

#include "build_config.h"
#include "common/text.h"
#include "notify/notification.h"
#include "shell/system.h"
#include "sound/sound_player.h"

namespace veltrana::poller {
namespace {

constexpr std::string_view kFallbackName = build::kProductName;

}  // namespace

std::string summary_text(std::size_t more) {
  const std::string name(build::kProductName);
  if (more == 1) return "Tenés 1 aviso más. Abrí " + name + " para verlo.";
  return "Tenés " + std::to_string(more) + " avisos más. Abrí " + name + " para verlos.";
}

Delivery plan_delivery(const std::vector<Item>& items, bool quiet) {
  Delivery d;
  if (items.empty()) return d;
  const auto& first_sound = items.front().sound;
  // Only the first alert's sound counts, and an identifier outside the catalogue is dropped, which
  // lets the first notification use the default sound instead.
  if (first_sound && sound::in_catalogue(*first_sound)) d.sound = *first_sound;
  const bool audible = !quiet;

  std::size_t shown = std::min(items.size(), kMaxShown);
  for (std::size_t i = 0; i < shown; ++i) {
    const Item& item = items[i];
    PlannedNotification n;
    n.title = item.title && !common::is_blank(*item.title) ? *item.title : std::string(kFallbackName);
    n.body = item.body.value_or("");
    // For 3 items whose first sound is unknown, d.sound is empty, so only notification 0 gets the
    // default sound.
    n.default_sound = audible && i == 0 && !d.sound;
    d.notifications.push_back(std::move(n));
  }
  // With 8 items this gives five notifications plus one silent summary for the 3 left over.
  if (items.size() > kMaxShown)
    d.notifications.push_back({std::string(kFallbackName), summary_text(items.size() - kMaxShown), false});
  // Reset after the loop, because the loop's test needs the chosen sound.
  if (!audible) d.sound.reset();
  return d;
}

void deliver_alerts(const shell::App& app, const std::shared_ptr<sound::SoundPlayer>& player,
                    const std::vector<Item>& items) {
  // A null quiet service counts as not quiet.
  const auto& quiet = app.services().quiet;
  Delivery d = plan_delivery(items, quiet && quiet->quiet());
  // Clicking an alert, or the summary, opens the window.
  for (auto& n : d.notifications)
    notify::show_notification(app, std::move(n.title), std::move(n.body), n.default_sound, player, true);
  if (!d.sound) return;
  shell::Status played = sound::play_sound(player.get(), app, *d.sound);
  if (!played) shell::sys::log_line("[avisos] " + played.error());
}

}  // namespace veltrana::poller
