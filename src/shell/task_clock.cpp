#include "shell/task_clock.h"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

namespace veltrana::shell {
namespace {

// One wait, shared by the task's side (its start and its cancellation) and
// the clock's side (the timer). Whichever ends it first resumes the task;
// the other finds it done.
struct Wait {
  Clock* clock;
  TaskClock::Post to_clock;
  asio::any_io_executor home;  // the task's executor, where it resumes
  asio::cancellation_slot slot;
  std::move_only_function<void(std::error_code)> resume;

  std::mutex lock;
  bool done = false;
  Clock::TimerId timer = 0;  // on the clock's thread: the timer that waits
};

// Resumes the task on its executor, once.
void finish(const std::shared_ptr<Wait>& w, std::error_code ec) {
  std::move_only_function<void(std::error_code)> resume;
  asio::any_io_executor home;
  {
    std::lock_guard hold(w->lock);
    if (std::exchange(w->done, true)) return;
    resume = std::move(w->resume);
    home = std::exchange(w->home, {});  // the work it counts ends with the task's resumption
  }
  asio::post(home, [w, resume = std::move(resume), ec]() mutable {
    // On the task's executor, where its cancellation is emitted.
    if (w->slot.is_connected()) w->slot.clear();
    resume(ec);
  });
}

// On the task's executor, when the task is cancelled.
struct Canceller {
  std::shared_ptr<Wait> w;
  void operator()(asio::cancellation_type) const {
    {
      std::lock_guard hold(w->lock);
      if (w->done) return;
    }
    finish(w, asio::error::operation_aborted);
    w->to_clock([w = w] {
      Clock::TimerId timer;
      {
        std::lock_guard hold(w->lock);
        timer = std::exchange(w->timer, 0);
      }
      if (timer) w->clock->cancel(timer);
    });
  }
};

}  // namespace

asio::awaitable<void> TaskClock::wait(std::string_view name, Clock::Duration delay) const {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code)>(
      [clock = clock_, to_clock = to_clock_, name = std::string(name), delay](auto handler) {
        auto w = std::make_shared<Wait>();
        w->clock = clock;
        w->to_clock = to_clock;
        // The task's executor counts the wait as its work until it resumes.
        w->home = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        w->slot = asio::get_associated_cancellation_slot(handler);
        w->resume = std::move(handler);
        if (w->slot.is_connected()) w->slot.template emplace<Canceller>(Canceller{w});
        to_clock([w, name, delay] {
          std::lock_guard hold(w->lock);
          if (w->done) return;  // cancelled before it started
          w->timer = w->clock->after(name, delay, [w] {
            {
              std::lock_guard fired(w->lock);
              w->timer = 0;
            }
            finish(w, {});
          });
        });
      },
      asio::use_awaitable);
}

}  // namespace veltrana::shell
