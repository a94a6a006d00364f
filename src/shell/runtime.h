#pragma once
// The shared asynchronous runtime: a worker pool for command calls and
// long-lived tasks (C++20 coroutines on Asio), and a separate pool for jobs
// that may block (opening a URL, ...). Notifications have a lane of their own,
// so that a notification server that stops answering holds up nothing else.
// One worker by default: the poller's request then runs on the thread that
// waits for its sockets and timers, without waking another thread per step.
#include <asio/any_io_executor.hpp>
#include <asio/thread_pool.hpp>

#include <functional>

#include "shell/serial_lane.h"

namespace veltrana::shell {

class Runtime {
 public:
  explicit Runtime(unsigned workers = 1, unsigned blocking_threads = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Executor of the worker pool.
  asio::any_io_executor executor();
  // Runs `job` on the blocking pool; returns at once.
  void spawn_blocking(std::function<void()> job);
  // Jobs that talk to the notification server: one at a time, in order,
  // each with a bounded wait.
  SerialLane& notification_lane() { return notifications_; }
  // Stops both pools and joins their threads (idempotent).
  void shutdown();

 private:
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
  SerialLane notifications_;
};

}  // namespace veltrana::shell
