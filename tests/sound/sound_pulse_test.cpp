// The sound player with the real Linux backend against a private PulseAudio
// server (tests/sound/pulse.sh): what reaches the null sink is read back from
// a recording of its monitor.
#include <gtest/gtest.h>
#include <gio/gio.h>
#include <sndfile.h>
#include <unistd.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "notify/notification.h"
#include "poller/alerts.h"
#include "app/app_config.h"
#include "shell/config.h"
#include "shell/linux/audio_pulse.h"
#include "shell/linux/notifier_libnotify.h"
#include "sound/sound_player.h"

#include "processes.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace shell = veltrana::shell;
using veltrana::sound::play_sound;
using veltrana::sound::SoundPlayer;

namespace {

// Sample rate of the monitor recording, used to turn frame counts into seconds: 4800 frames are
// 0.1 s.
constexpr int kMonitorRate = 48000;
// A frame counts as heard only above 1% of full scale, which is -40 dBFS.
constexpr double kHeardLevel = 0.01;  // of full scale

// Set once in main before any test runs; every private file of the run lives under it.
fs::path g_dir;  // XDG_RUNTIME_DIR of the server

// True only when the shell command exits with status 0.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// What `command` printed on its standard output.
std::string output_of(const std::string& command) {
  std::string out;
  // Reads to end of file; when popen fails, the result is empty.
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// A private session bus for the process (started once, on first use) and a
// notification server on it that says it can do what set() last wrote.
struct NotificationServer {
  // Static, so it is shared by every instance and started at most once per process; main ends it
  // after all tests.
  static inline pid_t bus = -1;
  pid_t recorder = -1;
  fs::path out, capabilities_file;

  void set(const std::string& capabilities) const { std::ofstream(capabilities_file) << capabilities; }

  explicit NotificationServer(const std::string& capabilities) {
    if (bus < 0) bus = start_private_bus();
    out = g_dir / "notifications.jsonl";
    capabilities_file = g_dir / "capabilities";
    set(capabilities);
    fs::path ready = g_dir / "notify-ready";
    // A ready file left by an earlier recorder would end the wait below before the new one had
    // started.
    fs::remove(ready);
    recorder = spawn_process(
        {"/usr/bin/python3", std::string(VELTRANA_SOURCE_DIR) + "/tests/support/notify_recorder.py", "--out",
         out.string(), "--ready", ready.string(), "--capabilities-file", capabilities_file.string()});
    // Blocks until the recorder has created the ready file.
    wait_until([&] { return fs::exists(ready); });
  }
  ~NotificationServer() { end_process(recorder); }
  std::size_t recorded() const {
    std::ifstream in(out);
    std::size_t n = 0;
    // Counts non-empty lines, each taken as one recorded notification.
    for (std::string line; std::getline(in, line);) n += !line.empty();
    return n;
  }
};

struct Server {
  static void start() {
    // An ASSERT inside a void function: when it fails it returns from start and fails the running
    // test.
    ASSERT_TRUE(run("sh '" VELTRANA_SOURCE_DIR "/tests/sound/pulse.sh' start '" + g_dir.string() + "' " +
                    std::to_string(::getpid())));
  }
  // The result is ignored, so stopping a server that is not running does not fail a test.
  static void stop() { run("sh '" VELTRANA_SOURCE_DIR "/tests/sound/pulse.sh' stop '" + g_dir.string() + "'"); }
};

// The monitor recording: s16le stereo at 48 kHz.
struct Monitor {
  static std::uintmax_t size() {
    std::error_code ec;
    auto n = fs::file_size(g_dir / "monitor.raw", ec);
    // Rounded down to whole 4-byte frames (two 16-bit channels), so a half-written frame is never
    // read: 1003 bytes count as 1000. A missing file counts as 0.
    return ec ? 0 : n / 4 * 4;
  }
  // Peak of both channels per frame, from byte `from` on.
  static std::vector<float> frames_from(std::uintmax_t from) {
    std::ifstream in(g_dir / "monitor.raw", std::ios::binary);
    // Starts after what was recorded before the sound was requested, so earlier sounds are left
    // out.
    in.seekg(static_cast<std::streamoff>(from));
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
      int16_t l, r;
      std::memcpy(&l, &bytes[i * 4], 2);
      std::memcpy(&r, &bytes[i * 4 + 2], 2);
      // Dividing by 32768 maps the 16-bit range -32768..32767 onto -1..just under 1.
      out[i] = std::max(std::abs(l / 32768.f), std::abs(r / 32768.f));
    }
    return out;
  }
};

// Where a signal is above the hearing level: first and last frame, peak.
struct Span {
  double seconds = 0;
  float peak = 0;
  std::size_t first = 0, last = 0;
  bool heard = false;
};
// The peak is taken over every frame, but first and last only over frames above kHeardLevel; quiet
// gaps inside a sound still count toward its length.
Span span_of(const std::vector<float>& frames, int rate) {
  Span s;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    s.peak = std::max(s.peak, frames[i]);
    if (frames[i] <= kHeardLevel) continue;
    if (!s.heard) s.first = i;
    s.heard = true;
    s.last = i;
  }
  // Inclusive count: first 100 and last 4899 at 48000 Hz give 4800 frames, 0.1 s.
  if (s.heard) s.seconds = double(s.last - s.first + 1) / rate;
  return s;
}

// The same measure on a sound file, read with libsndfile.
Span span_of_file(const fs::path& path, SF_INFO* file_info = nullptr) {
  SF_INFO info{};
  SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
  // An unreadable file gives a default Span with heard false, which callers assert against.
  if (!sf) return {};
  if (file_info) *file_info = info;
  // Interleaved samples: frame i, channel c sits at i * channels + c.
  std::vector<float> samples(std::size_t(info.frames) * info.channels);
  sf_readf_float(sf, samples.data(), info.frames);
  sf_close(sf);
  std::vector<float> frames(std::size_t(info.frames));
  for (std::size_t i = 0; i < frames.size(); ++i)
    for (int c = 0; c < info.channels; ++c) frames[i] = std::max(frames[i], std::abs(samples[i * info.channels + c]));
  return span_of(frames, info.samplerate);
}

// The real backend, with a note of every output closed.
struct Closes {
  std::mutex mutex;
  std::condition_variable changed;
  // Outputs destroyed so far; every play that opened an output adds one when it finishes.
  int closed = 0;
  // Lines the player logged; an empty list means no failure was reported.
  std::vector<std::string> lines;
  template <class Pred>
  bool wait(Pred pred) {
    std::unique_lock lock(mutex);
    // Gives up after 60 s and returns the predicate's last value, so a hung audio thread fails the
    // test instead of hanging it.
    return changed.wait_for(lock, 60s, pred);
  }
};
class CountingOutput : public shell::AudioOutput {
 public:
  CountingOutput(std::unique_ptr<shell::AudioOutput> real, std::shared_ptr<Closes> closes)
      : real_(std::move(real)), closes_(std::move(closes)) {}
  ~CountingOutput() override {
    // The real output is released before the count goes up, so a waiter sees the close only after
    // it has happened.
    real_.reset();
    {
      std::lock_guard lock(closes_->mutex);
      ++closes_->closed;
    }
    // Notifies after the lock is released, so woken waiters can take it at once.
    closes_->changed.notify_all();
  }
  shell::Status play(shell::SoundSource& sound) override { return real_->play(sound); }

 private:
  std::unique_ptr<shell::AudioOutput> real_;
  std::shared_ptr<Closes> closes_;
};
class CountingBackend : public shell::AudioBackend {
 public:
  explicit CountingBackend(std::shared_ptr<Closes> closes) : closes_(std::move(closes)) {}
  shell::Result<std::unique_ptr<shell::AudioOutput>> open_output() override {
    auto out = real_->open_output();
    if (!out) return std::unexpected(out.error());
    return std::make_unique<CountingOutput>(std::move(*out), closes_);
  }
  shell::Result<std::unique_ptr<shell::SoundSource>> decode(shell::FileHandle file) override {
    return real_->decode(std::move(file));
  }
  shell::Result<fs::path> event_sound_file(std::string_view name) override {
    // Atomic because the audio thread increments it while the test thread reads it.
    ++event_lookups;
    return real_->event_sound_file(name);
  }
  shell::Result<std::unique_ptr<shell::SoundSource>> decode_event_sound(shell::FileHandle file) override {
    return real_->decode_event_sound(std::move(file));
  }
  std::atomic<int> event_lookups = 0;

 private:
  // The program's own: the backend from its module.
  std::shared_ptr<shell::AudioBackend> real_ = shell::linux_backend::make_module_audio();
  std::shared_ptr<Closes> closes_;
};

class PulseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh backend and player for each test, so counts and lines start at zero.
    auto backend = std::make_shared<CountingBackend>(closes);
    // Only a weak reference is kept, so TearDown can tell when the audio thread has dropped its
    // copy of the backend.
    backend_alive = backend;
    SoundPlayer::Options options;
    // Captures Closes by shared_ptr, so a line logged late by the detached thread still has
    // somewhere to go.
    options.log = [c = closes](std::string_view line) {
      {
        std::lock_guard lock(c->mutex);
        c->lines.emplace_back(line);
      }
      c->changed.notify_all();
    };
    player = std::make_unique<SoundPlayer>(backend, std::move(options));
  }
  void TearDown() override {
    // Destroying the player closes sending; the thread empties the queue, exits and releases the
    // backend.
    player.reset();
    // Polls up to 6000 times 10 ms, 60 s in all.
    for (int i = 0; i < 6000 && !backend_alive.expired(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(backend_alive.expired()) << "the audio thread did not end";
  }

  shell::App app_on(const fs::path& resource) {
    shell::Dirs dirs;
    dirs.resource = resource;
    // Only the resource directory is set; the other directories and the services stay empty.
    return shell::App(veltrana::app::app_config(), runtime, std::move(dirs), {});
  }

  // Plays `id` and returns what the monitor heard of it.
  Span play_and_listen(const shell::App& app, std::string_view id) {
    // Byte offset in the recording where this sound will begin.
    auto from = Monitor::size();
    int closed_before;
    {
      std::lock_guard lock(closes->mutex);
      closed_before = closes->closed;
    }
    EXPECT_TRUE(play_sound(player.get(), app, id));
    // Done means an output was closed (the sound and its tail are over) or a failure was logged.
    EXPECT_TRUE(closes->wait([&] { return closes->closed > closed_before || !closes->lines.empty(); }));
    EXPECT_EQ(closes->lines, std::vector<std::string>{});
    // The recorder lags a little behind the sink: wait until the sound is
    // followed by some silence.
    Span heard;
    for (int i = 0; i < 3000; ++i) {
      auto frames = Monitor::frames_from(from);
      heard = span_of(frames, kMonitorRate);
      // Stops once more than 0.1 s (4800 frames) of silence follows the last heard frame;
      // otherwise keeps polling for up to 30 s.
      if (heard.heard && frames.size() - heard.last > kMonitorRate / 10) break;
      std::this_thread::sleep_for(10ms);
    }
    return heard;
  }

  // Static inline: one Runtime for every test in the process.
  static inline shell::Runtime runtime{1, 1};
  std::shared_ptr<Closes> closes = std::make_shared<Closes>();
  std::weak_ptr<shell::AudioBackend> backend_alive;
  std::unique_ptr<SoundPlayer> player;
};

// The resources from the build tree, with the real catalogue under sounds.
const fs::path kShare = fs::path(VELTRANA_BINARY_DIR) / "share" / "veltrana";

// Runs first: no server at all, then one appears.
TEST_F(PulseTest, WithoutServerEveryRequestSucceedsAndLeavesOneLine) {
  // Stops the server main started, so opening an output fails.
  Server::stop();
  auto app = app_on(kShare);
  for (std::size_t i = 1; i <= 3; ++i) {
    ASSERT_TRUE(play_sound(player.get(), app, "veltrana_moneda.wav"));
    // Each failed request adds exactly one line; waiting for count i keeps the requests one at a
    // time, so none is dropped as an older one.
    ASSERT_TRUE(closes->wait([&] { return closes->lines.size() == i; }));
    EXPECT_TRUE(closes->lines.back().starts_with("[sonidos] no se pudo reproducir " +
                                                 (kShare / "sounds" / "veltrana_moneda.wav").string() + ": "))
        << closes->lines.back();
    // Some error text must follow the last ": " separator.
    EXPECT_GT(closes->lines.back().size(), closes->lines.back().rfind(": ") + 2) << "an error text follows";
  }
  // No output was ever opened, so none was closed.
  EXPECT_EQ(closes->closed, 0);

  // A server that appears later is used by the next sound.
  Server::start();
  // play_and_listen expects an empty log, so the three failure lines are cleared first.
  closes->lines.clear();
  auto heard = play_and_listen(app, "veltrana_moneda.wav");
  EXPECT_TRUE(heard.heard);
}

TEST_F(PulseTest, EachSoundIsHeardForItsOwnLength) {
  auto app = app_on(kShare);
  for (auto id : veltrana::sound::kCatalogue) {
    SF_INFO info{};
    // The file's own heard length and peak, the reference for what the sink should carry.
    auto expected = span_of_file(kShare / "sounds" / id, &info);
    ASSERT_TRUE(expected.heard) << id;
    // What the sounds are made to be: short 16-bit PCM WAV, peaks near -3 dBFS.
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16) << id;
    EXPECT_LT(double(info.frames) / info.samplerate, 2.0) << id;
    // -3 dBFS is a peak of about 0.708 of full scale.
    EXPECT_NEAR(20 * std::log10(expected.peak), -3.0, 0.5) << id;
    auto heard = play_and_listen(app, id);
    ASSERT_TRUE(heard.heard) << id;
    // 30 ms is 1440 frames at 48 kHz.
    EXPECT_NEAR(heard.seconds, expected.seconds, 0.03) << id;
    // at the level stored in the file (about -3 dBFS)
    EXPECT_NEAR(20 * std::log10(heard.peak), 20 * std::log10(expected.peak), 1.0) << id;
  }
}

TEST_F(PulseTest, EveryWavEncodingPlays) {
  // A catalogue file replaced by each encoding in turn; each play reads the
  // file afresh.
  fs::path resource = g_dir / "resource";
  // Inside the private folder, which main removes at the end.
  fs::create_directories(resource / "sounds");
  auto app = app_on(resource);
  const fs::path source = kShare / "sounds" / "veltrana_alerta.wav";
  const fs::path target = resource / "sounds" / "veltrana_alerta.wav";
  struct Encoding {
    const char* name;
    const char* sox_args;
  };
  for (auto [name, args] :
       {Encoding{"8-bit unsigned", "-e unsigned-integer -b 8"}, Encoding{"16-bit", "-e signed-integer -b 16"},
        Encoding{"24-bit", "-e signed-integer -b 24"}, Encoding{"32-bit", "-e signed-integer -b 32"},
        Encoding{"32-bit float", "-e floating-point -b 32"}, Encoding{"64-bit float", "-e floating-point -b 64"},
        Encoding{"A-law", "-e a-law"}, Encoding{"u-law", "-e u-law"},
        Encoding{"16-bit stereo 44.1 kHz", "-e signed-integer -b 16 -c 2 -r 44100"},
        Encoding{"16-bit mono 8 kHz", "-e signed-integer -b 16 -r 8000"}}) {
    // Removed first so each encoding starts from a new file.
    fs::remove(target);
    // sox converts the shipped file; the arguments before -t wav set the output's encoding.
    ASSERT_TRUE(run("sox '" + source.string() + "' " + args + " -t wav '" + target.string() + "'")) << name;
    auto expected = span_of_file(target);
    auto heard = play_and_listen(app, "veltrana_alerta.wav");
    ASSERT_TRUE(heard.heard) << name;
    EXPECT_NEAR(heard.seconds, expected.seconds, 0.03) << name;  // normal speed
    EXPECT_NEAR(20 * std::log10(heard.peak), 20 * std::log10(expected.peak), 1.0) << name;
  }
}

TEST_F(PulseTest, FilesThatAreNotWavLeaveOneLineEach) {
  fs::path resource = g_dir / "resource";
  fs::create_directories(resource / "sounds");
  auto app = app_on(resource);
  const fs::path target = resource / "sounds" / "veltrana_caja.wav";
  // Text rather than audio, so the first play fails.
  std::ofstream(target) << "no soy un sonido";
  fs::path flac = g_dir / "caja.flac";
  // sox chooses FLAC from the .flac extension.
  ASSERT_TRUE(run("sox '" + (kShare / "sounds" / "veltrana_caja.wav").string() + "' '" + flac.string() + "'"));

  ASSERT_TRUE(play_sound(player.get(), app, "veltrana_caja.wav"));
  ASSERT_TRUE(closes->wait([&] { return closes->lines.size() == 1; }));
  EXPECT_TRUE(closes->lines[0].starts_with("[sonidos] no se pudo reproducir " + target.string() + ": "));

  // Real audio, just not WAV, so the error names the format.
  fs::copy_file(flac, target, fs::copy_options::overwrite_existing);
  ASSERT_TRUE(play_sound(player.get(), app, "veltrana_caja.wav"));
  ASSERT_TRUE(closes->wait([&] { return closes->lines.size() == 2; }));
  EXPECT_EQ(closes->lines[1],
            "[sonidos] no se pudo reproducir " + target.string() + ": el archivo no está en formato WAV");
  // In play_one the output is opened before decoding, so both failed plays still opened an output
  // and closed it.
  EXPECT_TRUE(closes->wait([&] { return closes->closed == 2; })) << "the output is closed after each";
}

TEST_F(PulseTest, StreamsAreEventSoundsOfTheApplication) {
  // A sound long enough to be seen while it plays.
  fs::path resource = g_dir / "resource";
  fs::create_directories(resource / "sounds");
  // Six seconds of 440 Hz at 0.3 of full scale, long enough for pactl to catch the stream while it
  // plays.
  ASSERT_TRUE(run("sox -n -r 48000 -c 1 -b 16 '" + (resource / "sounds" / "veltrana_sirena.wav").string() +
                  "' synth 6 sine 440 vol 0.3"));
  auto app = app_on(resource);
  ASSERT_TRUE(play_sound(player.get(), app, "veltrana_sirena.wav"));
  std::string inputs;
  // Polls until a sink input shows its stream properties.
  ASSERT_TRUE(wait_until([&] {
    inputs = output_of("pactl list sink-inputs");
    return inputs.find("media.role") != std::string::npos;
  })) << inputs;
  // The stream must carry the event role and the application's name, id and icon, the id taken
  // from the app config.
  const std::string id = veltrana::app::app_config().identity.app_id;
  EXPECT_NE(inputs.find("media.role = \"event\""), std::string::npos) << inputs;
  EXPECT_NE(inputs.find("application.name = \"Veltrana\""), std::string::npos) << inputs;
  EXPECT_NE(inputs.find("application.id = \"" + id + "\""), std::string::npos) << inputs;
  EXPECT_NE(inputs.find("application.icon_name = \"" + id + "\""), std::string::npos) << inputs;
  // The six-second sound ends and its output is closed.
  EXPECT_TRUE(closes->wait([&] { return closes->closed == 1; }));
  EXPECT_EQ(closes->lines, std::vector<std::string>{});
}

// Installed by the freedesktop sound theme; the test fails early without it.
const fs::path kThemeSound = "/usr/share/sounds/freedesktop/stereo/message-new-instant.oga";

// An alert batch without a sound of its own on a server that plays none: the
// program plays the desktop's sound itself, once. On a server that plays it,
// the program leaves it to the server.
TEST_F(PulseTest, ABatchIsHeardOnceWhateverTheServerPlays) {
  auto expected = span_of_file(kThemeSound);
  ASSERT_TRUE(expected.heard) << "sound-theme-freedesktop is needed";
  // A second backend and player beside the fixture's; both share closes, so their counts add up in
  // one place.
  auto backend = std::make_shared<CountingBackend>(closes);
  SoundPlayer::Options options;
  options.log = [c = closes](std::string_view line) {
    {
      std::lock_guard lock(c->mutex);
      c->lines.emplace_back(line);
    }
    c->changed.notify_all();
  };
  const std::vector<veltrana::poller::Item> batch = {{"Pedido #1", "Mesa 1", std::nullopt},
                                                     {"Pedido #2", "Mesa 2", std::nullopt},
                                                     {"Pedido #3", "Mesa 3", std::nullopt}};
  NotificationServer server("body");  // the bus comes up first
  shell::Dirs dirs;
  dirs.resource = kShare;
  shell::Services services;
  services.notifier = veltrana::shell::linux_backend::make_libnotify_notifier("Veltrana");
  shell::App app(veltrana::app::app_config(), runtime, std::move(dirs), std::move(services));
  const auto alert_player = std::make_shared<SoundPlayer>(backend, std::move(options));
  {
    auto from = Monitor::size();
    // One batch of three items: three notifications, one sound.
    veltrana::poller::deliver_alerts(app, alert_player, batch);
    ASSERT_TRUE(wait_until([&] { return server.recorded() == 3; }));
    // Done means the one sound's output closed or a failure was logged.
    ASSERT_TRUE(closes->wait([&] { return closes->closed == 1 || !closes->lines.empty(); }));
    EXPECT_EQ(closes->lines, std::vector<std::string>{});
    Span heard;
    wait_until([&] {
      auto frames = Monitor::frames_from(from);
      heard = span_of(frames, kMonitorRate);
      return heard.heard && frames.size() - heard.last > kMonitorRate / 10;
    });
    ASSERT_TRUE(heard.heard);
    EXPECT_NEAR(heard.seconds, expected.seconds, 0.05);  // once, in full
    // The theme sound was looked up once for the whole batch.
    EXPECT_EQ(backend->event_lookups, 1);
  }
  {
    // The server now also announces sound, so the program should leave playing it to the server.
    server.set("body,sound");
    veltrana::poller::deliver_alerts(app, alert_player, batch);
    // Six in all: three from the first batch and three from this one.
    ASSERT_TRUE(wait_until([&] { return server.recorded() == 6; }));
    // The first notification's turn on the lane, follow-up included, is over
    // once the second one has reached the server.
    EXPECT_EQ(backend->event_lookups, 1);
    // Unchanged counts show no new lookup and no new output for the second batch.
    EXPECT_EQ(closes->closed, 1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Everything PulseAudio reads from the environment points at a private
  // folder; clients never start a server on their own.
  g_dir = fs::temp_directory_path() / ("veltrana-pulse-" + std::to_string(::getpid()));
  // Named by process id, so parallel runs do not share a folder.
  fs::create_directories(g_dir);
  // owner_all with replace: read, write and search for the user only, nothing for anyone else.
  fs::permissions(g_dir, fs::perms::owner_all, fs::perm_options::replace);
  // With autospawn off, a client that finds no server fails instead of starting one, which the
  // no-server test depends on.
  std::ofstream(g_dir / "client.conf") << "autospawn = no\n";
  setenv("XDG_RUNTIME_DIR", g_dir.c_str(), 1);
  setenv("HOME", g_dir.c_str(), 1);
  setenv("PULSE_CLIENTCONFIG", (g_dir / "client.conf").c_str(), 1);
  // Removed so clients find the server through XDG_RUNTIME_DIR rather than an inherited address.
  unsetenv("PULSE_SERVER");
  // Started before any test; the no-server test stops it and starts it again.
  Server::start();
  int status = RUN_ALL_TESTS();
  Server::stop();
  // bus stays -1 when no test created a NotificationServer.
  end_private_bus(NotificationServer::bus);
  // Removes the recordings, the client config and the resource copies.
  fs::remove_all(g_dir);
  return status;
}
