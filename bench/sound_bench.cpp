// Sound player figures:
//   sound_bench calls      cost of a play_sound call next to a mutex + queue push
//   sound_bench latency    request to first sound at the sink monitor, next to
//                          the server's own latency (needs the server of
//                          bench/sound.sh: a null sink "null" as default)
#include <pulse/error.h>
#include <pulse/simple.h>
#include <pulse/timeval.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_config.h"
#include "shell/config.h"
#include "shell/linux/audio_pulse.h"
#include "sound/sound_player.h"

namespace fs = std::filesystem;
namespace shell = veltrana::shell;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Resources are taken from share/veltrana under VELTRANA_BINARY_DIR; make_app and every sound path
// below use it.
const fs::path kShare = fs::path(VELTRANA_BINARY_DIR) / "share" / "veltrana";
// Hearing level for samples scaled to -1..1; the monitor and lead_in both compare absolute values
// against it.
constexpr float kHeard = 0.01f;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double ns(Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  // Nearest rank on a sorted copy: with five values p=0.5 picks index round(0.5*4)=2 and p=0.9
  // index round(3.6)=4; an empty list gives 0.
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

// Backend that plays nothing and notes when each output closes.
struct Closes {
  std::mutex mutex;
  std::condition_variable changed;
  // Count of outputs destroyed so far; read and changed only under mutex, with changed notified on
  // each increment.
  int closed = 0;
};
class NoteClose : public shell::AudioOutput {
 public:
  NoteClose(std::unique_ptr<shell::AudioOutput> real, std::shared_ptr<Closes> c)
      : real_(std::move(real)), closes_(std::move(c)) {}
  // The real output is released before the count rises, so a waiter woken by changed knows the
  // stream is already closed.
  ~NoteClose() override {
    real_.reset();
    std::lock_guard lock(closes_->mutex);
    ++closes_->closed;
    closes_->changed.notify_all();
  }
  // Without a real output nothing is played and an empty Status is returned.
  shell::Status play(shell::SoundSource& s) override { return real_ ? real_->play(s) : shell::Status{}; }

 private:
  std::unique_ptr<shell::AudioOutput> real_;
  std::shared_ptr<Closes> closes_;
};
class Backend : public shell::AudioBackend {
 public:
  Backend(std::shared_ptr<shell::AudioBackend> real, std::shared_ptr<Closes> c)
      : real_(std::move(real)), closes_(std::move(c)) {}
  shell::Result<std::unique_ptr<shell::AudioOutput>> open_output() override {
    // With no real backend each output is a NoteClose that plays nothing, so calls() times the
    // player without sound.
    if (!real_) return std::make_unique<NoteClose>(nullptr, closes_);
    auto out = real_->open_output();
    if (!out) return std::unexpected(out.error());
    return std::make_unique<NoteClose>(std::move(*out), closes_);
  }
  shell::Result<std::unique_ptr<shell::SoundSource>> decode(shell::FileHandle file) override {
    if (real_) return real_->decode(std::move(file));
    // Decoding still goes through a PulseAudio backend made for this call, so files are really
    // decoded even without output.
    return shell::linux_backend::make_pulse_audio()->decode(std::move(file));
  }

 private:
  std::shared_ptr<shell::AudioBackend> real_;
  std::shared_ptr<Closes> closes_;
};

shell::App make_app(shell::Runtime& runtime) {
  shell::Dirs dirs;
  // Only the resource directory is set, which the path-building loop in calls() reads back.
  dirs.resource = kShare;
  return shell::App(veltrana::app::app_config(), runtime, std::move(dirs), {});
}

// ---- cost of a call ----------------------------------------------------------

int calls() {
  constexpr int kCalls = 200000, kRounds = 5;
  shell::Runtime runtime(1, 1);
  auto app = make_app(runtime);
  auto closes = std::make_shared<Closes>();
  veltrana::sound::SoundPlayer player(std::make_shared<Backend>(nullptr, closes),
                                      {.start_thread = {}, .log = [](std::string_view) {}});

  std::vector<double> ours, push, path_only;
  for (int round = 0; round < kRounds; ++round) {
    auto t0 = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
      // Cycles through the first six catalogue entries; any refused call ends the run with status
      // 1.
      if (!veltrana::sound::play_sound(player, app, veltrana::sound::kCatalogue[i % 6])) return 1;
    }
    ours.push_back(ns(Clock::now() - t0) / kCalls);

    // Baseline: what every call must do at least, a lock and a push of a path.
    std::mutex m;
    std::deque<fs::path> q;
    // One path built once outside the loop, so only the lock and the copy into the deque are
    // timed.
    const fs::path p = kShare / "sounds" / veltrana::sound::kCatalogue[0];
    t0 = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
      std::lock_guard lock(m);
      q.push_back(p);
    }
    push.push_back(ns(Clock::now() - t0) / kCalls);

    // Building the path alone.
    std::size_t sink = 0;
    t0 = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
      fs::path built = *app.dirs().resource / "sounds" / veltrana::sound::kCatalogue[i % 6];
      // Summing sizes gives the loop a result that the check after it reads, so its work counts.
      sink += built.native().size();
    }
    path_only.push_back(ns(Clock::now() - t0) / kCalls);
    if (sink == 0) return 1;
  }
  std::printf("play_sound call:              median %.0f ns (min %.0f, max %.0f)\n", percentile(ours, 0.5),
              percentile(ours, 0), percentile(ours, 1));
  std::printf("baseline mutex + deque push:  median %.0f ns\n", percentile(push, 0.5));
  std::printf("building the path alone:      median %.0f ns\n", percentile(path_only, 0.5));
  std::printf("(%d calls per round, %d rounds, audio thread running)\n", kCalls, kRounds);
  return 0;
}

// ---- latency at the monitor ------------------------------------------------------

// Records the null sink's monitor in 5 ms pieces and notes when the first
// sample above the hearing level arrives after it is armed.
class Recorder {
 public:
  Recorder() {
    spec_ = {PA_SAMPLE_S16LE, 48000, 2};
    // Stereo 16-bit at 48 kHz; the fifth field, fragsize, asks for reads of 5 ms, 240 frames or
    // 960 bytes, matching buf in loop.
    pa_buffer_attr attr{UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX,
                        static_cast<uint32_t>(pa_usec_to_bytes(5 * PA_USEC_PER_MSEC, &spec_))};
    int error = 0;
    rec_ = pa_simple_new(nullptr, "sound_bench", PA_STREAM_RECORD, "null.monitor", "monitor", &spec_, nullptr, &attr,
                         &error);
    if (!rec_) {
      std::fprintf(stderr, "sound_bench: no recording: %s\n", pa_strerror(error));
      return;
    }
    // The reading thread starts only once the stream exists, which is why the destructor checks
    // joinable.
    thread_ = std::thread([this] { loop(); });
  }
  ~Recorder() {
    // loop sees stop_ only between reads, so the join waits for the read in progress to return.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (rec_) pa_simple_free(rec_);
  }
  bool ok() const { return rec_ != nullptr; }

  void arm() {
    std::lock_guard lock(mutex_);
    // Drops the previous answer so the next wait only sees a sample read after this call.
    heard_.reset();
    armed_ = true;
  }
  std::optional<Clock::time_point> wait_heard(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    // Returns early once loop records heard_; after limit with nothing heard it returns empty.
    // Disarming stops further checks until the next arm.
    changed_.wait_for(lock, limit, [&] { return heard_.has_value(); });
    armed_ = false;
    return heard_;
  }

 private:
  void loop() {
    std::vector<int16_t> buf(240 * 2);  // 5 ms
    int error = 0;
    while (!stop_) {
      if (pa_simple_read(rec_, buf.data(), buf.size() * 2, &error) < 0) return;
      // Taken when the read returns, so it stands for the time of the last frame in buf.
      auto now = Clock::now();
      std::lock_guard lock(mutex_);
      if (!armed_ || heard_) continue;
      for (std::size_t i = 0; i < buf.size(); ++i) {
        if (std::abs(buf[i] / 32768.f) > kHeard) {
          auto frames_after = static_cast<long>((buf.size() - i) / 2);
          // Back-dates the hit to its frame: a loud sample at i=0 has (480-0)/2=240 frames after
          // it, so heard_ is now minus 5000 µs.
          heard_ = now - std::chrono::microseconds(frames_after * 1000000 / 48000);
          changed_.notify_all();
          break;
        }
      }
    }
  }

  pa_sample_spec spec_;
  pa_simple* rec_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  std::optional<Clock::time_point> heard_;
};

// Seconds into the file of its first sample above the hearing level.
double lead_in(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
  if (!sf) return 0;
  std::vector<float> s(std::size_t(info.frames) * info.channels);
  sf_readf_float(sf, s.data(), info.frames);
  sf_close(sf);
  for (std::size_t i = 0; i < s.size(); ++i)
    if (std::abs(s[i]) > kHeard) return double(i / info.channels) / info.samplerate;
  // Also 0 when no sample exceeds kHeard, as for a file that cannot be opened; i/channels is the
  // frame, so stereo i=96001 at 48 kHz gives 1.0 s.
  return 0;
}

int latency() {
  constexpr int kRepeats = 5;
  Recorder recorder;
  if (!recorder.ok()) return 1;
  std::this_thread::sleep_for(300ms);

  // The server's own latency: a tone written into a stream that is already
  // playing with 5 ms of buffer (fed with silence until then).
  std::vector<double> server;
  {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 48000, 1};
    // The second field, tlength, keeps about 5 ms in the playback buffer, so written audio reaches
    // the sink soon after each write.
    pa_buffer_attr attr{UINT32_MAX, static_cast<uint32_t>(pa_usec_to_bytes(5 * PA_USEC_PER_MSEC, &spec)), UINT32_MAX,
                        UINT32_MAX, UINT32_MAX};
    int error = 0;
    pa_simple* s = pa_simple_new(nullptr, "sound_bench", PA_STREAM_PLAYBACK, nullptr, "baseline", &spec, nullptr, &attr,
                                 &error);
    if (!s) {
      std::fprintf(stderr, "sound_bench: %s\n", pa_strerror(error));
      return 1;
    }
    std::vector<float> tone(4800);
    // 4800 samples at 48 kHz are 100 ms of tone at half scale, far above kHeard.
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(float(i) * 0.1f);
    const std::vector<float> quiet(48, 0.f);  // 1 ms
    for (int r = 0; r < kRepeats * 6; ++r) {
      // Writes block while the buffer is full, so 200 one-millisecond writes keep the stream
      // playing for about 200 ms before the tone.
      for (int k = 0; k < 200; ++k) pa_simple_write(s, quiet.data(), quiet.size() * 4, &error);  // 200 ms
      recorder.arm();
      auto t0 = Clock::now();
      pa_simple_write(s, tone.data(), tone.size() * 4, &error);
      for (int k = 0; k < 200; ++k) pa_simple_write(s, quiet.data(), quiet.size() * 4, &error);
      // t0 is taken just before the tone is written; trials not heard within 5 s are left out,
      // which n reports.
      if (auto heard = recorder.wait_heard(5s)) server.push_back(ms(*heard - t0));
    }
    pa_simple_drain(s, &error);
    pa_simple_free(s);
  }

  // The player: play_sound to the first sample of the sound at the monitor,
  // less where that sample lies in the file.
  shell::Runtime runtime(1, 1);
  auto app = make_app(runtime);
  auto closes = std::make_shared<Closes>();
  // Here the Backend wraps a real PulseAudio backend, so each play_sound opens an output whose
  // close is counted.
  veltrana::sound::SoundPlayer player(std::make_shared<Backend>(shell::linux_backend::make_pulse_audio(), closes));
  std::vector<double> ours;
  std::vector<std::vector<double>> per_sound(6);
  for (int r = 0; r < kRepeats; ++r) {
    for (std::size_t k = 0; k < 6; ++k) {
      auto id = veltrana::sound::kCatalogue[k];
      // Where the first loud sample sits in the file, subtracted below so only the delay before it
      // is measured.
      double offset_ms = lead_in(kShare / "sounds" / id) * 1000;
      int before;
      {
        std::lock_guard lock(closes->mutex);
        before = closes->closed;
      }
      std::this_thread::sleep_for(200ms);
      recorder.arm();
      auto t0 = Clock::now();
      // Arming before the call and taking t0 just before it puts the whole play_sound call inside
      // the measured time.
      if (!veltrana::sound::play_sound(player, app, id)) return 1;
      if (auto heard = recorder.wait_heard(5s)) {
        ours.push_back(ms(*heard - t0) - offset_ms);
        per_sound[k].push_back(ours.back());
      }
      std::unique_lock lock(closes->mutex);
      // Waits up to 30 s until this trial's output has closed, so trials do not overlap at the
      // monitor.
      closes->changed.wait_for(lock, 30s, [&] { return closes->closed > before; });
    }
  }

  // What opening costs, step by step.
  std::vector<double> open_ms, decode_ms;
  auto backend = shell::linux_backend::make_pulse_audio();
  for (int r = 0; r < 20; ++r) {
    auto t0 = Clock::now();
    auto out = backend->open_output();
    open_ms.push_back(ms(Clock::now() - t0));
    t0 = Clock::now();
    auto src = backend->decode(
        shell::FileHandle(std::fopen((kShare / "sounds" / "veltrana_campana.wav").c_str(), "rb")));
    std::vector<float> all(4096);
    // Reads 4096-sample chunks until read yields false, so decode_ms covers the whole file; a
    // failed decode skips the loop.
    while (src && (*src)->read(all)) {
    }
    decode_ms.push_back(ms(Clock::now() - t0));
  }

  std::printf("server's own latency (open stream, write -> monitor): median %.1f ms, p90 %.1f ms (n=%zu)\n",
              percentile(server, 0.5), percentile(server, 0.9), server.size());
  std::printf(
      "play_sound -> first sound at the monitor:              median %.1f ms, p90 %.1f ms, max %.1f ms (n=%zu)\n",
      percentile(ours, 0.5), percentile(ours, 0.9), percentile(ours, 1), ours.size());
  std::printf("beyond the server's latency:                           median %.1f ms, p90 %.1f ms (goal < 50 ms)\n",
              percentile(ours, 0.5) - percentile(server, 0.5), percentile(ours, 0.9) - percentile(server, 0.5));
  for (std::size_t k = 0; k < 6; ++k)
    std::printf("  %-22s median %.1f ms, max %.1f ms\n", std::string(veltrana::sound::kCatalogue[k]).c_str(),
                percentile(per_sound[k], 0.5), percentile(per_sound[k], 1));
  std::printf("steps: open_output (connect + list sinks) median %.2f ms; decode of the 1.9 s bell median %.2f ms\n",
              percentile(open_ms, 0.5), percentile(decode_ms, 0.5));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "calls";
  if (what == "calls") return calls();
  if (what == "latency") return latency();
  std::fprintf(stderr, "usage: sound_bench calls|latency\n");
  return 2;
}
