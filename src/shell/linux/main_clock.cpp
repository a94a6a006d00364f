/*
 * Keeps each timer as a GLib timeout on the default main context, stored in timers_ under an
 * increasing id and owning its callback. Due times are on this clock's own microsecond scale, the
 * monotonic time plus ahead_, so advance can move time forward, fire what fell due and re-arm the
 * rest. GLib hands on_due the Timer pointer, and fire takes the timer out of the map before
 * running its callback.
 */
#include "shell/linux/main_clock.h"

#include <algorithm>
#include <utility>

namespace veltrana::shell::linux_backend {

MainClock::~MainClock() {
  // Each live source holds a raw Timer pointer, so it is removed before the timers are freed.
  for (auto& [id, timer] : timers_)
    if (timer->source) g_source_remove(timer->source);
}

Clock::TimerId MainClock::after(std::string_view name, Duration delay, std::function<void()> fire) {
  const TimerId id = next_++;
  // The delay is in milliseconds and due in microseconds; a negative delay is clamped to 0, so the
  // timer is due now.
  auto timer = std::make_unique<Timer>(Timer{.clock = this,
                                             .id = id,
                                             .name = std::string(name),
                                             .due = now() + std::max<gint64>(delay.count(), 0) * 1000,
                                             .fire = std::move(fire)});
  wait_for(*timer);
  timers_.emplace(id, std::move(timer));
  return id;
}

void MainClock::cancel(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  if (it->second->source) g_source_remove(it->second->source);
  timers_.erase(it);
}

std::vector<Clock::Pending> MainClock::pending() const {
  std::vector<Pending> out;
  const gint64 at = now();
  for (const auto& [id, timer] : timers_)
    out.push_back({timer->name, Duration(std::max<gint64>(timer->due - at, 0) / 1000)});
  return out;
}

void MainClock::wait_for(Timer& timer) {
  if (timer.source) g_source_remove(timer.source);
  // Rounds up to whole milliseconds: 1500 µs left gives a 2 ms timeout, so GLib never fires before
  // due.
  const gint64 left_ms = (std::max<gint64>(timer.due - now(), 0) + 999) / 1000;
  timer.source = g_timeout_add(static_cast<guint>(std::min<gint64>(left_ms, G_MAXUINT)), on_due, &timer);
}

gboolean MainClock::on_due(gpointer data) {
  auto& timer = *static_cast<Timer*>(data);
  // Cleared first: GLib drops this source itself on G_SOURCE_REMOVE, so fire must not remove it
  // too.
  timer.source = 0;
  timer.clock->fire(timer.id);
  return G_SOURCE_REMOVE;
}

// The timer is gone before it fires, so that what it runs may start or
// cancel timers, itself included.
void MainClock::fire(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  std::unique_ptr<Timer> timer = std::move(it->second);
  timers_.erase(it);
  if (timer->source) g_source_remove(timer->source);
  timer->fire();
}

std::vector<std::string> MainClock::advance(Duration by) {
  ahead_ += std::max<gint64>(by.count(), 0) * 1000;
  std::vector<std::string> fired;
  for (;;) {
    const gint64 at = now();
    auto due = std::ranges::min_element(timers_, {}, [](const auto& entry) { return entry.second->due; });
    if (due == timers_.end() || due->second->due > at) break;
    fired.push_back(due->second->name);
    fire(due->first);
  }
  // now() has jumped by ahead_, so every remaining timeout is re-armed: one due in 5 s, advanced 3
  // s, waits 2 s.
  for (auto& [id, timer] : timers_) wait_for(*timer);
  return fired;
}

}  // namespace veltrana::shell::linux_backend
