// A task on the workers waiting on the clock: the timer is the clock's, set
// and cancelled on the clock's thread, and the task resumes on its own
// executor when the clock fires it or ends with operation_aborted when the
// task is cancelled, also before the clock's thread has set the timer.
#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <exception>
#include <map>
#include <optional>
#include <system_error>

#include "shell/task_clock.h"
#include "wait_until.h"

using namespace std::chrono_literals;
using veltrana::shell::Clock;
using veltrana::shell::TaskClock;

namespace {

// A clock that moves only when the test fires a timer; its thread is the
// test's own, which runs the jobs queued for it (`thread`).
class ManualClock final : public Clock {
 public:
  TimerId after(std::string_view name, Duration delay, std::function<void()> fire) override {
    timers_[next_] = {std::string(name), delay, std::move(fire)};
    return next_++;
  }
  void cancel(TimerId id) override { timers_.erase(id); }
  std::vector<Pending> pending() const override {
    std::vector<Pending> out;
    for (const auto& [id, t] : timers_) out.push_back({t.name, t.delay});
    return out;
  }
  void fire_all() {
    auto due = std::move(timers_);
    for (auto& [id, t] : due) t.fire();
  }

  asio::io_context thread;

 private:
  struct Timer {
    std::string name;
    Duration delay;
    std::function<void()> fire;
  };
  std::map<TimerId, Timer> timers_;
  TimerId next_ = 1;
};

class TaskClockTest : public ::testing::Test {
 protected:
  void TearDown() override { workers.join(); }

  // Starts a task on a strand of the workers that waits 6 s on "poll".
  void start() {
    asio::co_spawn(
        strand,
        [this]() -> asio::awaitable<void> {
          co_await clock.wait("poll", 6s);
          resumed_on_strand = strand.running_in_this_thread();
        },
        asio::bind_cancellation_slot(signal.slot(), [this](std::exception_ptr e) {
          std::error_code ec;
          try {
            if (e) std::rethrow_exception(e);
          } catch (const std::system_error& x) {
            ec = x.code();
          }
          ended = ec;
        }));
  }
  void cancel() {
    asio::post(strand, [this] { signal.emit(asio::cancellation_type::all); });
  }
  // Runs the clock's thread until `pred` holds.
  template <class Pred>
  bool run_clock_until(Pred pred) {
    return wait_until([&] {
      manual.thread.restart();
      manual.thread.poll();
      return pred();
    });
  }

  ManualClock manual;
  TaskClock clock{manual, [this](std::function<void()> job) { asio::post(manual.thread, std::move(job)); }};
  asio::thread_pool workers{1};
  asio::strand<asio::thread_pool::executor_type> strand = asio::make_strand(workers.get_executor());
  asio::cancellation_signal signal;  // used on the strand only
  std::atomic<bool> resumed_on_strand = false;
  std::optional<std::error_code> ended;  // read once the task has ended
};

TEST_F(TaskClockTest, TheTaskWaitsForTheClockAndResumesOnItsExecutor) {
  start();
  ASSERT_TRUE(run_clock_until([&] { return !manual.pending().empty(); }));
  ASSERT_EQ(manual.pending().size(), 1u);
  EXPECT_EQ(manual.pending()[0].name, "poll");
  EXPECT_EQ(manual.pending()[0].left, 6000ms);
  manual.fire_all();
  ASSERT_TRUE(wait_until([&] { return resumed_on_strand.load(); }));
  workers.join();
  EXPECT_EQ(ended, std::error_code());
}

TEST_F(TaskClockTest, CancellingTheTaskCancelsTheClocksTimer) {
  start();
  ASSERT_TRUE(run_clock_until([&] { return !manual.pending().empty(); }));
  cancel();
  ASSERT_TRUE(run_clock_until([&] { return manual.pending().empty(); }));
  workers.join();
  EXPECT_EQ(ended, std::error_code(asio::error::operation_aborted));
  EXPECT_FALSE(resumed_on_strand);
}

TEST_F(TaskClockTest, ATaskCancelledBeforeTheClockSetItsTimerLeavesNone) {
  start();
  // The clock's thread has not run the job that sets the timer yet.
  cancel();
  workers.join();
  EXPECT_EQ(ended, std::error_code(asio::error::operation_aborted));
  manual.thread.restart();
  manual.thread.poll();
  EXPECT_TRUE(manual.pending().empty());
}

}  // namespace
