/*
 * Plans alert batches and shows each notification without blocking the caller. plan_delivery and
 * deliver_alerts turn one answer's items into up to five notifications, a summary and one batch
 * sound. show_notification fills a shell::Notification from the app's configured identity, picks
 * the application identity with notification_identity, and posts a job to the runtime's
 * notification lane under kNotificationBound. The job's returned callback either logs a failure or
 * plays the desktop's default event sound when the server plays none, and the lane's late callback
 * logs a timeout.
 */
#include "poller/notifications.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "poller/text.h"
#include "shell/config.h"
#include "shell/system.h"
#include "sound/sound_player.h"

namespace veltrana::poller {
namespace {

constexpr std::string_view kFallbackName = "Veltrana";
constexpr std::string_view kDefaultSoundEvent = "message-new-instant";
constexpr std::string_view kNotShown = "[avisos] no se pudo mostrar la notificación: ";

void log_line(const std::string& text) { shell::sys::log_line(text); }

bool in_catalogue(std::string_view id) {
  return std::ranges::find(sound::kCatalogue, id) != sound::kCatalogue.end();
}

// The desktop's default notification sound, for servers that do not play it.
void play_default_sound(const shell::App& app) {
  shell::Status played = sound::play_event_sound(app, kDefaultSoundEvent);
  if (!played) log_line("[avisos] " + played.error());
}

}  // namespace

std::string summary_text(std::size_t more) {
  if (more == 1) return "Tenés 1 aviso más. Abrí Veltrana para verlo.";
  return "Tenés " + std::to_string(more) + " avisos más. Abrí Veltrana para verlos.";
}

Delivery plan_delivery(const std::vector<Item>& items) {
  Delivery d;
  if (items.empty()) return d;
  const auto& first_sound = items.front().sound;
  if (first_sound && in_catalogue(*first_sound)) d.sound = *first_sound;

  std::size_t shown = std::min(items.size(), kMaxShown);
  for (std::size_t i = 0; i < shown; ++i) {
    const Item& item = items[i];
    PlannedNotification n;
    n.title = item.title && !is_blank(*item.title) ? *item.title : std::string(kFallbackName);
    n.body = item.body.value_or("");
    // The default sound goes only on the first notification, and only when no catalogue sound will
    // follow the batch.
    n.default_sound = i == 0 && !d.sound;
    d.notifications.push_back(std::move(n));
  }
  if (items.size() > kMaxShown)
    d.notifications.push_back({std::string(kFallbackName), summary_text(items.size() - kMaxShown), false});
  return d;
}

void deliver_alerts(const shell::App& app, const std::vector<Item>& items) {
  Delivery d = plan_delivery(items);
  // Clicking an alert, or the summary, opens the window.
  for (auto& n : d.notifications)
    show_notification(app, std::move(n.title), std::move(n.body), n.default_sound, true);
  if (!d.sound) return;
  shell::Status played = sound::play_sound(app, *d.sound);
  if (!played) log_line("[avisos] " + played.error());
}

bool is_build_output_dir(std::string_view folder) {
  // The last two non-empty components, split at either separator.
  std::string_view last, before;
  std::size_t end = folder.size();
  int found = 0;
  // Scans components from the end: "/home/u/target/release/" skips the trailing separator, reads
  // "release", then "target", and yields true.
  while (found < 2) {
    while (end > 0 && (folder[end - 1] == '/' || folder[end - 1] == '\\')) --end;
    // An empty or all-separator remainder stops early, so a single component such as "debug"
    // leaves found at 1 and gives false.
    if (end == 0) break;
    std::size_t start = end;
    while (start > 0 && folder[start - 1] != '/' && folder[start - 1] != '\\') --start;
    (found == 0 ? last : before) = folder.substr(start, end - start);
    ++found;
    end = start;
  }
  return found == 2 && before == "target" && (last == "debug" || last == "release");
}

std::optional<std::string> notification_identity(const std::optional<std::filesystem::path>& exe,
                                                 std::string_view app_id) {
  if (exe && exe->has_parent_path()) {
    const std::u8string folder = exe->parent_path().u8string();
    // The UTF-8 bytes are viewed as char so they can be compared with the ASCII names.
    if (is_build_output_dir({reinterpret_cast<const char*>(folder.data()), folder.size()})) return std::nullopt;
  }
  return std::string(app_id);
}

void show_notification(const shell::App& app, std::string title, std::string body, bool default_sound,
                       bool opens_app) {
  const auto& identity = app.config().identity;
  shell::Notification n;
  n.app_name = identity.product_name.empty() ? std::string(kFallbackName) : identity.product_name;
  n.title = std::move(title);
  n.body = std::move(body);
  n.default_sound = default_sound;
  n.app_identity = notification_identity(shell::sys::executable_path(), identity.app_id);
  n.opens_app = opens_app;

  // What the job leaves to do afterwards runs only if the server answered
  // within the bound; otherwise the lane reports the call as not answered.
  auto job = [notifier = app.services().notifier, n = std::move(n), app = &app]() -> std::function<void()> {
    // A missing notifier is reported like a failed show, so plays_sounds below is reached only
    // with a notifier.
    shell::Status shown = notifier ? notifier->show(n)
                                   : shell::Status(std::unexpected("no hay servicio de notificaciones"));
    if (!shown) return [error = shown.error()] { log_line(std::string(kNotShown) + error); };
    // Only a server that plays no sounds leaves the default sound to the program's own player.
    if (n.default_sound && !notifier->plays_sounds()) return [app] { play_default_sound(*app); };
    return nullptr;
  };
  auto late = [] {
    // A kNotificationBound of 3000 ms prints as 3 s; the division truncates, so 3500 ms would also
    // print 3.
    log_line(std::string(kNotShown) + "el servicio de notificaciones no respondió en " +
             std::to_string(kNotificationBound.count() / 1000) + " s");
  };
  app.runtime().notification_lane().post(std::move(job), kNotificationBound, std::move(late));
}

}  // namespace veltrana::poller
