#pragma once
// "Do not disturb": whether the desktop asks programs to stay quiet. While it
// does, the program's alerts still reach the notification server (which keeps
// them in its list) but make no sound. Where the desktop keeps that word is
// the desktop backend's business.

namespace veltrana::shell {

// The desktop's current word, followed while the program runs. quiet() may be
// called from any thread.
class DesktopQuiet {
 public:
  virtual ~DesktopQuiet() = default;
  virtual bool quiet() const = 0;
};

}  // namespace veltrana::shell
