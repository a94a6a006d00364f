#include "shell/linux/app_signals.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include "shell/linux/activation.h"
#include "shell/linux/gobject.h"

namespace veltrana::shell::linux_backend {
namespace {

// The application's class: GtkApplication, which also hands the desktop's
// proof of the user's request (platform data) on to the window's
// presentation, both ways.
struct VeltranaApp {
  GtkApplication parent;
};
struct VeltranaAppClass {
  GtkApplicationClass parent_class;
};
G_DEFINE_TYPE(VeltranaApp, veltrana_app, GTK_TYPE_APPLICATION)

// Before every start handed over (a later start, D-Bus Activate): the token
// that came with it, for the window the handler will present.
void veltrana_app_before_emit(GApplication* app, GVariant* platform_data) {
  const char* token = nullptr;
  if (g_variant_lookup(platform_data, "activation-token", "&s", &token) ||
      g_variant_lookup(platform_data, "desktop-startup-id", "&s", &token))
    offer_activation_token(token, "del arranque");
  G_APPLICATION_CLASS(veltrana_app_parent_class)->before_emit(app, platform_data);
}

// In a later start: GTK hands over DESKTOP_STARTUP_ID; a Wayland launcher's
// XDG_ACTIVATION_TOKEN goes along too (GLib does so itself from 2.76 on).
void veltrana_app_add_platform_data(GApplication* app, GVariantBuilder* builder) {
  G_APPLICATION_CLASS(veltrana_app_parent_class)->add_platform_data(app, builder);
  const char* token = g_getenv("XDG_ACTIVATION_TOKEN");
  if (token && *token && g_utf8_validate(token, -1, nullptr) && glib_check_version(2, 76, 0))
    g_variant_builder_add(builder, "{sv}", "activation-token", g_variant_new_string(token));
}

void veltrana_app_class_init(VeltranaAppClass* klass) {
  G_APPLICATION_CLASS(klass)->before_emit = veltrana_app_before_emit;
  G_APPLICATION_CLASS(klass)->add_platform_data = veltrana_app_add_platform_data;
}
void veltrana_app_init(VeltranaApp*) {}

constexpr const char* kHandlersKey = "veltrana-app-signals";

const AppSignalHandlers& handlers_of(gpointer app) {
  return *static_cast<const AppSignalHandlers*>(g_object_get_data(G_OBJECT(app), kHandlersKey));
}

int on_command_line(GApplication* app, GApplicationCommandLine* cmdline, gpointer) {
  const auto& handlers = handlers_of(app);
  if (!g_application_command_line_get_is_remote(cmdline)) {
    drop_activation_token();  // this start's own: the window maps with it
    if (handlers.local_start) handlers.local_start();
    return 0;
  }
  std::vector<std::string> args;
  int n = 0;
  StrvPtr argv(g_application_command_line_get_arguments(cmdline, &n));
  for (int i = 0; i < n; ++i) args.emplace_back(argv.get()[i]);
  const gchar* cwd = g_application_command_line_get_cwd(cmdline);
  if (handlers.remote_start) handlers.remote_start(std::move(args), cwd ? cwd : "");
  return 0;
}

void on_activate(GApplication* app, gpointer) {
  if (const auto& handlers = handlers_of(app); handlers.activate) handlers.activate();
}

gboolean on_terminate_signal(gpointer app) {
  if (const auto& handlers = handlers_of(app); handlers.terminate) handlers.terminate();
  return G_SOURCE_CONTINUE;
}

}  // namespace

GtkApplication* new_application(const char* app_id, GApplicationFlags flags) {
  return GTK_APPLICATION(g_object_new(veltrana_app_get_type(), "application-id", app_id, "flags", flags, nullptr));
}

void connect_app_signals(GApplication* app, AppSignalHandlers handlers) {
  g_object_set_data_full(G_OBJECT(app), kHandlersKey, new AppSignalHandlers(std::move(handlers)),
                         [](gpointer data) { delete static_cast<AppSignalHandlers*>(data); });
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), nullptr);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
  // Each signal source holds the application it reaches.
  for (int signal : {SIGTERM, SIGINT})
    g_unix_signal_add_full(G_PRIORITY_DEFAULT, signal, on_terminate_signal, g_object_ref(app), g_object_unref);
}

void add_app_action(GApplication* app, const std::string& name, std::function<void()> run) {
  auto action = adopt(g_simple_action_new(name.c_str(), nullptr));
  g_simple_action_set_enabled(action.get(), false);
  using Run = std::function<void()>;
  g_signal_connect_data(
      action.get(), "activate",
      G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) { (*static_cast<Run*>(data))(); }),
      new Run(std::move(run)), [](gpointer data, GClosure*) { delete static_cast<Run*>(data); }, GConnectFlags(0));
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action.get()));
}

void enable_app_action(GApplication* app, std::string_view name, bool enabled) {
  GAction* action = g_action_map_lookup_action(G_ACTION_MAP(app), std::string(name).c_str());
  if (action && G_IS_SIMPLE_ACTION(action)) g_simple_action_set_enabled(G_SIMPLE_ACTION(action), enabled);
}

}  // namespace veltrana::shell::linux_backend
