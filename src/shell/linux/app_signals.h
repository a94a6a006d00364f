#pragma once
// The GApplication's signals and actions as plain callbacks: each start of
// the program (this one's own, or another one's handed over on the session
// bus), the desktop's activation, SIGTERM and SIGINT, and the application
// actions a desktop may offer.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrana::shell::linux_backend {

struct AppSignalHandlers {
  // This process's own start (its command line is read by the entry point).
  std::function<void()> local_start;
  // A later start of the program handed its arguments and working directory
  // to this instance.
  std::function<void(std::vector<std::string> args, std::string cwd)> remote_start;
  // The desktop activates the application (a dock, a launcher, a
  // notification's default action).
  std::function<void()> activate;
  // SIGTERM or SIGINT.
  std::function<void()> terminate;
};

// The program's GtkApplication. Besides GtkApplication's own work, it keeps
// the activation token that comes with a start handed over or the desktop's
// activation (platform data "activation-token", else "desktop-startup-id")
// for the window presented next, and, started again while another instance
// runs, sends its launcher's XDG_ACTIVATION_TOKEN along.
GtkApplication* new_application(const char* app_id, GApplicationFlags flags);

// Connects the handlers for the rest of the application's life (main thread).
void connect_app_signals(GApplication* app, AppSignalHandlers handlers);

// Adds the application action `name`, withdrawn; `run` runs when the desktop
// activates it.
void add_app_action(GApplication* app, const std::string& name, std::function<void()> run);

// Offers or withdraws the application action `name`; nothing for an unknown
// name.
void enable_app_action(GApplication* app, std::string_view name, bool enabled);

}  // namespace veltrana::shell::linux_backend
