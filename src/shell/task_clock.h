#pragma once
// The clock (shell/clock.h) as the tasks on the runtime's workers wait on it:
// each wait is a timer of the clock, started and cancelled on the clock's own
// thread, and the task resumes on its own executor. A build with tests gives
// the poller's waits this way (test_clock.h), so that a test moves them on
// with the rest of the program's time; elsewhere they are real timers.
#include <asio/awaitable.hpp>

#include <functional>
#include <string_view>

#include "shell/clock.h"

namespace veltrana::shell {

class TaskClock {
 public:
  // Queues a job on the clock's thread; returns at once, from any thread.
  using Post = std::function<void(std::function<void()>)>;

  // `clock` outlives every wait.
  TaskClock(Clock& clock, Post to_clock) : clock_(&clock), to_clock_(std::move(to_clock)) {}

  // From a task on any executor: waits `delay` on a timer `name` of the
  // clock. Cancelling the task (asio's cancellation of the operation)
  // cancels the timer and ends the wait with asio::error::operation_aborted.
  asio::awaitable<void> wait(std::string_view name, Clock::Duration delay) const;

 private:
  Clock* clock_;
  Post to_clock_;
};

}  // namespace veltrana::shell
