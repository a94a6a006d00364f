// The lane for jobs that talk to a service that may stop answering: order,
// the bound per job, and a stuck job that holds up nobody but its lane.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/serial_lane.h"
#include "stderr_capture.h"

using namespace std::chrono_literals;
using veltrana::shell::SerialLane;

namespace {

constexpr const char* kPrefix = "[prueba] falló: ";

// What the jobs and their follow-ups leave, in order.
struct Log {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
  bool released = false;  // lets a stuck job go

  void add(std::string e) {
    {
      std::lock_guard lock(mutex);
      events.push_back(std::move(e));
    }
    changed.notify_all();
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 60s, [&] { return events.size() >= n; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
  }
  void wait_released() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return released; });
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return events;
  }
};

SerialLane::Work quick(Log& log, std::string name) {
  return [&log, name] {
    log.add("run " + name);
    return [&log, name] { log.add("done " + name); };
  };
}

TEST(SerialLane, JobsRunOneAtATimeInTheOrderHandedOver) {
  Log log;
  SerialLane lane{kPrefix};
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i) {
    lane.post(quick(log, std::to_string(i)), 60s, [&log, i] { log.add("late " + std::to_string(i)); });
    expected.push_back("run " + std::to_string(i));
    expected.push_back("done " + std::to_string(i));
  }
  ASSERT_TRUE(log.wait_for(40));
  EXPECT_EQ(log.snapshot(), expected);
}

TEST(SerialLane, AJobThatThrowsIsReportedAndTheLaneGoesOn) {
  Log log;
  StderrCapture err;
  SerialLane lane{kPrefix};
  lane.post([]() -> std::function<void()> { throw std::runtime_error("sin servidor"); }, 60s,
            [&log] { log.add("late 1"); });
  lane.post([]() -> std::function<void()> { throw 7; }, 60s, [&log] { log.add("late 2"); });
  lane.post(quick(log, "3"), 60s, [&log] { log.add("late 3"); });
  ASSERT_TRUE(log.wait_for(2));
  EXPECT_EQ(log.snapshot(), (std::vector<std::string>{"run 3", "done 3"}));
  EXPECT_EQ(err.text(), "[prueba] falló: sin servidor\n[prueba] falló: error desconocido\n");
}

TEST(SerialLane, AStuckJobIsGivenUpOnAndSoAreThoseThatCannotGetTheWorker) {
  auto log = std::make_shared<Log>();
  SerialLane lane{kPrefix};
  // The first job is held until released: its bound passes while it holds
  // the worker, so its follow-up never runs, and the next job can never get
  // the worker in its own bound. Neither depends on how soon the worker
  // starts the held job: the lane gives up on a job whose bound has passed
  // whether it has started or not.
  lane.post(
      [log] {
        log->add("run stuck");
        log->wait_released();
        return [log] { log->add("done stuck"); };
      },
      1ms, [log] { log->add("late stuck"); });
  lane.post(quick(*log, "second"), 1ms, [log] { log->add("late second"); });
  ASSERT_TRUE(log->wait_for(3));
  auto events = log->snapshot();
  // The worker did take the held job, at some point of the two give-ups.
  auto run = std::ranges::find(events, "run stuck");
  ASSERT_NE(run, events.end());
  events.erase(run);
  EXPECT_EQ(events, (std::vector<std::string>{"late stuck", "late second"}));

  // Once the service answers again, the lane goes on as before.
  log->release();
  lane.post(quick(*log, "third"), 60s, [log] { log->add("late third"); });
  ASSERT_TRUE(log->wait_for(5));
  events = log->snapshot();
  EXPECT_EQ(std::vector<std::string>(events.begin() + 3, events.end()),
            (std::vector<std::string>{"run third", "done third"}));
}

TEST(SerialLane, StoppingDoesNotWaitForAStuckJob) {
  auto log = std::make_shared<Log>();
  {
    SerialLane lane{kPrefix};
    lane.post(
        [log] {
          log->add("run stuck");
          log->wait_released();
          return [log] { log->add("done stuck"); };
        },
        60s, [log] { log->add("late stuck"); });
    ASSERT_TRUE(log->wait_for(1));
    lane.post(quick(*log, "dropped"), 60s, [log] { log->add("late dropped"); });
  }  // stops here, with the job still stuck
  log->release();
  // The freed worker runs neither the follow-up nor what was still queued.
  SerialLane after{kPrefix};
  after.post(quick(*log, "after"), 60s, {});
  ASSERT_TRUE(log->wait_for(3));
  EXPECT_EQ(log->snapshot(), (std::vector<std::string>{"run stuck", "run after", "done after"}));
}

}  // namespace
