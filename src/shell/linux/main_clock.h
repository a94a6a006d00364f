#pragma once
// The event loop's clock on GLib's main loop (shell/clock.h): each timer is a
// GLib timeout of the default main context. The test build lets a test move
// the clock ahead of the real one (test_clock.h).
#include <glib.h>

#include <map>
#include <memory>

#include "shell/clock.h"

namespace veltrana::shell::linux_backend {

class MainClock final : public Clock {
 public:
  MainClock() = default;
  ~MainClock() override;
  MainClock(const MainClock&) = delete;
  MainClock& operator=(const MainClock&) = delete;

  TimerId after(std::string_view name, Duration delay, std::function<void()> fire) override;
  void cancel(TimerId id) override;
  std::vector<Pending> pending() const override;

  // Moves the clock `by` ahead: the timers that fall due meanwhile fire now,
  // earliest first (with the ones they start that fall due too), and the
  // others wait that much less. The names of those that fired, in order.
  // Main thread.
  std::vector<std::string> advance(Duration by);

 private:
  struct Timer {
    MainClock* clock;
    TimerId id;
    std::string name;
    gint64 due;  // on this clock, in microseconds
    std::function<void()> fire;
    guint source = 0;
  };

  gint64 now() const { return g_get_monotonic_time() + ahead_; }
  void wait_for(Timer& timer);  // its GLib timeout, for the time left
  void fire(TimerId id);
  static gboolean on_due(gpointer timer);

  std::map<TimerId, std::unique_ptr<Timer>> timers_;
  gint64 ahead_ = 0;  // how far this clock is ahead of the real one, in microseconds
  TimerId next_ = 1;
};

}  // namespace veltrana::shell::linux_backend
