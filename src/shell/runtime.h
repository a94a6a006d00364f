#pragma once
// The shared asynchronous runtime: a worker pool for command calls and
// long-lived tasks (C++20 coroutines on Asio), and a separate pool for jobs
// that may block (opening a URL, ...). Notifications have a lane of their own,
// so that a notification server that stops answering holds up nothing else.
// One worker by default: the poller's request then runs on the thread that
// waits for its sockets and timers, without waking another thread per step.
#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/prefer.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <functional>
#include <type_traits>
#include <utility>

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
  // From a task on the workers: runs `job` (disk writes and syncs, a file
  // that may be slow to read) on the blocking pool and resumes the task on
  // its own executor with the job's result, so no worker waits for it. A
  // runtime that stops meanwhile ends the task there.
  template <class Job>
  asio::awaitable<std::invoke_result_t<Job&>> blocking(Job job);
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

template <class Job>
asio::awaitable<std::invoke_result_t<Job&>> Runtime::blocking(Job job) {
  using T = std::invoke_result_t<Job&>;
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(T)>(
      [this](auto handler, Job work) {
        // The task's executor counts the job as its work until the result is
        // handed back: a loop that runs only that executor does not end
        // meanwhile.
        auto home = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        asio::post(blocking_, [work = std::move(work), handler = std::move(handler), home = std::move(home)]() mutable {
          T result = work();
          asio::post(home, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
        });
      },
      asio::use_awaitable, std::move(job));
}

}  // namespace veltrana::shell
