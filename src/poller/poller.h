#pragma once
// The pending-alerts poller: the credentials in force, the
// running polling task and a generation counter, all behind one mutex. It
// owns the device link's lifecycle: linking saves device.json and restarts
// polling under that mutex, unlinking stops polling and deletes the file, so
// that a racing link or unlink lands wholly before or wholly after another,
// in memory and on disk alike.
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

#include "device/creds.h"
#include "shell/http_client.h"
#include "poller/pending.h"
#include "shell/app.h"

namespace veltrana::sound {
class SoundPlayer;
}

namespace veltrana::poller {

inline constexpr std::string_view kPendingPath = "/api/push/desktop/pending";
inline constexpr std::chrono::seconds kBaseWait{6};
inline constexpr std::chrono::seconds kMaxWait{60};

// What a polling task uses from outside; the defaults are the real ones.
struct PollerDeps {
  // Builds the task's HTTP client on the task's (serialised) executor.
  std::function<shell::Result<std::unique_ptr<shell::HttpClient>>(const shell::App&, asio::any_io_executor)>
      make_client;
  // Waits between two requests; cancelled with the task.
  std::function<asio::awaitable<void>(const shell::App&, std::chrono::seconds)> sleep;
  // Hands the alerts of one answer over for display.
  std::function<void(const shell::App&, const std::vector<Item>&)> deliver;

  // The real ones, delivering with the player that `player` holds at the time
  // of each delivery (the slot may be filled after the poller is made; it
  // must outlive the poller).
  static PollerDeps real(const std::shared_ptr<sound::SoundPlayer>& player);
};

class Poller {
 public:
  explicit Poller(PollerDeps deps);
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // Replaces the polling task by a new one that asks at once with `creds`
  // (credentials already stored: the ones device.json held at start-up).
  void start(const shell::App& app, device::Creds creds);
  // Links this computer: saves device.json, then restarts polling with
  // `creds`. When saving fails, gives the system's text and leaves file and
  // polling as they were.
  shell::Status link(const shell::App& app, device::Creds creds);
  // Unlinks it: ends polling, forgets the credentials and deletes device.json.
  void unlink(const shell::App& app);

  // A copy of the credentials in force, taken under the lock.
  std::optional<device::Creds> creds() const;
  std::uint64_t generation() const;
  // Whether a task handle is held (it may belong to a task that has ended).
  bool has_task() const;

  struct State;  // shared with the polling tasks

 private:
  std::shared_ptr<State> state_;
};

}  // namespace veltrana::poller
