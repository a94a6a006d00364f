#pragma once
// The pending-alerts poller: managed state with the credentials in force, the
// running polling task and a generation counter, all behind one mutex.
//
// std::mutex has no "poisoned" state: a failure while the lock is held cannot
// leave it unusable, so there is no "lock unavailable" path to handle here.
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/creds.h"
#include "poller/http_client.h"
#include "poller/pending.h"
#include "shell/app.h"

namespace veltrana::poller {

inline constexpr std::string_view kPendingPath = "/api/push/desktop/pending";
inline constexpr std::chrono::seconds kBaseWait{6};
inline constexpr std::chrono::seconds kMaxWait{60};

// What a polling task uses from outside; the defaults are the real ones.
struct PollerDeps {
  // Builds the task's HTTP client on the task's (serialised) executor.
  std::function<shell::Result<std::unique_ptr<HttpClient>>(const shell::App&, asio::any_io_executor)> make_client;
  // Waits between two requests; cancelled with the task.
  std::function<asio::awaitable<void>(std::chrono::seconds)> sleep;
  // Hands the alerts of one answer over for display.
  std::function<void(const shell::App&, const std::vector<Item>&)> deliver;

  static PollerDeps real();
};

class Poller {
 public:
  Poller();
  explicit Poller(PollerDeps deps);
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // Replaces the polling task by a new one that asks at once with `creds`.
  void start(const shell::App& app, commands::Creds creds);
  // Ends polling, forgets the credentials and deletes device.json.
  void stop(const shell::App& app);

  // For callers that must do more under the same lock (saving device.json
  // before starting): take the lock, then use the *_locked operations with
  // that guard.
  [[nodiscard]] std::unique_lock<std::mutex> lock();
  void start_locked(const std::unique_lock<std::mutex>& guard, const shell::App& app, commands::Creds creds);
  std::optional<commands::Creds> creds_locked(const std::unique_lock<std::mutex>& guard) const;

  // A copy of the credentials in force, taken under the lock.
  std::optional<commands::Creds> creds() const;
  std::uint64_t generation() const;
  // Whether a task handle is held (it may belong to a task that has ended).
  bool has_task() const;

  struct State;  // shared with the polling tasks

 private:
  std::shared_ptr<State> state_;
};

}  // namespace veltrana::poller
