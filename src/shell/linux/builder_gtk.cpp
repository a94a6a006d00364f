// The desktop shell on Linux: one GtkApplication (single instance through its
// unique name on the session bus), WebKitGTK web views, the shell's own URI
// scheme for the embedded start-up page, window-state persistence and an
// orderly exit on request or on SIGTERM/SIGINT.
#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

#include "build_config.h"
#include "shell/icons.h"
#include "shell/builder.h"
#include "shell/linux/app_signals.h"
#include "shell/linux/asset_scheme.h"
#include "shell/linux/backend.h"
#include "shell/linux/color_scheme.h"
#include "shell/linux/command_bridge.h"
#include "shell/linux/activation.h"
#include "shell/linux/downloads_webkit.h"
#include "shell/linux/spelling_enchant.h"
#include "shell/linux/gobject.h"
#include "shell/linux/main_clock.h"
#include "shell/linux/main_thread.h"
#include "shell/linux/pixbuf.h"
#include "shell/linux/session_keeper.h"
#include "shell/linux/test_clock.h"
#include "shell/linux/web_window.h"
#include "shell/linux/window_state.h"
#include "shell/set_aside.h"
#include "shell/system.h"
#include "trust_store.h"

namespace veltrana::shell {
namespace fs = std::filesystem;
using namespace linux_backend;

namespace {
GObjectPtr<WebKitWebContext> make_web_context(const Result<fs::path>& data_dir, const std::string& app_id);

// The window icons, once for the run (set_icon_after_first_load).
struct FirstIcons {
  Clock& clock;
  bool pending = true;    // not set yet
  bool watching = false;  // the first window's view is watched
  Clock::TimerId fallback = 0;
};
void set_icon_after_first_load(WebKitWebView* view, FirstIcons& icons);

// How long the window state waits after the window last moved or changed
// size before it is saved, so that a crash loses at most that much of it.
constexpr auto kStateSaveDelay = std::chrono::seconds(2);

// The window-state file's writes, on the blocking pool while the program
// runs and on the main thread at its end: one at a time, and never one
// older than the last written.
struct StateWriter {
  std::mutex lock;
  std::uint64_t written = 0;  // the last save written
};
}  // namespace

struct Builder::Impl final : Ui {
  // Registered facilities and handlers.
  SecondStartHandler second_start;
  ServiceChoices choices;
  CommandTable commands;
  WindowStateFlags state_flags;
  WindowEventHandler window_event;
  AppHandler built;
  SetupStep setup;
  AppHandler activate;
  std::vector<std::pair<std::string, AppHandler>> actions;

  // Built application.
  MainClock clock;  // every wait of the shell on the main thread
  FirstIcons icons{clock};
  GObjectPtr<GtkApplication> gapp;
  std::unique_ptr<Runtime> runtime;
  std::unique_ptr<App> app;
  // The web context the windows share while one holds it (a weak pointer):
  // the web runtime, with its network process, lasts only while a page does.
  WebKitWebContext* live_context = nullptr;
  std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows;
  // The state saved by the last run, for what this run does not track.
  std::map<std::string, SavedWindowState, std::less<>> saved_states;
  // Saves while the program runs: the one that waits, what the last one
  // held, and how many were made.
  Clock::TimerId state_save = 0;
  std::map<std::string, SavedWindowState, std::less<>> last_saved;
  std::uint64_t state_saves = 0;
  std::shared_ptr<StateWriter> state_writer = std::make_shared<StateWriter>();
  // GLib gets the program name only: every argument is the program's own.
  std::array<char*, 2> glib_argv{};
  int exit_status = 0;
  bool set_up = false;

  // --- Ui -----------------------------------------------------------------
  Status create_window(const WindowConfig& wc, bool visible, WebViewHooks hooks) override {
    if (windows.contains(wc.label)) return std::unexpected("ya existe una ventana «" + wc.label + "»");
    auto saved = load_state(wc.label);
    if (saved) saved_states[wc.label] = *saved;
    auto window = std::make_unique<WebWindow>(
        wc, [this] { return web_context(); },
        [this](WebWindow& w) {
          attach_downloads(w);
          attach_page_api(w, commands);
        },
        std::move(hooks), saved, state_flags, clock);
    gtk_window_set_application(window->gtk_window(), gapp.get());
    WebWindow* raw = window.get();
    window->on_event = [this, raw](WindowEvent& event) {
      if (window_event) window_event(*app, *raw, event);
    };
    window->on_geometry_changed = [this] { save_state_soon(); };
    windows.emplace(wc.label, std::move(window));
    set_icon_after_first_load(raw->web_view(), icons);
    if (visible) {
      if (wc.focus) present_after_first_frame(raw->gtk_window());
      gtk_widget_show(GTK_WIDGET(raw->gtk_window()));
    }
    return {};
  }

  // --- the web runtime ---------------------------------------------------------
  // A context that keeps its browsing data, with the shell's scheme and the
  // trusted certificates.
  GObjectPtr<WebKitWebContext> web_context() {
    if (live_context) return retain(live_context);
    auto context = make_web_context(app->dirs().data, app->config().identity.app_id);
    register_shell_scheme(context.get(), *app, commands);
    turn_on_spelling(context.get());
    // The extra certificate is trusted by the network process: told again to
    // each one that replaces one that ended, as are the session's cookies.
    auto trust = [context = context.get(), host = app->config().service_host] {
      if (auto pem = build::extra_trusted_cert_pem(); !pem.empty()) {
        ErrorSlot error;
        auto cert = adopt(g_tls_certificate_new_from_pem(pem.data(), static_cast<gssize>(pem.size()), error.out()));
        if (cert)
          webkit_web_context_allow_tls_certificate_for_host(context, cert.get(), host.c_str());
        else
          sys::log_line("[ventana] no se pudo leer el certificado de confianza adicional: " + error.message());
      }
    };
    trust();
    keep_session_cookies(context.get(), trust);
    // The service's host resolves while the window and the start-up page are
    // still being set up; this also starts the network process early.
    webkit_web_context_prefetch_dns(context.get(), app->config().service_host.c_str());
    live_context = context.get();
    g_object_add_weak_pointer(G_OBJECT(live_context), reinterpret_cast<gpointer*>(&live_context));
    return context;
  }

  ~Impl() override {
    if (state_save) clock.cancel(state_save);
    windows.clear();
    if (live_context) g_object_remove_weak_pointer(G_OBJECT(live_context), reinterpret_cast<gpointer*>(&live_context));
  }

  // --- window state ---------------------------------------------------------
  std::optional<fs::path> state_file() const {
    if (!app || !app->dirs().config) return std::nullopt;
    return *app->dirs().config / "window-state.json";
  }

  std::optional<SavedWindowState> load_state(const std::string& label) const {
    auto file = state_file();
    return file ? load_window_state(*file, label) : std::nullopt;
  }

  // Saved again a little after the window last moved or changed size, while
  // the program runs, off the main thread; a state already saved is not
  // written again.
  void save_state_soon() {
    if (!set_up || exit_status != 0) return;
    if (state_save) clock.cancel(state_save);
    state_save = clock.after("window-state", kStateSaveDelay, [this] {
      state_save = 0;
      save_state(/*at_exit=*/false);
    });
  }

  // The state read from the windows now. At the end of the run it is written
  // before the process ends (after a save that a job still writes).
  void save_state(bool at_exit) {
    auto file = state_file();
    if (!file || windows.empty()) return;
    std::map<std::string, SavedWindowState, std::less<>> current;
    for (const auto& [label, window] : windows) current[label] = window->current_state();
    if (!at_exit && current == last_saved) return;
    last_saved = current;
    auto write = [writer = state_writer, file = *file, current = std::move(current), saved = saved_states,
                  flags = state_flags, save = ++state_saves] {
      std::lock_guard hold(writer->lock);
      if (save <= writer->written) return;
      writer->written = save;
      save_window_states(file, current, saved, flags);
    };
    if (at_exit)
      write();
    else
      runtime->spawn_blocking(std::move(write));
  }

  // --- starts of the program ---------------------------------------------
  // This process's own start: the setup step, once.
  void start() {
    if (set_up) return;
    set_up = true;
    g_application_hold(G_APPLICATION(gapp.get()));  // only an explicit exit ends the loop
    export_test_clock(g_application_get_dbus_connection(G_APPLICATION(gapp.get())), app->config().identity.app_id,
                      clock);
    if (setup) {
      if (auto status = setup(*app); !status) {
        sys::log_line("no se pudo iniciar " + app->config().identity.product_name + ": " + status.error());
        exit_status = 1;
        windows.clear();
        g_application_quit(G_APPLICATION(gapp.get()));
      }
    }
  }

  void request_exit(int status) {
    exit_status = status;
    g_application_quit(G_APPLICATION(gapp.get()));
  }
};

namespace {

// Every window gets the compiled-in images of the program's mark, the same
// mark the installed icon theme holds. Looking the name up in the icon theme
// instead would load the theme before the first window, about 25 ms of a cold
// start; X11 panels read the pixels either way, and Wayland compositors take
// the icon from the launcher that the app_id names. Without images, the
// system's default. GTK gives a default set later only to windows that had
// one when they appeared, so the windows already there get theirs directly.
void set_default_icon() {
  ObjectListPtr list;
  for (std::string_view png : default_icon_pngs()) {
    if (auto pixbuf = pixbuf_from_png(png)) list.reset(g_list_append(list.release(), pixbuf.release()));
  }
  if (!list) return;
  gtk_window_set_default_icon_list(list.get());
  Holder<GList, g_list_free> toplevels(gtk_window_list_toplevels());
  for (GList* w = toplevels.get(); w; w = w->next) gtk_window_set_icon_list(GTK_WINDOW(w->data), list.get());
}

void set_icons_once(FirstIcons& icons) {
  if (icons.fallback) icons.clock.cancel(icons.fallback);
  icons.fallback = 0;
  if (std::exchange(icons.pending, false)) set_default_icon();
}

void on_first_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& icons = *static_cast<FirstIcons*>(data);
  if (event != WEBKIT_LOAD_FINISHED) return;
  static const std::string own_pages = std::string(kScheme) + "://";
  const char* uri = webkit_web_view_get_uri(view);
  if (uri && g_str_has_prefix(uri, own_pages.c_str())) {
    // The start-up page: the service may not answer for a while.
    if (!icons.fallback && icons.pending)
      icons.fallback = icons.clock.after("window-icons", std::chrono::seconds(5), [&icons] {
        icons.fallback = 0;
        set_icons_once(icons);
      });
    return;
  }
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_first_load_changed), data);
  if (icons.fallback) icons.clock.cancel(icons.fallback);
  icons.fallback = 0;
  post_to_main_thread([&icons] { set_icons_once(icons); }, G_PRIORITY_LOW);
}

// GTK hands a window's icons to the X server as the window maps, about 40 ms
// for the three sizes, while the first page's web process is starting and
// waits on this thread; once the start-up page has loaded, the live page is
// on its way and would wait for them just the same (with the page drawn by
// the GPU, far longer). So the icons come once the first page of the service
// has loaded, or a few seconds after the start-up page while the service
// cannot be reached, for the windows already there and the ones to come.
void set_icon_after_first_load(WebKitWebView* view, FirstIcons& icons) {
  if (std::exchange(icons.watching, true)) return;
  g_signal_connect(view, "load-changed", G_CALLBACK(on_first_load_changed), &icons);
}

// Browsing data on disk, like a browser profile: cookies (SQLite), local
// storage, IndexedDB and the rest under the application data directory, the
// HTTP cache under the user's cache directory, both named after the
// application. Without a data directory, WebKit's own defaults.
GObjectPtr<WebKitWebContext> make_web_context(const Result<fs::path>& data_dir, const std::string& app_id) {
  const char* cache_home = g_get_user_cache_dir();
  if (!data_dir || !cache_home || !fs::path(cache_home).is_absolute()) return adopt(webkit_web_context_new());
  const fs::path data = *data_dir / "web";
  const fs::path cache = fs::path(cache_home) / app_id / "web";
  auto manager = adopt(
      WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(),
                                               "base-cache-directory", cache.c_str(), nullptr)));
  auto context = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  // The directory holds the account's session: private to the user.
  std::error_code ec;
  if (fs::create_directories(data, ec); ec)
    sys::log_line("[ventana] no se pudo crear la carpeta de datos de navegación " + data.string() + ": " +
                  ec.message());
  if (fs::permissions(*data_dir, fs::perms::owner_all, fs::perm_options::replace, ec); ec)
    sys::log_line("[ventana] no se pudo hacer privada la carpeta " + data_dir->string() + ": " + ec.message());
  // A database that SQLite cannot open would sign the user out at every
  // start: it goes aside and the engine makes a new one.
  const fs::path cookies = data / "cookies.sqlite";
  set_aside_corrupt_cookie_db(cookies);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                               cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return context;
}

}  // namespace

Builder::Builder() : impl_(std::make_unique<Impl>()) {}
Builder::~Builder() = default;

Builder& Builder::single_instance(SecondStartHandler handler) {
  impl_->second_start = std::move(handler);
  return *this;
}
Builder& Builder::opener() {
  impl_->choices.opener = true;
  return *this;
}
Builder& Builder::autostart(std::vector<std::string> launch_args) {
  impl_->choices.autostart_args = std::move(launch_args);
  return *this;
}
Builder& Builder::window_state(WindowStateFlags flags) {
  impl_->state_flags = flags;
  return *this;
}
Builder& Builder::commands(CommandTable handler) {
  impl_->commands = std::move(handler);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
  impl_->window_event = std::move(handler);
  return *this;
}
Builder& Builder::on_built(AppHandler handler) {
  impl_->built = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupStep step) {
  impl_->setup = std::move(step);
  return *this;
}
Builder& Builder::on_activate(AppHandler handler) {
  impl_->activate = std::move(handler);
  return *this;
}
Builder& Builder::action(std::string name, AppHandler handler) {
  impl_->actions.emplace_back(std::move(name), std::move(handler));
  return *this;
}

Status Builder::build(const AppConfig& config, int argc, char** argv) {
  Impl& s = *impl_;
  static char fallback_name[] = "veltrana";
  s.glib_argv = {argc > 0 && argv[0] ? argv[0] : fallback_name, nullptr};
  // One identity everywhere: the program name (WebKit's and GLib's), the
  // X11 window class and the Wayland app_id are the application identifier,
  // which is also the launcher's file name and the notifications' entry.
  g_set_prgname(config.identity.app_id.c_str());
  g_set_application_name(config.identity.product_name.c_str());
  keep_launch_token();  // before GTK takes it
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("no se pudo abrir la pantalla (¿falta DISPLAY?)");
  gdk_set_program_class(config.identity.app_id.c_str());  // GTK's start-up sets a capitalised one
  // Wayland neither tells nor takes a window's position.
  if (GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) s.state_flags.position = false;

  // Single instance: the application identifier names us on the session bus.
  s.gapp = adopt(new_application(config.identity.app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  if (s.second_start) {
    ErrorSlot error;
    if (!g_application_register(G_APPLICATION(s.gapp.get()), nullptr, error.out()))
      return std::unexpected("no se pudo registrar la aplicación: " + error.message());
    if (g_application_get_is_remote(G_APPLICATION(s.gapp.get()))) {
      // Another instance runs: hand it our arguments and end, successfully
      // whatever happens to the hand-over.
      g_application_run(G_APPLICATION(s.gapp.get()), 1, s.glib_argv.data());
      std::fflush(nullptr);
      _exit(0);
    }
    if (!g_application_get_dbus_connection(G_APPLICATION(s.gapp.get())))
      sys::log_line("aviso: sin bus de sesión; no se puede evitar una segunda instancia");
  } else {
    g_application_set_flags(G_APPLICATION(s.gapp.get()),
                            GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_NON_UNIQUE));
  }

  // The desktop's colour scheme, once the loop runs; the windows do not wait.
  follow_desktop_color_scheme(G_APPLICATION(s.gapp.get()));

  s.runtime = std::make_unique<Runtime>();
  Services services;
  services.ui = std::shared_ptr<Ui>(impl_.get(), [](Ui*) {});
  services.find_window = [&s](std::string_view label) -> Window* {
    auto it = s.windows.find(label);
    return it == s.windows.end() ? nullptr : it->second.get();
  };
  services.activate = [&s] { g_application_activate(G_APPLICATION(s.gapp.get())); };
  services.enable_action = [&s](std::string_view name, bool enabled) {
    enable_app_action(G_APPLICATION(s.gapp.get()), name, enabled);
  };
  for (const auto& [name, handler] : s.actions) {
    add_app_action(G_APPLICATION(s.gapp.get()), name, [&s, &handler] {
      if (s.set_up) handler(*s.app);
    });
  }
  services.request_exit = [&s](int status) { post_to_main_thread([&s, status] { s.request_exit(status); }); };
  services.task_clock = task_clock_for_tests(s.clock);
  add_desktop_services(services, config, s.choices);
  s.app = std::make_unique<App>(config, *s.runtime, resolve_dirs(config.identity.app_id), std::move(services));
  if (s.built) s.built(*s.app);

  connect_app_signals(G_APPLICATION(s.gapp.get()), {.local_start = [&s] { s.start(); },
                                                    .remote_start =
                                                        [&s](std::vector<std::string> args, std::string cwd) {
                                                          if (s.second_start)
                                                            s.second_start(*s.app, std::move(args), std::move(cwd));
                                                        },
                                                    .activate =
                                                        [&s] {
                                                          if (s.set_up && s.activate) s.activate(*s.app);
                                                        },
                                                    .terminate = [&s] { s.request_exit(0); }});
  return {};
}

void Builder::run() {
  Impl& s = *impl_;
  g_application_run(G_APPLICATION(s.gapp.get()), 1, s.glib_argv.data());
  if (s.set_up && s.exit_status == 0) s.save_state(/*at_exit=*/true);
  std::fflush(nullptr);
  // The process ends here: background tasks, the audio thread and web
  // processes are not waited for.
  _exit(s.exit_status);
}

}  // namespace veltrana::shell
