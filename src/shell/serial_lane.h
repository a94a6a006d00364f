#pragma once
// A lane for blocking jobs that talk to one outside service which may stop
// answering (the notification server): jobs run one at a time, in the order
// they were handed over, on a worker thread of the lane's own, and each one
// is given up on once its bound has passed since its turn came. A job given
// up on may still be running on the worker; the jobs after it then wait for
// the worker within their own bounds, so no caller and no other pool ever
// waits on the service.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace veltrana::shell {

class SerialLane {
 public:
  // The blocking part of a job. What it returns (possibly nothing) runs on
  // the worker right after it, but only if the job ended within its bound.
  using Work = std::function<std::function<void()>()>;

  // A job that throws is reported as one line: `failure_prefix` followed by
  // what it threw.
  explicit SerialLane(std::string failure_prefix);
  ~SerialLane();
  SerialLane(const SerialLane&) = delete;
  SerialLane& operator=(const SerialLane&) = delete;

  // Queues `work` and returns at once. If it has not ended `bound` after its
  // turn came (waiting for the worker to be free included), `late` runs on
  // the lane's thread instead of the work's follow-up.
  void post(Work work, std::chrono::milliseconds bound, std::function<void()> late);

  // Drops what is still queued, joins the lane's thread and lets a worker
  // that is stuck in a job finish it on its own (idempotent). Follow-ups and
  // `late` never run after this.
  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace veltrana::shell
