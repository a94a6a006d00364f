#pragma once
// "Do not disturb": whether the desktop asks programs to stay quiet. While it
// does, the program's alerts still reach the notification server (which keeps
// them in its list) but make no sound.
#include <optional>

namespace veltrana::shell {

// What the desktop says, as far as it says anything.
struct QuietSignals {
  // GNOME's "show banners" setting (org.gnome.desktop.notifications); true
  // where the setting does not exist.
  bool show_banners = true;
  // The notification server's inhibition (its Inhibited property), known only
  // for a server that lists the "inhibitions" capability.
  std::optional<bool> inhibited;
};

// A server that speaks for itself through its inhibition is believed alone:
// GNOME's setting may linger on a system that also has another desktop.
// Elsewhere banners switched off mean do not disturb.
constexpr bool is_quiet(const QuietSignals& s) { return s.inhibited ? *s.inhibited : !s.show_banners; }

// The desktop's current word, followed while the program runs. quiet() may be
// called from any thread.
class DesktopQuiet {
 public:
  virtual ~DesktopQuiet() = default;
  virtual bool quiet() const = 0;
};

}  // namespace veltrana::shell
