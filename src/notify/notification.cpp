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
void play_default_sound(const shell::App& app) {
  shell::Status played = sound::play_event_sound(app, kDefaultSoundEvent);
  if (!played) shell::sys::log_line("[avisos] " + played.error());
}

}  // namespace

bool is_build_output_dir(std::string_view folder) {
  // The last two non-empty components, split at either separator.
  std::string_view last, before;
  std::size_t end = folder.size();
  int found = 0;
  while (found < 2) {
    while (end > 0 && (folder[end - 1] == '/' || folder[end - 1] == '\\')) --end;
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
    if (is_build_output_dir({reinterpret_cast<const char*>(folder.data()), folder.size()})) return std::nullopt;
  }
  return std::string(app_id);
}

void show_notification(const shell::App& app, std::string title, std::string body, bool default_sound, bool opens_app) {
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
    shell::Status shown = notifier ? notifier->show(n)
                                   : shell::Status(std::unexpected("no hay servicio de notificaciones"));
    if (!shown) return [error = shown.error()] { shell::sys::log_line(std::string(kNotShown) + error); };
    if (n.default_sound && !notifier->plays_sounds()) return [app] { play_default_sound(*app); };
    return nullptr;
  };
  auto late = [] {
    shell::sys::log_line(std::string(kNotShown) + "el servicio de notificaciones no respondió en " +
                         std::to_string(kNotificationBound.count() / 1000) + " s");
  };
  app.runtime().notification_lane().post(std::move(job), kNotificationBound, std::move(late));
}

}  // namespace veltrana::notify
