#pragma once
// The event loop's clock: every wait of the shell on its main thread (a
// hidden page's quiet period, the window icons, the window state's save)
// is a timer of this clock, never a timer of the toolkit's own, so that
// whoever owns the clock decides when time passes. The program's clock
// follows the real one; the test build's can also be moved on by a test.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrana::shell {

class Clock {
 public:
  using TimerId = std::uint64_t;  // 0 is no timer
  using Duration = std::chrono::milliseconds;

  virtual ~Clock() = default;

  // Calls `fire` once, on the main thread, `delay` from now. `name` says
  // what waits (tests move the clock on to it).
  virtual TimerId after(std::string_view name, Duration delay, std::function<void()> fire) = 0;
  // The timer will not fire; nothing for one that fired or was cancelled.
  virtual void cancel(TimerId id) = 0;

  // A timer not fired yet: what waits and how long until it fires.
  struct Pending {
    std::string name;
    Duration left;
  };
  virtual std::vector<Pending> pending() const = 0;
};

}  // namespace veltrana::shell
