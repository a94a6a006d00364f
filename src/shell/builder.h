#pragma once
// The desktop shell's application builder. The entry point registers the
// program's facilities and handlers in order, builds the application
// from the compiled-in configuration and runs the event loop. The Linux
// implementation is GTK + WebKitGTK (src/shell/linux).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/bridge.h"
#include "shell/config.h"

namespace veltrana::shell {

// Which window properties are saved and restored between runs.
struct WindowStateFlags {
  bool size = true;
  bool position = true;
  bool maximized = true;
};

using SecondStartHandler = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;
using WindowEventHandler = std::function<void(App&, Window&, WindowEvent&)>;
using SetupStep = std::function<Status(App&)>;
using AppHandler = std::function<void(App&)>;

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  Builder& single_instance(SecondStartHandler handler);
  Builder& opener();
  Builder& autostart(std::vector<std::string> launch_args);
  Builder& window_state(WindowStateFlags flags);
  // Runs once the application and its desktop services exist, before the
  // setup step and the event loop: where the program makes the parts that
  // need the desktop (its audio, say).
  Builder& on_built(AppHandler handler);
  // The program's desktop commands, reachable from pages through the bridge.
  Builder& commands(CommandTable handler);
  Builder& on_window_event(WindowEventHandler handler);
  Builder& setup(SetupStep step);
  // The desktop activates the running program (a dock, a launcher, a
  // notification's default action).
  Builder& on_activate(AppHandler handler);
  // An application action the desktop may offer (a dock's "Quit"); starts
  // withdrawn, Services::enable_action offers it.
  Builder& action(std::string name, AppHandler handler);

  // Builds the application. Ends the process with status 0 when another
  // instance of the application runs (after handing it the arguments).
  Status build(const AppConfig& config, int argc, char** argv);

  // Runs the event loop on this thread until an orderly exit, then ends the
  // process with the exit status: background tasks, the audio thread and web
  // processes are not waited for.
  [[noreturn]] void run();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace veltrana::shell
