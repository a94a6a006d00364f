// Audio on Linux: libsndfile decodes, PulseAudio (its simple API) plays.
// Every sound opens its own connection and stream, so the default output in
// force at that moment is the one used.
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/simple.h>
#include <pulse/timeval.h>
#include <sndfile.h>

#include <string>
#include <vector>

#include "shell/audio.h"

namespace veltrana::shell {

namespace {

constexpr const char* kClientName = "Veltrana";
constexpr const char* kStreamName = "Sonido de aviso";

// ---- decoder ---------------------------------------------------------------

// libsndfile reads through the caller's open FILE.
sf_count_t file_length(void* user) {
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
sf_count_t file_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t file_tell(void* user) { return ftello(static_cast<std::FILE*>(user)); }

SF_VIRTUAL_IO file_io = {file_length, file_seek, file_read, file_write, file_tell};

bool is_wav(int format) {
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
      return true;
    default:
      return false;
  }
}

class SndfileSource final : public SoundSource {
 public:
  SndfileSource(FileHandle file, SNDFILE* sf, const SF_INFO& info) : file_(std::move(file)), sf_(sf), info_(info) {}
  ~SndfileSource() override { sf_close(sf_); }

  unsigned rate() const override { return static_cast<unsigned>(info_.samplerate); }
  unsigned channels() const override { return static_cast<unsigned>(info_.channels); }
  std::size_t read(std::span<float> out) override {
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
  std::string default_sink;
  std::vector<std::string> names;
};

// Connects to the sound server and lists its sinks on a short-lived main loop.
Result<ServerSinks> ask_server() {
  struct Loop {
    pa_mainloop* ml = pa_mainloop_new();
    pa_context* ctx = nullptr;
    ~Loop() {
      if (ctx) {
        pa_context_disconnect(ctx);
        pa_context_unref(ctx);
      }
      if (ml) pa_mainloop_free(ml);
    }
    bool iterate() { return pa_mainloop_iterate(ml, 1, nullptr) >= 0; }
    std::string error() const { return pa_strerror(ctx ? pa_context_errno(ctx) : PA_ERR_INTERNAL); }
    // Runs the loop until `op` is done; false when the connection broke.
    bool wait(pa_operation* op) {
      if (!op) return false;
      while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
        if (!iterate()) break;
      }
      bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
      pa_operation_unref(op);
      return done;
    }
  } loop;

  if (!loop.ml) return std::unexpected(std::string(pa_strerror(PA_ERR_INTERNAL)));
  loop.ctx = pa_context_new(pa_mainloop_get_api(loop.ml), kClientName);
  if (!loop.ctx) return std::unexpected(loop.error());
  if (pa_context_connect(loop.ctx, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) return std::unexpected(loop.error());
  for (;;) {
    pa_context_state_t state = pa_context_get_state(loop.ctx);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state) || !loop.iterate()) return std::unexpected(loop.error());
  }

  ServerSinks sinks;
  auto on_server = [](pa_context*, const pa_server_info* info, void* user) {
    if (info && info->default_sink_name) static_cast<ServerSinks*>(user)->default_sink = info->default_sink_name;
  };
  if (!loop.wait(pa_context_get_server_info(loop.ctx, on_server, &sinks))) return std::unexpected(loop.error());
  auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
    if (eol == 0 && info && info->name) static_cast<ServerSinks*>(user)->names.emplace_back(info->name);
  };
  if (!loop.wait(pa_context_get_sink_info_list(loop.ctx, on_sink, &sinks))) return std::unexpected(loop.error());
  return sinks;
}

class PulseOutput final : public AudioOutput {
 public:
  explicit PulseOutput(ServerSinks sinks) : sinks_(std::move(sinks)) {}
  ~PulseOutput() override {
    if (stream_) pa_simple_free(stream_);
  }

  Status play(SoundSource& sound) override {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, sound.rate(), static_cast<uint8_t>(sound.channels())};
    if (sound.channels() > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec))
      return std::unexpected("formato no admitido por la salida de audio (" + std::to_string(sound.rate()) +
                             " Hz, " + std::to_string(sound.channels()) + " canales)");
    if (auto opened = open_stream(spec); !opened) return opened;

    std::vector<float> buffer(4096 * std::size_t{sound.channels()});
    int error = 0;
    while (std::size_t n = sound.read(buffer)) {
      if (pa_simple_write(stream_, buffer.data(), n * sizeof(float), &error) < 0)
        return std::unexpected(std::string(pa_strerror(error)));
    }
    if (pa_simple_drain(stream_, &error) < 0) return std::unexpected(std::string(pa_strerror(error)));
    return {};
  }

 private:
  // The default sink first; when it refuses, any other sink that accepts.
  Status open_stream(const pa_sample_spec& spec) {
    // The simple API asks for a low latency, which leaves about 150 ms in the
    // server: a busy machine that delays this thread longer makes gaps. With
    // 2 s the server holds about a second, and a short sound in full.
    const pa_buffer_attr buffer{.maxlength = UINT32_MAX,
                                .tlength = static_cast<uint32_t>(pa_usec_to_bytes(2 * PA_USEC_PER_SEC, &spec)),
                                .prebuf = UINT32_MAX,
                                .minreq = UINT32_MAX,
                                .fragsize = UINT32_MAX};
    int first_error = 0;
    stream_ = pa_simple_new(nullptr, kClientName, PA_STREAM_PLAYBACK, nullptr, kStreamName, &spec, nullptr,
                            &buffer, &first_error);
    for (const auto& name : sinks_.names) {
      if (stream_) break;
      if (name == sinks_.default_sink) continue;
      int error = 0;
      stream_ = pa_simple_new(nullptr, kClientName, PA_STREAM_PLAYBACK, name.c_str(), kStreamName, &spec, nullptr,
                              &buffer, &error);
    }
    if (!stream_) return std::unexpected(std::string(pa_strerror(first_error)));
    return {};
  }

  ServerSinks sinks_;
  pa_simple* stream_ = nullptr;
};

class PulseBackend final : public AudioBackend {
 public:
  Result<std::unique_ptr<AudioOutput>> open_output() override {
    auto sinks = ask_server();
    if (!sinks) return std::unexpected(sinks.error());
    if (sinks->names.empty()) return std::unexpected(std::string("no hay ninguna salida de audio"));
    return std::make_unique<PulseOutput>(std::move(*sinks));
  }

  Result<std::unique_ptr<SoundSource>> decode(FileHandle file) override {
    SF_INFO info{};
    SNDFILE* sf = sf_open_virtual(&file_io, SFM_READ, &info, file.get());
    if (!sf) return std::unexpected(std::string(sf_strerror(nullptr)));
    if (!is_wav(info.format)) {
      sf_close(sf);
      return std::unexpected(std::string("el archivo no está en formato WAV"));
    }
    return std::make_unique<SndfileSource>(std::move(file), sf, info);
  }
};

}  // namespace

std::shared_ptr<AudioBackend> system_audio_backend() { return std::make_shared<PulseBackend>(); }

}  // namespace veltrana::shell
