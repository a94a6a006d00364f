// A notification is a freedesktop notification sent through libnotify:
//   default sound -> hint sound-name "message-new-instant"
//   silent        -> hint suppress-sound true
//   identity      -> hint desktop-entry with the application identifier, and
//                    the icon of that name
//   opens the app -> the default action, which activates the application
//                    with the token the server sends along (ActivationToken);
//                    on a server that activates the application itself for a
//                    notification without it (GNOME Shell), no action
// The body goes as it was given, except to a server that reads bodies as
// markup (capability body-markup), which gets it escaped so that "<" and "&"
// are shown as they are. The summary is plain text on every server.
#include "shell/linux/notifier_libnotify.h"

#include <libnotify/notify.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "build_config.h"
#include "shell/linux/activation.h"
#include "shell/linux/gobject.h"
#include "shell/notification_server.h"

namespace veltrana::shell::linux_backend {
namespace {

constexpr const char* kDefaultSoundName = "message-new-instant";

// A notification that can be clicked stays referenced until the server says
// it is closed: libnotify drops the action callbacks with the object. The
// server's signals reach the main loop (the proxy belongs to no thread's own
// context), so the callbacks run on the main thread.
void release_when_closed(NotifyNotification* closed, gpointer) {
  g_signal_handlers_disconnect_by_func(closed, reinterpret_cast<gpointer>(release_when_closed), nullptr);
  GObjectPtr<NotifyNotification> kept(closed);  // the reference keep_until_closed took
}

void keep_until_closed(NotifyNotification* note, const std::function<void()>& activate) {
  auto* on_click = new std::function<void()>(activate);
  notify_notification_add_action(
      note, "default", "Abrir",
      [](NotifyNotification* clicked, char*, gpointer data) {
        // The server's token is good inside this callback only.
        if (const char* token = notify_notification_get_activation_token(clicked))
          offer_activation_token(token, "de la notificación");
        if (auto* f = static_cast<std::function<void()>*>(data); *f) (*f)();
      },
      on_click, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_object_ref(note);
  g_signal_connect(note, "closed", G_CALLBACK(release_when_closed), nullptr);
}

class LibnotifyNotifier final : public Notifier {
 public:
  explicit LibnotifyNotifier(std::function<void()> activate) : activate_(std::move(activate)) {}

  Status show(const Notification& n) override {
    // libnotify creates its D-Bus proxy lazily in a global without a lock:
    // one notification at a time.
    std::lock_guard lock(mutex_);
    if (!notify_is_initted() && !notify_init(n.app_name.c_str()))
      return std::unexpected("no se pudo iniciar libnotify");
    Capabilities caps = server_capabilities();
    plays_sounds_ = caps.sound;
    std::string body = n.body;
    if (caps.body_markup) body = GCharPtr(g_markup_escape_text(n.body.c_str(), -1)).get();
    auto note = adopt(
        notify_notification_new(n.title.c_str(), body.c_str(), n.app_identity ? n.app_identity->c_str() : nullptr));
    if (!note) return std::unexpected("libnotify no pudo crear la notificación");
    notify_notification_set_app_name(note.get(), n.app_name.c_str());
    notify_notification_set_timeout(note.get(), NOTIFY_EXPIRES_DEFAULT);
    if (n.default_sound)
      notify_notification_set_hint_string(note.get(), "sound-name", kDefaultSoundName);
    else
      notify_notification_set_hint(note.get(), "suppress-sound", g_variant_new_boolean(TRUE));
    if (n.app_identity) notify_notification_set_hint_string(note.get(), "desktop-entry", n.app_identity->c_str());
    const bool clickable = n.opens_app && activate_ && click_needs_default_action(server_information());
    if (clickable) keep_until_closed(note.get(), activate_);
    ErrorSlot error;
    if (!notify_notification_show(note.get(), error.out())) {
      if (clickable) release_when_closed(note.get(), nullptr);  // it will never be closed
      return std::unexpected(error.message());
    }
    return {};
  }

  bool plays_sounds() override { return plays_sounds_; }

 private:
  struct Capabilities {
    bool body_markup = false;
    bool sound = false;
  };

  // Asked anew for every notification: the server may have been replaced
  // since. No answer: none of them.
  static Capabilities server_capabilities() {
    Capabilities caps;
    StringListPtr list(notify_get_server_caps());
    for (GList* l = list.get(); l; l = l->next) {
      std::string_view cap = static_cast<const char*>(l->data);
      if (cap == "body-markup") caps.body_markup = true;
      if (cap == "sound") caps.sound = true;
    }
    return caps;
  }

  // Asked like the capabilities; no answer: a server without a name.
  static NotificationServer server_information() {
    char *name = nullptr, *vendor = nullptr, *version = nullptr, *spec = nullptr;
    const bool answered = notify_get_server_info(&name, &vendor, &version, &spec);
    const GCharPtr held[] = {GCharPtr(name), GCharPtr(vendor), GCharPtr(version), GCharPtr(spec)};
    if (!answered) return {};
    auto text = [](const GCharPtr& p) { return std::string(p ? p.get() : ""); };
    return {text(held[0]), text(held[1]), text(held[2])};
  }

  std::mutex mutex_;
  std::function<void()> activate_;
  std::atomic<bool> plays_sounds_ = true;
};

}  // namespace

std::shared_ptr<Notifier> make_libnotify_notifier(const std::string& app_name, std::function<void()> activate) {
  if (!notify_is_initted()) notify_init(app_name.c_str());
  return std::make_shared<LibnotifyNotifier>(std::move(activate));
}

}  // namespace veltrana::shell::linux_backend
