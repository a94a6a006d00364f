#include "notify/notification.h"

#include <functional>

#include "build_config.h"
#include "shell/config.h"
#include "shell/system.h"
#include "sound/sound_player.h"

namespace veltrana::notify {
namespace {

constexpr std::string_view kFallbackName = build::kProductName;
constexpr std::string_view kDefaultSoundEvent = "message-new-instant";
constexpr std::string_view kNotShown = "[avisos] no se pudo mostrar la notificación: ";

// The desktop's default notification sound, for servers that do not play it.
void play_default_sound(sound::SoundPlayer* player) {
  shell::Status played = sound::play_event_sound(player, kDefaultSoundEvent);
  if (!played) shell::sys::log_line("[avisos] " + played.error());
}

}  // namespace

void show_notification(const shell::App& app, std::string title, std::string body, bool default_sound,
                       std::shared_ptr<sound::SoundPlayer> player, bool opens_app) {
  const auto& identity = app.config().identity;
  shell::Notification n;
  n.app_name = identity.product_name.empty() ? std::string(kFallbackName) : identity.product_name;
  n.title = std::move(title);
  n.body = std::move(body);
  n.default_sound = default_sound;
  n.app_identity = identity.app_id;
  n.opens_app = opens_app;

  // What the job leaves to do afterwards runs only if the server answered
  // within the bound; otherwise the lane reports the call as not answered.
  auto job = [notifier = app.services().notifier, n = std::move(n),
              player = std::move(player)]() -> std::function<void()> {
    shell::Status shown = notifier ? notifier->show(n)
                                   : shell::Status(std::unexpected("no hay servicio de notificaciones"));
    if (!shown) return [error = shown.error()] { shell::sys::log_line(std::string(kNotShown) + error); };
    if (n.default_sound && !notifier->plays_sounds()) return [player] { play_default_sound(player.get()); };
    return nullptr;
  };
  auto late = [] {
    shell::sys::log_line(std::string(kNotShown) + "el servicio de notificaciones no respondió en " +
                         std::to_string(kNotificationBound.count() / 1000) + " s");
  };
  app.runtime().notification_lane().post(std::move(job), kNotificationBound, std::move(late));
}

}  // namespace veltrana::notify
