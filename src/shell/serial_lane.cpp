#include "shell/serial_lane.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/system.h"

namespace veltrana::shell {

struct SerialLane::State {
  explicit State(std::string prefix) : failure_prefix(std::move(prefix)) {}

  struct Entry {
    Work work;
    std::chrono::milliseconds bound;
    std::function<void()> late;
  };

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Entry> queue;
  bool stopping = false;

  // The hand-over to the worker: one job at a time.
  std::optional<Work> handed;
  std::uint64_t handed_seq = 0;
  std::uint64_t finished_seq = 0;
  bool worker_busy = false;
  bool given_up = false;  // the job handed last ran past its bound
  const std::string failure_prefix;

  std::thread dispatcher;
  std::thread worker;

  void dispatch() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopping || !queue.empty(); });
      if (stopping) return;
      Entry entry = std::move(queue.front());
      queue.pop_front();
      auto deadline = std::chrono::steady_clock::now() + entry.bound;

      bool free = changed.wait_until(lock, deadline, [&] { return stopping || !worker_busy; });
      if (stopping) return;
      if (free) {
        std::uint64_t seq = ++handed_seq;
        handed = std::move(entry.work);
        worker_busy = true;
        given_up = false;
        changed.notify_all();
        bool done = changed.wait_until(lock, deadline, [&] { return stopping || finished_seq == seq; });
        if (stopping) return;
        if (done) continue;
        given_up = true;
      }
      lock.unlock();
      if (entry.late) entry.late();
      lock.lock();
    }
  }

  void work() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopping || handed.has_value(); });
      if (stopping) return;
      Work job = std::move(*handed);
      handed.reset();
      std::uint64_t seq = handed_seq;
      lock.unlock();
      std::function<void()> follow_up;
      try {
        follow_up = job();
      } catch (const std::exception& e) {
        sys::log_line(failure_prefix + e.what());
      } catch (...) {
        sys::log_line(failure_prefix + "error desconocido");
      }
      lock.lock();
      bool in_time = !given_up && !stopping;
      finished_seq = seq;
      worker_busy = false;
      changed.notify_all();
      if (in_time && follow_up) {
        lock.unlock();
        follow_up();
        lock.lock();
      }
    }
  }
};

SerialLane::SerialLane(std::string failure_prefix) : state_(std::make_shared<State>(std::move(failure_prefix))) {
  // Each thread keeps the state alive: a worker stuck in a job may outlive
  // the lane.
  state_->worker = std::thread([s = state_] { s->work(); });
  state_->dispatcher = std::thread([s = state_] { s->dispatch(); });
}

SerialLane::~SerialLane() { stop(); }

void SerialLane::post(Work work, std::chrono::milliseconds bound, std::function<void()> late) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->queue.push_back({std::move(work), bound, std::move(late)});
  }
  state_->changed.notify_all();
}

void SerialLane::stop() {
  if (!state_->dispatcher.joinable()) return;
  bool busy;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->queue.clear();
    busy = state_->worker_busy;
  }
  state_->changed.notify_all();
  state_->dispatcher.join();
  if (busy)
    state_->worker.detach();
  else
    state_->worker.join();
}

}  // namespace veltrana::shell
