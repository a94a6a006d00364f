#pragma once
// Small interfaces through which the program's logic reaches the desktop.
// src/shell/linux implements them; tests provide fakes.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/nav_rules.h"

namespace veltrana::shell {

template <class T>
using Result = std::expected<T, std::string>;  // error: a human-readable text
using Status = Result<void>;

// One desktop notification.
struct Notification {
  std::string app_name;
  std::string title;
  std::string body;
  bool default_sound = false;               // system's default sound, else silent
  std::optional<std::string> app_identity;  // application identifier, or none
  bool opens_app = false;                   // clicking it (its default action) activates the application
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows one notification. May block: call it from a blocking job.
  virtual Status show(const Notification& n) = 0;
  // Whether the notification server plays the sound a notification asks for,
  // as it said when the last notification was shown (servers without it
  // leave a notification with the default sound silent).
  virtual bool plays_sounds() { return true; }
};

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Opens `url` with the system's default handler. May block.
  virtual Status open(const std::string& url) = 0;
};

// Start at login. Each operation may fail with a text.
class AutostartFacility {
 public:
  virtual ~AutostartFacility() = default;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
  virtual Result<bool> query() = 0;
};

// A top-level window, by label. Main thread only. Each request reports
// whether it was carried out; callers are free to ignore that.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual bool restore() = 0;  // un-minimise
  virtual bool show() = 0;
  virtual bool focus() = 0;
  virtual bool hide() = 0;
  virtual bool minimize() = 0;
  virtual bool visible() const = 0;  // shown, minimised or not
  // Minimised (to the taskbar), as far as the desktop tells: a window the
  // user has brought back since is not.
  virtual bool minimized() const = 0;
};

// What the program attaches to the main web view when it creates it.
struct DownloadFinished {
  std::optional<std::string> final_path;  // file-system path as bytes, when known
  bool success = false;
};
struct WebViewHooks {
  // Before each navigation of the top frame: what becomes of it. Deciding
  // opens nothing: what a hook hands over, the shell passes to `hand_over`.
  std::function<NavVerdict(const std::string& url)> navigation;
  // A page asks for a new window: allow (the web view's default way), refuse
  // or hand over?
  std::function<NavVerdict(const std::string& url)> new_window;
  // Opens a URL that a decision handed over with the system's default handler.
  std::function<void(const std::string& url)> hand_over;
  // A download has ended (successfully or not).
  std::function<void(const DownloadFinished&)> download_finished;
  // The navigation tables: what no frame shows, and what the web-process
  // module stops in the top frame.
  NavRules rules;
};

struct WindowConfig;

// Window events delivered to the program's window-event handler.
struct WindowEvent {
  enum class Kind { CloseRequested } kind = Kind::CloseRequested;
  bool prevent_close = false;  // set by the handler to refuse a close request
};

// Operations of the setup step (main thread).
class Ui {
 public:
  virtual ~Ui() = default;
  // Creates a window with its web view from one configuration entry,
  // initially visible or hidden, with the hooks attached.
  virtual Status create_window(const WindowConfig& config, bool visible, WebViewHooks hooks) = 0;
};

}  // namespace veltrana::shell
