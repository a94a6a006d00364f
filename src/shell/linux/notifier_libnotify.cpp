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
//
// Threads: libnotify keeps global state without locks (its D-Bus proxy,
// made on first use, delivers the server's signals to the main context of the
// thread that made it). So everything of libnotify belongs to one thread of
// its own, the libnotify thread, which runs a main loop on a context of its
// own for the whole process: notify_init, the proxy, and every
// NotifyNotification, which is created, shown, closed and freed there; the
// server's signals (a click, a close) are handled there too. show() hands its
// work to that thread and waits for the answer (it runs on the notification
// lane, which may wait). A click reaches the program by a hop from the
// libnotify thread to the main thread, where `activate` runs.
#include "shell/linux/notifier_libnotify.h"

#include <libnotify/notify.h>

#include <atomic>
#include <future>
#include <thread>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "build_config.h"
#include "shell/linux/activation.h"
#include "shell/linux/gobject.h"
#include "shell/linux/main_thread.h"
#include "shell/system.h"
#include "shell/notification_server.h"

namespace veltrana::shell::linux_backend {
namespace {

constexpr const char* kDefaultSoundName = "message-new-instant";

// The libnotify thread: one for the process, since libnotify's state is the
// process's. It is never ended, as libnotify's state never is.
class LibnotifyThread {
 public:
  static LibnotifyThread& get(const std::string& app_name) {
    static auto* thread = new LibnotifyThread(app_name);
    return *thread;
  }

  // Runs `work` on the libnotify thread, always later, never on the caller.
  void post(std::function<void()> work) {
    Holder<GSource, g_source_unref> idle(g_idle_source_new());
    g_source_set_callback(
        idle.get(),
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(idle.get(), context_.get());
  }

  // Whether the caller is the libnotify thread; every libnotify call checks.
  bool here() const { return g_main_context_is_owner(context_.get()); }

 private:
  explicit LibnotifyThread(const std::string& app_name) : context_(g_main_context_new()) {
    std::thread([this, app_name] {
      sys::name_this_thread("libnotify");
      g_main_context_push_thread_default(context_.get());
      if (!notify_is_initted()) notify_init(app_name.c_str());
      Holder<GMainLoop, g_main_loop_unref> loop(g_main_loop_new(context_.get(), FALSE));
      g_main_loop_run(loop.get());
    }).detach();
  }

  Holder<GMainContext, g_main_context_unref> context_;
};

// A notification that can be clicked stays referenced until the server says
// it is closed: libnotify drops the action callbacks with the object. Both
// callbacks run on the libnotify thread, whose context delivers the server's
// signals; the last reference goes there too.
void release_when_closed(NotifyNotification* closed, gpointer) {
  g_signal_handlers_disconnect_by_func(closed, reinterpret_cast<gpointer>(release_when_closed), nullptr);
  GObjectPtr<NotifyNotification> kept(closed);  // the reference keep_until_closed took
}

// The server's token (ActivationToken, sent just before the click) is good
// inside this callback only: it is read here and handed over with the click.
void on_default_action(NotifyNotification* clicked, char*, gpointer data) {
  const auto& activate = *static_cast<std::function<void()>*>(data);
  if (!activate) return;
  const char* given = notify_notification_get_activation_token(clicked);
  std::string token = given ? given : "";
  // What a click brings to the program, handed to the main thread.
  post_to_main_thread([activate, token] {
    if (!token.empty()) offer_activation_token(token, "de la notificación");
    activate();
  });
}

void keep_until_closed(NotifyNotification* note, const std::function<void()>& activate) {
  notify_notification_add_action(note, "default", "Abrir", on_default_action, new std::function<void()>(activate),
                                 [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_object_ref(note);
  g_signal_connect(note, "closed", G_CALLBACK(release_when_closed), nullptr);
}

struct Capabilities {
  bool body_markup = false;
  bool sound = false;
};

// Asked anew for every notification: the server may have been replaced
// since. No answer: none of them.
Capabilities server_capabilities() {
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
NotificationServer server_information() {
  char *name = nullptr, *vendor = nullptr, *version = nullptr, *spec = nullptr;
  const bool answered = notify_get_server_info(&name, &vendor, &version, &spec);
  const GCharPtr held[] = {GCharPtr(name), GCharPtr(vendor), GCharPtr(version), GCharPtr(spec)};
  if (!answered) return {};
  auto text = [](const GCharPtr& p) { return std::string(p ? p.get() : ""); };
  return {text(held[0]), text(held[1]), text(held[2])};
}

class LibnotifyNotifier final : public Notifier {
 public:
  LibnotifyNotifier(LibnotifyThread& thread, std::function<void()> activate)
      : thread_(thread), activate_(std::move(activate)) {}

  Status show(const Notification& n) override {
    std::promise<Status> shown;
    auto answer = shown.get_future();
    thread_.post([&] { shown.set_value(show_here(n)); });
    return answer.get();
  }

  bool plays_sounds() override { return plays_sounds_; }

 private:
  // On the libnotify thread.
  Status show_here(const Notification& n) {
    g_assert(thread_.here());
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

  LibnotifyThread& thread_;
  std::function<void()> activate_;
  std::atomic<bool> plays_sounds_ = true;
};

}  // namespace

std::shared_ptr<Notifier> make_libnotify_notifier(const std::string& app_name, std::function<void()> activate) {
  return std::make_shared<LibnotifyNotifier>(LibnotifyThread::get(app_name), std::move(activate));
}

}  // namespace veltrana::shell::linux_backend
