#include "poller/poller.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <exception>

#include "poller/alerts.h"
#include "shell/system.h"
#include "shell/task_clock.h"

namespace veltrana::poller {
namespace {

// "1 MiB", or the bytes when the bound is not a whole number of MiB.
std::string size_text(std::size_t bytes) {
  constexpr std::size_t kMiB = 1 << 20;
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// What it takes to cancel one polling task: its strand and its cancellation
// signal. The task's own completion handler keeps it alive; the Poller only
// holds a weak handle, so that nothing of a task (and no executor of the
// runtime) outlives the runtime, whichever of the two goes first at exit.
struct TaskControl {
  explicit TaskControl(asio::strand<asio::any_io_executor> s) : strand(std::move(s)) {}
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;
  // Set under the Poller's mutex when the task is cancelled: an exception
  // that ends it afterwards is the cancellation, not a failure.
  std::atomic<bool> cancelled = false;
  // The task's current wait, for a task that takes over after a failure.
  std::atomic<std::chrono::seconds::rep> wait = kBaseWait.count();
};

struct TaskHandle {
  std::weak_ptr<TaskControl> control;

  // Emits on the task's strand, where the task runs, so the signal is never
  // raced. A task that has already ended has nothing to cancel.
  void cancel() const {
    if (auto c = control.lock()) {
      c->cancelled = true;
      asio::post(c->strand, [c] { c->signal.emit(asio::cancellation_type::all); });
    }
  }
};

std::string exception_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "error desconocido";
  }
}

}  // namespace

struct Poller::State {
  explicit State(PollerDeps d) : deps(std::move(d)) {}

  mutable std::mutex mutex;
  std::optional<device::Creds> creds;
  std::optional<TaskHandle> task;
  std::uint64_t generation = 0;
  const PollerDeps deps;

  void cancel_task() {
    if (task) task->cancel();
    task.reset();
  }

  // With the mutex held: cancels the task in force and starts a new one that
  // asks at once with `c`. `self` is this state, shared with the task.
  void restart(const shell::App& app, device::Creds c, const std::shared_ptr<State>& self);

  // With the mutex held: spawns the task of `generation` and keeps its
  // handle. A task that resumes after a failure first waits `resume_after`.
  void spawn(const shell::App& app, device::Creds c, std::uint64_t generation,
             std::optional<std::chrono::seconds> resume_after, const std::shared_ptr<State>& self);
};

namespace {

asio::awaitable<void> poll_loop(std::shared_ptr<Poller::State> st, std::shared_ptr<TaskControl> control,
                                const shell::App* app, device::Creds creds, std::uint64_t generation,
                                std::optional<std::chrono::seconds> resume_after) {
  std::chrono::seconds wait = resume_after.value_or(kBaseWait);
  control->wait = wait.count();
  if (resume_after) co_await st->deps.sleep(*app, *resume_after);
  auto cancelled = [](const asio::cancellation_state& cs) { return cs.cancelled() != asio::cancellation_type::none; };
  // A client that cannot be built (no TLS library, say) is tried again with
  // the usual backoff, reported once for the outage: the link stays in force
  // and polls as soon as the client can be built.
  auto client = st->deps.make_client(*app, co_await asio::this_coro::executor);
  if (!client) shell::sys::log_line("[avisos] no se pudo crear el cliente HTTP: " + client.error());
  while (!client) {
    wait = std::min(wait * 2, kMaxWait);
    control->wait = wait.count();
    co_await st->deps.sleep(*app, wait);
    if (cancelled(co_await asio::this_coro::cancellation_state)) co_return;
    client = st->deps.make_client(*app, co_await asio::this_coro::executor);
  }
  const shell::HttpRequest request{creds.base + std::string(kPendingPath),
                                   {{"X-Desktop-Device", creds.device}, {"X-Desktop-Secret", creds.secret}}};

  for (;;) {
    auto answer = co_await (*client)->get(request);
    if (cancelled(co_await asio::this_coro::cancellation_state)) co_return;

    std::chrono::seconds sleep_for;
    std::optional<Pending> pending;
    long status = answer ? answer->status : 0;
    if (status == 200 && answer->over_limit != 0)
      shell::sys::log_line("[avisos] la respuesta de avisos pendientes supera el límite de " +
                           size_text(answer->over_limit) + " y se descartó");
    else if (status == 200)
      pending = parse_pending(answer->body);

    if (status == 401 || status == 410) {
      shell::sys::log_line("[avisos] el server ya no reconoce este dispositivo; hay que volver a registrarlo");
      std::lock_guard lock(st->mutex);
      if (st->generation == generation) {
        st->task.reset();  // this very task: nothing to cancel
        st->creds.reset();
        device::remove_creds_file(*app);
      }
      co_return;
    } else if (pending) {
      if (!pending->items.empty()) st->deps.deliver(*app, pending->items);
      wait = kBaseWait;
      sleep_for = kBaseWait;
    } else if (status == 429) {
      sleep_for = kBaseWait;  // the current wait is kept for the next failure
    } else {
      wait = std::min(wait * 2, kMaxWait);
      sleep_for = wait;
    }
    control->wait = wait.count();
    co_await st->deps.sleep(*app, sleep_for);
  }
}

// On the program's clock where the shell gives one to the tasks (a build
// with tests, whose tests move it on), else a timer of the task's own.
asio::awaitable<void> timer_sleep(const shell::App& app, std::chrono::seconds d) {
  if (const auto& clock = app.services().task_clock) {
    co_await clock->wait("poll", d);
    co_return;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

void Poller::State::restart(const shell::App& app, device::Creds c, const std::shared_ptr<State>& self) {
  cancel_task();
  ++generation;
  creds = c;
  spawn(app, std::move(c), generation, std::nullopt, self);
}

void Poller::State::spawn(const shell::App& app, device::Creds c, std::uint64_t gen,
                          std::optional<std::chrono::seconds> resume_after, const std::shared_ptr<State>& self) {
  auto control = std::make_shared<TaskControl>(asio::make_strand(app.runtime().executor()));
  // A task ends by an exception when it is cancelled. Any other exception
  // would leave the link in force with nothing polling: it is reported, and a
  // new task with the same credentials takes over after the doubled wait, as
  // after any failed request.
  auto ended = [self, control, app = &app, c, gen](std::exception_ptr e) {
    if (!e) return;
    {
      std::lock_guard lock(self->mutex);
      if (control->cancelled) return;
    }
    shell::sys::log_line("[avisos] la consulta de avisos pendientes falló: " + exception_text(e));
    std::lock_guard lock(self->mutex);
    if (control->cancelled || self->generation != gen) return;
    const std::chrono::seconds wait = std::min(std::chrono::seconds(control->wait) * 2, kMaxWait);
    self->spawn(*app, c, gen, wait, self);
  };
  asio::co_spawn(control->strand, poll_loop(self, control, &app, std::move(c), gen, resume_after),
                 asio::bind_cancellation_slot(control->signal.slot(), std::move(ended)));
  task = TaskHandle{control};
}

PollerDeps PollerDeps::real(const std::shared_ptr<sound::SoundPlayer>& player) {
  PollerDeps d;
  d.make_client = [](const shell::App& app, asio::any_io_executor ex) {
    return shell::make_system_client(std::move(ex), app.config());
  };
  d.sleep = timer_sleep;
  d.deliver = [&player](const shell::App& app, const std::vector<Item>& items) { deliver_alerts(app, player, items); };
  return d;
}

Poller::Poller(PollerDeps deps) : state_(std::make_shared<State>(std::move(deps))) {}

Poller::~Poller() {
  std::lock_guard lock(state_->mutex);
  state_->cancel_task();
}

void Poller::start(const shell::App& app, device::Creds creds) {
  std::lock_guard lock(state_->mutex);
  state_->restart(app, std::move(creds), state_);
}

shell::Status Poller::link(const shell::App& app, device::Creds creds) {
  std::lock_guard lock(state_->mutex);
  if (auto saved = device::save_creds(app, creds); !saved) return saved;
  state_->restart(app, std::move(creds), state_);
  return {};
}

void Poller::unlink(const shell::App& app) {
  std::lock_guard lock(state_->mutex);
  state_->cancel_task();
  ++state_->generation;
  state_->creds.reset();
  device::remove_creds_file(app);
}

std::optional<device::Creds> Poller::creds() const {
  std::lock_guard lock(state_->mutex);
  return state_->creds;
}

std::uint64_t Poller::generation() const {
  std::lock_guard lock(state_->mutex);
  return state_->generation;
}

bool Poller::has_task() const {
  std::lock_guard lock(state_->mutex);
  return state_->task.has_value();
}

}  // namespace veltrana::poller
