/*
 * Plays alert sounds away from the caller's thread. play_sound and play_event_sound wrap each
 * request in a Request and push it onto a RequestQueue shared by the SoundPlayer and the one audio
 * thread its constructor starts. That thread takes only the newest waiting request and plays it
 * through the AudioBackend, from opening the file to closing the output; failures become log
 * lines, never errors for the caller. Both sides hold the queue through shared_ptr. Closing the
 * sending side ends the thread once the queue is empty, and after the thread ends every send is
 * refused.
 */
#include "sound/sound_player.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "shell/system.h"

namespace veltrana::sound {

namespace {

// Pause between the end of a sound and closing the output, so that what the
// device still buffers is heard.
constexpr auto kTail = std::chrono::milliseconds(150);

// Default log line writer, used when Options gives none.
void write_stderr_line(std::string_view line) { shell::sys::log_line(line); }

// Default start_thread: a failure to create the thread arrives as std::system_error and is turned
// into an error text, so it never escapes the constructor.
shell::Status start_detached_thread(std::function<void()> body) {
  try {
    std::thread([body = std::move(body)] {
      shell::sys::name_this_thread(kAudioThreadName);
      body();
    }).detach();
    return {};
  } catch (const std::system_error& e) {
    return std::unexpected(e.code().message());
  }
}

}  // namespace

namespace detail {

// Unbounded FIFO of requests: one sending end (the player), one receiver
// (the audio thread).
struct RequestQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Request> items;
  // Set by the player's destructor or after a failed start; it wakes the receiver so it can finish
  // once items is empty.
  bool sending_closed = false;
  // Set when the audio thread ends; from then on send refuses requests and nothing stays queued.
  bool receiver_gone = false;

  bool send(Request request) {
    std::lock_guard lock(mutex);
    // False makes play_sound report the player unavailable; the request is not kept.
    if (receiver_gone) return false;
    items.push_back(std::move(request));
    ready.notify_one();
    return true;
  }

  void close_sending() {
    std::lock_guard lock(mutex);
    sending_closed = true;
    ready.notify_one();
  }

  void drop_receiver() {
    std::lock_guard lock(mutex);
    receiver_gone = true;
    // No one will read these any more, so they are released now.
    items.clear();
  }

  // Waits for a request and returns the newest one queued, dropping the
  // older ones; nothing once the queue is closed and empty.
  std::optional<Request> receive_newest() {
    std::unique_lock lock(mutex);
    // The predicate covers spurious wakeups and a close that happened before the wait began.
    ready.wait(lock, [&] { return !items.empty() || sending_closed; });
    if (items.empty()) return std::nullopt;
    // With three requests waiting, only the third plays and the first two are discarded.
    std::optional<Request> newest(std::move(items.back()));
    items.clear();
    return newest;
  }
};

}  // namespace detail

namespace {

using Log = std::function<void(std::string_view)>;

void report(const Log& log, const std::filesystem::path& path, std::string_view error) {
  std::string line = "[sonidos] no se pudo reproducir ";
  line += path.string();
  line += ": ";
  line += error;
  log(line);
}

// One request: file, output, decoder, playback to the end, pause, close.
void play_one(shell::AudioBackend& backend, const detail::Request& request, const Log& log) {
  // Held apart from request.path so that, once the theme lookup succeeds, reports name the
  // resolved file rather than the event name.
  std::filesystem::path path = request.path;
  try {
    if (request.event) {
      auto found = backend.event_sound_file(request.path.string());
      if (!found) return report(log, path, found.error());
      path = *found;
    }
    // errno from the failed open supplies the report's text.
    shell::FileHandle file(shell::sys::open_for_reading(path));
    if (!file) return report(log, path, std::strerror(errno));

    auto output = backend.open_output();
    if (!output) return report(log, path, output.error());

    // The theme's sounds are Ogg Vorbis; the catalogue's are WAV only.
    auto source = request.event ? backend.decode_event_sound(std::move(file)) : backend.decode(std::move(file));
    if (!source) return report(log, path, source.error());

    // Blocks this thread until the whole source has been played.
    auto played = (*output)->play(**source);
    if (!played) return report(log, path, played.error());

    std::this_thread::sleep_for(kTail);
  } catch (const std::exception& e) {
    report(log, path, e.what());
  }
}

void audio_thread(std::shared_ptr<detail::RequestQueue> queue, std::shared_ptr<shell::AudioBackend> backend, Log log) {
  // RAII guard: drop_receiver runs however the thread leaves, whether the queue closed or an
  // exception escaped, so senders stop queueing for a thread that is gone.
  struct Receiver {
    detail::RequestQueue& queue;
    ~Receiver() { queue.drop_receiver(); }
  } receiver{*queue};
  try {
    while (auto request = queue->receive_newest()) play_one(*backend, *request, log);
  } catch (...) {
    log("[sonidos] el hilo de audio terminó por un error inesperado");
  }
}

}  // namespace

bool in_catalogue(std::string_view id) {
  return std::find(kCatalogue.begin(), kCatalogue.end(), id) != kCatalogue.end();
}

SoundPlayer::SoundPlayer(std::shared_ptr<shell::AudioBackend> backend) : SoundPlayer(std::move(backend), {}) {}

SoundPlayer::SoundPlayer(std::shared_ptr<shell::AudioBackend> backend, Options options) {
  // The Log chosen here is both used below and copied into the thread's lambda.
  Log log = options.log ? std::move(options.log) : Log(write_stderr_line);
  auto start = options.start_thread ? std::move(options.start_thread) : start_detached_thread;

  auto queue = std::make_shared<detail::RequestQueue>();
  // The lambda holds its own shared_ptr copies of the queue and backend, so both stay alive while
  // the thread runs, even after the player is destroyed.
  auto started = start([queue, backend = std::move(backend), log] { audio_thread(queue, backend, log); });
  if (!started) {
    log("[sonidos] no se pudo crear el hilo de audio: " + started.error());
    // No receiver will ever exist: the queue is marked closed and sender_ stays null, so every
    // later send returns false.
    queue->close_sending();
    return;
  }
  sender_ = std::move(queue);
}

SoundPlayer::~SoundPlayer() {
  // Only closes sending; requests already queued still play, and the detached thread ends on its
  // own.
  if (sender_) sender_->close_sending();
}

// sender_ is set once by the constructor; the queue guards itself.
bool SoundPlayer::send(detail::Request request) { return sender_ && sender_->send(std::move(request)); }

shell::Status play_sound(SoundPlayer* player, const shell::App& app, std::string_view id) {
  // Checked before any path is built, so only the six catalogue names are ever joined onto the
  // sounds folder.
  if (!in_catalogue(id)) return std::unexpected(std::string(kUnknownSound));
  const auto& resource = app.dirs().resource;
  if (!resource) return std::unexpected(resource.error());
  // A null player and a refused send give the same error.
  if (!player || !player->send({*resource / "sounds" / id, false})) return std::unexpected(std::string(kUnavailable));
  return {};
}

shell::Status play_event_sound(SoundPlayer* player, std::string_view event) {
  // The event name travels in path and is resolved to a file on the audio thread.
  if (!player || !player->send({std::filesystem::path(event), true})) return std::unexpected(std::string(kUnavailable));
  return {};
}

}  // namespace veltrana::sound
