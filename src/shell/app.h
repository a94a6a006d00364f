#pragma once
// The application handle: how every handler, command and task reaches the
// configuration, the directories, the windows and the desktop services. The desktop backend fills it at start-up; tests
// build one with fakes.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "shell/desktop_quiet.h"
#include "shell/platform.h"
#include "shell/runtime.h"
#include "shell/system.h"

namespace veltrana::shell {

struct AppConfig;    // compiled-in configuration (shell/config.h)
class TrayFacility;  // the tray icon (shell/tray_icon.h)
class AudioBackend;  // audio output and sound files (shell/audio.h)
class TaskClock;     // the clock as tasks on the workers wait on it (shell/task_clock.h)

struct Dirs {
  Result<std::filesystem::path> data = std::unexpected("sin directorio de datos");
  Result<std::filesystem::path> config = std::unexpected("sin directorio de configuración");
  Result<std::filesystem::path> resource = std::unexpected("sin directorio de recursos");
};

// Desktop services of the running application. Null members are
// facilities that are not available in this run.
struct Services {
  std::shared_ptr<Notifier> notifier;
  std::shared_ptr<UrlOpener> opener;
  std::shared_ptr<AutostartFacility> autostart;
  // Window lookup by label (main thread only); null when not created.
  std::function<Window*(std::string_view)> find_window;
  // Setup-time window creation (main thread).
  std::shared_ptr<Ui> ui;
  // The tray icon (notification area); null when the backend has none.
  std::shared_ptr<TrayFacility> tray;
  // Audio output and sound files.
  std::shared_ptr<AudioBackend> audio;
  // Whether the desktop asks for quiet (do not disturb); null: it never does.
  std::shared_ptr<DesktopQuiet> quiet;
  // The clock that the tasks on the workers wait on (the poller's waits
  // between requests); null: real timers of their own executor.
  std::shared_ptr<TaskClock> task_clock;
  // Orderly exit of the event loop with this status.
  std::function<void(int)> request_exit;
  // Activates the application as the desktop does (main thread): runs the
  // activation handler.
  std::function<void()> activate;
  // Offers or withdraws one of the application actions registered with the
  // builder (main thread).
  std::function<void(std::string_view name, bool enabled)> enable_action;
};

class App {
 public:
  App(const AppConfig& config, Runtime& runtime, Dirs dirs, Services services)
      : config_(&config), runtime_(&runtime), dirs_(std::move(dirs)), services_(std::move(services)) {}

  const AppConfig& config() const { return *config_; }
  Runtime& runtime() const { return *runtime_; }
  const Dirs& dirs() const { return dirs_; }
  const Services& services() const { return services_; }

  Window* window(std::string_view label) const {
    return services_.find_window ? services_.find_window(label) : nullptr;
  }
  void request_exit(int status) const {
    if (services_.request_exit) services_.request_exit(status);
  }

 private:
  const AppConfig* config_;
  Runtime* runtime_;
  Dirs dirs_;
  Services services_;
};

}  // namespace veltrana::shell
