#include "shell/linux/app_signals.h"

#include <glib-unix.h>

#include <csignal>

#include "shell/linux/gobject.h"

namespace veltrana::shell::linux_backend {
namespace {

constexpr const char* kHandlersKey = "veltrana-app-signals";

const AppSignalHandlers& handlers_of(gpointer app) {
  return *static_cast<const AppSignalHandlers*>(g_object_get_data(G_OBJECT(app), kHandlersKey));
}

int on_command_line(GApplication* app, GApplicationCommandLine* cmdline, gpointer) {
  const auto& handlers = handlers_of(app);
  if (!g_application_command_line_get_is_remote(cmdline)) {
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
