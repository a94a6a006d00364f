// Audio on Linux: libsndfile decodes, PulseAudio (its asynchronous API on a
// threaded main loop) plays. Every sound opens its own connection and stream,
// so the default output in force at that moment is the one used; streams
// carry the properties of an event sound of this application.
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "build_config.h"
#include "shell/linux/audio_pulse.h"

namespace veltrana::shell::linux_backend {

namespace {

// The same product name also goes into every property list as the application name.
constexpr const char* kClientName = build::kProductName;
constexpr const char* kStreamName = "Sonido de aviso";

// ---- decoder ---------------------------------------------------------------

// libsndfile reads through the caller's open FILE.
sf_count_t file_length(void* user) {
  // Finds the size by seeking to the end and then back to where the file was. Returns -1 when the
  // current position cannot be read or the seek to the end fails.
  auto* f = static_cast<std::FILE*>(user);
  off_t here = ftello(f);
  if (here < 0 || fseeko(f, 0, SEEK_END) != 0) return -1;
  off_t end = ftello(f);
  fseeko(f, here, SEEK_SET);
  return end;
}
sf_count_t file_seek(sf_count_t offset, int whence, void* user) {
  auto* f = static_cast<std::FILE*>(user);
  if (fseeko(f, static_cast<off_t>(offset), whence) != 0) return -1;
  return ftello(f);
}
sf_count_t file_read(void* ptr, sf_count_t count, void* user) {
  return static_cast<sf_count_t>(std::fread(ptr, 1, static_cast<std::size_t>(count), static_cast<std::FILE*>(user)));
}
// Sources are read-only, so any write is refused with zero bytes.
sf_count_t file_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t file_tell(void* user) { return ftello(static_cast<std::FILE*>(user)); }

// The callbacks in the order SF_VIRTUAL_IO declares them: length, seek, read, write, tell.
SF_VIRTUAL_IO file_io = {file_length, file_seek, file_read, file_write, file_tell};

bool is_wav(int format) {
  // Only the container bits are compared, so a WAV file passes whatever its sample encoding.
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
      return true;
    default:
      return false;
  }
}

// A decoded file read as interleaved floats. It owns both the FILE and the libsndfile handle, so
// they are released together.
class SndfileSource final : public SoundSource {
 public:
  // `info` holds the rate and channel count reported when the file was opened.
  SndfileSource(FileHandle file, SNDFILE* sf, const SF_INFO& info) : file_(std::move(file)), sf_(sf), info_(info) {}
  ~SndfileSource() override { sf_close(sf_); }

  unsigned rate() const override { return static_cast<unsigned>(info_.samplerate); }
  unsigned channels() const override { return static_cast<unsigned>(info_.channels); }
  std::size_t read(std::span<float> out) override {
    // libsndfile counts in frames, so the buffer's length is divided by the channels and the
    // frames read are multiplied back. E.g. 8192 floats of stereo ask for 4096 frames. End of file
    // and error both give 0, which ends the play loop.
    sf_count_t frames = static_cast<sf_count_t>(out.size() / channels());
    sf_count_t got = sf_readf_float(sf_, out.data(), frames);
    return got > 0 ? static_cast<std::size_t>(got) * channels() : 0;
  }

 private:
  FileHandle file_;  // outlives sf_
  SNDFILE* sf_;
  SF_INFO info_;
};

// ---- output ----------------------------------------------------------------

// What the server says when asked: its default sink and every sink's name.
struct ServerSinks {
  // Empty when the server reports no default sink.
  std::string default_sink;
  std::vector<std::string> names;
};

// Every stream is an event sound of this application: the sound server puts
// it under the alert-sounds volume and shows it with the program's name.
struct ProplistFree {
  // The deleter lets the unique_ptr below free a list through pa_proplist_free.
  void operator()(pa_proplist* p) const { pa_proplist_free(p); }
};
using Proplist = std::unique_ptr<pa_proplist, ProplistFree>;

// A new list for each call; the Proplist frees it when the caller's copy goes out of scope.
Proplist event_properties() {
  Proplist p(pa_proplist_new());
  pa_proplist_sets(p.get(), PA_PROP_MEDIA_ROLE, "event");
  pa_proplist_sets(p.get(), PA_PROP_APPLICATION_NAME, build::kProductName);
  pa_proplist_sets(p.get(), PA_PROP_APPLICATION_ID, build::kAppId);
  pa_proplist_sets(p.get(), PA_PROP_APPLICATION_ICON_NAME, build::kAppId);
  return p;
}

// One connection to the sound server, driven by a main loop thread of its
// own; every call into it is made with the loop's lock held.
class Connection {
 public:
  // Holds no handles until connect() runs; copies are deleted because the raw handles are owned
  // here.
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Stops the loop thread first, so no callback runs during teardown. Then it releases the stream,
  // the context and the loop, in that order. Each step is skipped for a handle that was never
  // created, so a connect() that failed halfway is cleaned up here too.
  ~Connection() {
    if (loop_) pa_threaded_mainloop_stop(loop_);
    if (stream_) {
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    if (ctx_) {
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    if (loop_) pa_threaded_mainloop_free(loop_);
  }

  // Must run before any other method. It creates the loop and the context, asks to connect, and
  // starts the loop thread. It then waits under the lock, woken by the state callback, until the
  // context is ready or has failed. On failure, whatever was already created is left for the
  // destructor.
  Status connect() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return std::unexpected(std::string(pa_strerror(PA_ERR_INTERNAL)));
    Proplist props = event_properties();
    ctx_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), kClientName, props.get());
    if (!ctx_) return std::unexpected(std::string(pa_strerror(PA_ERR_INTERNAL)));
    pa_context_set_state_callback(ctx_, &Connection::wake, loop_);
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) return std::unexpected(context_error());
    if (pa_threaded_mainloop_start(loop_) < 0) return std::unexpected(std::string(pa_strerror(PA_ERR_INTERNAL)));
    Lock lock(loop_);
    for (;;) {
      pa_context_state_t state = pa_context_get_state(ctx_);
      if (state == PA_CONTEXT_READY) return {};
      if (!PA_CONTEXT_IS_GOOD(state)) return std::unexpected(context_error());
      // The wait drops the lock while it sleeps, so the loop thread can run the state callback.
      pa_threaded_mainloop_wait(loop_);
    }
  }

  // The default sink and every sink's name.
  Result<ServerSinks> sinks() {
    // Two queries, one after the other, share one Ask record. Each callback fills it and signals
    // the loop, so finish() checks the operation again. The list callback runs once for each sink
    // and one last time with eol set.
    Lock lock(loop_);
    ServerSinks sinks;
    struct Ask {
      ServerSinks* sinks;
      pa_threaded_mainloop* loop;
    } ask{&sinks, loop_};
    auto on_server = [](pa_context*, const pa_server_info* info, void* user) {
      auto* a = static_cast<Ask*>(user);
      if (info && info->default_sink_name) a->sinks->default_sink = info->default_sink_name;
      pa_threaded_mainloop_signal(a->loop, 0);
    };
    if (!finish(pa_context_get_server_info(ctx_, on_server, &ask))) return std::unexpected(context_error());
    auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
      auto* a = static_cast<Ask*>(user);
      if (eol == 0 && info && info->name) a->sinks->names.emplace_back(info->name);
      pa_threaded_mainloop_signal(a->loop, 0);
    };
    if (!finish(pa_context_get_sink_info_list(ctx_, on_sink, &ask))) return std::unexpected(context_error());
    return sinks;
  }

  // A playback stream on `sink` (the server's default when null).
  Status open_stream(const pa_sample_spec& spec, const pa_buffer_attr& buffer, const char* sink) {
    // The state and write callbacks wake the waits here and in write(). A failed connect, or a
    // stream that goes bad, drops the stream, so stream_ is null again and another sink can be
    // tried.
    Lock lock(loop_);
    Proplist props = event_properties();
    pa_proplist_sets(props.get(), PA_PROP_MEDIA_NAME, kStreamName);
    stream_ = pa_stream_new_with_proplist(ctx_, kStreamName, &spec, nullptr, props.get());
    if (!stream_) return std::unexpected(context_error());
    pa_stream_set_state_callback(stream_, &Connection::wake_stream, loop_);
    pa_stream_set_write_callback(stream_, &Connection::wake_write, loop_);
    if (pa_stream_connect_playback(stream_, sink, &buffer, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0)
      return drop_stream();
    for (;;) {
      pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) return {};
      if (!PA_STREAM_IS_GOOD(state)) return drop_stream();
      pa_threaded_mainloop_wait(loop_);
    }
  }

  // Writes all of `bytes`, as fast as the server takes them.
  Status write(const void* data, std::size_t bytes) {
    // Writes chunks no bigger than the server's free room. While the room is zero it sleeps until
    // the write callback wakes it. E.g. 32768 bytes with 20000 free: 20000 go now and 12768 go
    // once room appears again.
    Lock lock(loop_);
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (bytes > 0) {
      if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) return std::unexpected(context_error());
      std::size_t room = pa_stream_writable_size(stream_);
      // pa_stream_writable_size reports an error as (size_t)-1.
      if (room == static_cast<std::size_t>(-1)) return std::unexpected(context_error());
      if (room == 0) {
        pa_threaded_mainloop_wait(loop_);
        continue;
      }
      std::size_t n = std::min(room, bytes);
      if (pa_stream_write(stream_, p, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return std::unexpected(context_error());
      p += n;
      bytes -= n;
    }
    return {};
  }

  // Waits until everything written has been played.
  Status drain() {
    // The callback's success flag counts as well as the operation's state: a drain that completes
    // but reports no success is an error.
    Lock lock(loop_);
    struct Drained {
      pa_threaded_mainloop* loop;
      int success = 0;
    } drained{loop_};
    auto on_drained = [](pa_stream*, int success, void* user) {
      auto* d = static_cast<Drained*>(user);
      d->success = success;
      pa_threaded_mainloop_signal(d->loop, 0);
    };
    if (!finish(pa_stream_drain(stream_, on_drained, &drained)) || !drained.success)
      return std::unexpected(context_error());
    return {};
  }

 private:
  // Holds the loop's lock for a scope, so every early return in a method releases it.
  struct Lock {
    explicit Lock(pa_threaded_mainloop* l) : loop(l) { pa_threaded_mainloop_lock(loop); }
    ~Lock() { pa_threaded_mainloop_unlock(loop); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    pa_threaded_mainloop* loop;
  };

  // The state, stream and write callbacks only signal the loop; the waiting method reads the state
  // again itself.
  static void wake(pa_context*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }
  static void wake_stream(pa_stream*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }
  static void wake_write(pa_stream*, size_t, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }

  // Waits (lock held) until `op` is done; false when it failed or the
  // connection broke meanwhile.
  bool finish(pa_operation* op) {
    // A null operation means the request could not be sent. Between wakes it checks the context
    // and any open stream, and cancels the operation when either has failed, so a lost connection
    // ends the wait.
    if (!op) return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_)) ||
          (stream_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)))) {
        pa_operation_cancel(op);
        break;
      }
      pa_threaded_mainloop_wait(loop_);
    }
    bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return done;
  }

  // Reads the error before the stream is released. The callbacks are cleared first, so nothing
  // signals for a stream that is being dropped.
  Status drop_stream() {
    std::string error = context_error();
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    return std::unexpected(error);
  }

  // Gives the text of an internal error when no context exists.
  std::string context_error() const { return pa_strerror(ctx_ ? pa_context_errno(ctx_) : PA_ERR_INTERNAL); }

  // Owned handles, set by connect() and open_stream() and released only by the destructor.
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  pa_stream* stream_ = nullptr;
};

// Plays on a connection that is already ready, using the sink names learned when the output was
// opened.
class PulseOutput final : public AudioOutput {
 public:
  PulseOutput(std::unique_ptr<Connection> connection, ServerSinks sinks)
      : connection_(std::move(connection)), sinks_(std::move(sinks)) {}

  Status play(SoundSource& sound) override {
    // 32-bit floats in native byte order, as SoundSource::read delivers them.
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, sound.rate(), static_cast<uint8_t>(sound.channels())};
    // The check uses the unnarrowed channel count, so a count too large for uint8_t is refused
    // with its real value in the message.
    if (sound.channels() > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec))
      return std::unexpected("formato no admitido por la salida de audio (" + std::to_string(sound.rate()) + " Hz, " +
                             std::to_string(sound.channels()) + " canales)");
    if (auto opened = open_stream(spec); !opened) return opened;

    // 4096 frames of all channels per round, e.g. 8192 floats for stereo. A read of 0 ends the
    // loop, and drain then waits until playback ends.
    std::vector<float> buffer(4096 * std::size_t{sound.channels()});
    while (std::size_t n = sound.read(buffer)) {
      if (auto written = connection_->write(buffer.data(), n * sizeof(float)); !written) return written;
    }
    return connection_->drain();
  }

 private:
  // The default sink first; when it refuses, any other sink that accepts.
  Status open_stream(const pa_sample_spec& spec) {
    // A low latency leaves about 150 ms in the server: a busy machine that
    // delays this thread longer makes gaps. With 2 s the server holds about a
    // second, and a short sound in full.
    const pa_buffer_attr buffer{.maxlength = UINT32_MAX,
                                .tlength = static_cast<uint32_t>(pa_usec_to_bytes(2 * PA_USEC_PER_SEC, &spec)),
                                .prebuf = UINT32_MAX,
                                .minreq = UINT32_MAX,
                                .fragsize = UINT32_MAX};
    // A null sink asks for the server's default. If it refuses, each other listed sink is tried in
    // the server's order; if none accepts, the default's error is returned.
    Status first = connection_->open_stream(spec, buffer, nullptr);
    if (first) return first;
    for (const auto& name : sinks_.names) {
      if (name == sinks_.default_sink) continue;
      if (connection_->open_stream(spec, buffer, name.c_str())) return {};
    }
    return first;
  }

  // Connected and ready from the moment of construction.
  std::unique_ptr<Connection> connection_;
  ServerSinks sinks_;
};

// The freedesktop sound theme, the one every theme falls back to:
// <data dir>/sounds/freedesktop/stereo/<name>.<oga|ogg|wav>, searched in the
// user's data directory and then the system's, as XDG lists them. XDG
// counts a path that is not absolute as invalid: such a value is ignored
// (XDG_DATA_HOME as if unset, an entry of XDG_DATA_DIRS skipped).
Result<std::filesystem::path> find_theme_sound(std::string_view name) {
  // XDG_DATA_HOME is used only when it is absolute; otherwise $HOME/.local/share is used when HOME
  // is set and not empty. With neither, only the system directories are searched.
  const auto absolute = [](std::string_view path) { return path.starts_with('/'); };
  std::vector<std::filesystem::path> roots;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (data_home && absolute(data_home))
    roots.emplace_back(data_home);
  else if (home && *home)
    roots.emplace_back(std::filesystem::path(home) / ".local/share");
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  // An unset or empty XDG_DATA_DIRS falls back to the XDG default list.
  std::string_view list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  // Splits on colons; e.g. "/opt/share::rel:/usr/share" keeps /opt/share and /usr/share, because
  // empty and relative entries are dropped.
  while (!list.empty()) {
    auto colon = list.find(':');
    auto entry = list.substr(0, colon);
    if (absolute(entry)) roots.emplace_back(entry);
    list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
  }
  // Roots are tried in order, and within each root .oga before .ogg before .wav; the first regular
  // file wins. An error while checking a path counts as not found.
  for (const auto& root : roots) {
    for (const char* ext : {".oga", ".ogg", ".wav"}) {
      auto candidate = root / "sounds/freedesktop/stereo" / (std::string(name) + ext);
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
  }
  return std::unexpected("el tema de sonidos del escritorio no tiene " + std::string(name));
}

// Reads through the virtual I/O on the caller's FILE, which the new source then owns. `wav_only`
// is set for decode() and clear for theme sounds, which may be Ogg.
Result<std::unique_ptr<SoundSource>> open_sndfile(FileHandle file, bool wav_only) {
  SF_INFO info{};
  SNDFILE* sf = sf_open_virtual(&file_io, SFM_READ, &info, file.get());
  // With a null handle, sf_strerror reports the error of the last failed open.
  if (!sf) return std::unexpected(std::string(sf_strerror(nullptr)));
  if (wav_only && !is_wav(info.format)) {
    // Closed here because no source takes the handle; the FILE stays with `file`.
    sf_close(sf);
    return std::unexpected(std::string("el archivo no está en formato WAV"));
  }
  return std::make_unique<SndfileSource>(std::move(file), sf, info);
}

class PulseBackend final : public AudioBackend {
 public:
  // Every call makes a new connection, so each output uses the default sink in force at that
  // moment. A server with no sinks is an error rather than an output that cannot play.
  Result<std::unique_ptr<AudioOutput>> open_output() override {
    auto connection = std::make_unique<Connection>();
    if (auto connected = connection->connect(); !connected) return std::unexpected(connected.error());
    auto sinks = connection->sinks();
    if (!sinks) return std::unexpected(sinks.error());
    if (sinks->names.empty()) return std::unexpected(std::string("no hay ninguna salida de audio"));
    return std::make_unique<PulseOutput>(std::move(connection), std::move(*sinks));
  }

  // A caller's file is accepted only as WAV, while a theme sound may be in any format libsndfile
  // reads.
  Result<std::unique_ptr<SoundSource>> decode(FileHandle file) override { return open_sndfile(std::move(file), true); }
  Result<std::filesystem::path> event_sound_file(std::string_view name) override { return find_theme_sound(name); }
  Result<std::unique_ptr<SoundSource>> decode_event_sound(FileHandle file) override {
    return open_sndfile(std::move(file), false);
  }
};

}  // namespace

// Returned as a shared_ptr, which is the type the module's exported factory fills.
std::shared_ptr<AudioBackend> make_pulse_audio() { return std::make_shared<PulseBackend>(); }

}  // namespace veltrana::shell::linux_backend
