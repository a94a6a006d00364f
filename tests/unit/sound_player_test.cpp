// The sound player with a fake audio backend: what play_sound answers, and
// what the audio thread does with the queue, the files and the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>

#include "shell/windows/text.h"
#endif
#include <unistd.h>

#include "app/app_config.h"
#include "shell/config.h"
#include "sound/sound_player.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using veltrana::sound::play_sound;
using veltrana::sound::SoundPlayer;
namespace shell = veltrana::shell;

namespace {

// Everything the fake backend saw, shared with the audio thread.
struct Seen {
  // Guards every field below; each change goes through update, which notifies changed so that wait
  // re-checks its predicate.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> played;  // file contents, in playing order
  std::vector<std::string> lines;   // log lines
  int opened = 0, closed = 0;
  // Lets a test keep a sound playing so that further requests arrive while the audio thread is
  // busy.
  bool hold = false;           // play() blocks while set
  std::string output_error;    // open_output() fails with it when set
  // The throw is an int, not a std::exception, so the player's handling of unknown exceptions is
  // what gets exercised.
  bool throw_on_open = false;  // open_output() throws a non-standard exception
  // Together these give the delay between play() returning and the output being destroyed.
  std::chrono::steady_clock::time_point last_play_end, last_close;

  template <class Pred>
  bool wait(Pred pred, std::chrono::seconds limit = 30s) {
    return wait_until(mutex, changed, pred, limit);
  }
  // Runs f under the lock and notifies after the lock is released.
  void update(const std::function<void()>& f) {
    {
      std::lock_guard lock(mutex);
      f();
    }
    changed.notify_all();
  }
};

// Carries the file's text instead of samples; read yields no frames, so the text is all a test can
// see of the sound.
class FakeSource : public shell::SoundSource {
 public:
  explicit FakeSource(std::string text) : content(std::move(text)) {}
  unsigned rate() const override { return 48000; }
  unsigned channels() const override { return 1; }
  std::size_t read(std::span<float>) override { return 0; }
  std::string content;
};

class FakeOutput : public shell::AudioOutput {
 public:
  explicit FakeOutput(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
  // The output counts as closed when it is destroyed, that is, when the player drops its
  // unique_ptr.
  ~FakeOutput() override {
    seen_->update([&] {
      ++seen_->closed;
      seen_->last_close = std::chrono::steady_clock::now();
    });
  }
  // The content is recorded before blocking on hold, so a test can see one sound played while it
  // is still playing; the 60s limit stops a forgotten hold from hanging forever. The cast relies
  // on every source coming from FakeBackend::decode.
  shell::Status play(shell::SoundSource& sound) override {
    seen_->update([&] { seen_->played.push_back(static_cast<FakeSource&>(sound).content); });
    seen_->wait([&] { return !seen_->hold; }, 60s);
    seen_->update([&] { seen_->last_play_end = std::chrono::steady_clock::now(); });
    return {};
  }

 private:
  std::shared_ptr<Seen> seen_;
};

class FakeBackend : public shell::AudioBackend {
 public:
  explicit FakeBackend(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
  shell::Result<std::unique_ptr<shell::AudioOutput>> open_output() override {
    std::string error;
    bool throw_now = false;
    // The settings are copied under the lock and acted on afterwards; opened counts only opens
    // that succeed.
    seen_->update([&] {
      error = seen_->output_error;
      throw_now = seen_->throw_on_open;
      if (error.empty() && !throw_now) ++seen_->opened;
    });
    if (throw_now) throw 42;
    if (!error.empty()) return std::unexpected(error);
    return std::make_unique<FakeOutput>(seen_);
  }
  // The "decoded sound" is the file's text; a file starting with "bad" is not WAV.
  shell::Result<std::unique_ptr<shell::SoundSource>> decode(shell::FileHandle file) override {
    std::string content;
    char buf[256];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, file.get())) content.append(buf, n);
    // This text is what ends up after the path in the player's log line.
    if (content.starts_with("bad")) return std::unexpected(std::string("no es WAV"));
    return std::make_unique<FakeSource>(content);
  }

 private:
  std::shared_ptr<Seen> seen_;
};

class SoundPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = make_temp_dir("sound-test");
    fs::create_directories(dir / "sounds");
    // Each catalogue file holds its own name, so an entry in played names the file that was
    // played.
    for (auto name : veltrana::sound::kCatalogue) std::ofstream(dir / "sounds" / name) << name;
  }

  void TearDown() override {
    // Destroying the player closes the queue: the detached thread must end
    // and let go of the backend.
    seen->update([&] { seen->hold = false; });
    player.reset();
    EXPECT_TRUE(thread_ended()) << "the audio thread did not end";
    fs::remove_all(dir);
  }

  bool thread_ended() {
    // Polls for up to 3000 × 10 ms = 30 s; the weak pointer expires only when the player and its
    // thread have released the backend.
    for (int i = 0; i < 3000 && !backend_alive.expired(); ++i) std::this_thread::sleep_for(10ms);
    return backend_alive.expired();
  }

  void make_player(SoundPlayer::Options options = {}) {
    auto backend = std::make_shared<FakeBackend>(seen);
    // Only a weak observer is kept here, so the moved backend's lifetime belongs to the player
    // alone.
    backend_alive = backend;
    if (!options.log)
      options.log = [s = seen](std::string_view line) { s->update([&] { s->lines.emplace_back(line); }); };
    player = std::make_unique<SoundPlayer>(std::move(backend), std::move(options));
  }

  shell::App app_with(shell::Dirs dirs) {
    return shell::App(veltrana::app::app_config(), runtime, std::move(dirs), {});
  }
  shell::App app() {
    shell::Dirs dirs;
    dirs.resource = dir;
    return app_with(std::move(dirs));
  }
  std::string error_line(std::string_view file, std::string_view error) {
    // The path is the resource directory's sounds folder joined with the name, followed by ": "
    // and the error text.
    return "[sonidos] no se pudo reproducir " + (dir / "sounds" / file).string() + ": " + std::string(error);
  }

  // One runtime shared by every test of this fixture.
  static inline shell::Runtime runtime{1, 1};
  fs::path dir;
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  std::weak_ptr<shell::AudioBackend> backend_alive;
  std::unique_ptr<SoundPlayer> player;
};

const std::string kUnavailable(veltrana::sound::kUnavailable);

TEST_F(SoundPlayerTest, AnswersOfPlaySound) {
  make_player();
  auto a = app();
  for (auto name : veltrana::sound::kCatalogue) EXPECT_TRUE(play_sound(player.get(), a, name)) << name;
  // The last request of the burst is played; the file name reached the thread.
  EXPECT_TRUE(seen->wait([&] { return !seen->played.empty() && seen->played.back() == "veltrana_pulso.wav"; }));

  using namespace std::string_view_literals;
  // Names must match the catalogue exactly: case, a path prefix, a trailing space, a missing
  // extension, the empty string and an embedded NUL (kept by the sv literal) are all refused.
  for (std::string_view bad : std::initializer_list<std::string_view>{
           "VELTRANA_MONEDA.wav", "veltrana_moneda.WAV", "sounds/veltrana_moneda.wav", "./veltrana_moneda.wav",
           "veltrana_moneda.wav ", "veltrana_moneda", "", "veltrana_moneda.wav\0"sv}) {
    auto r = play_sound(player.get(), a, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Sonido desconocido") << bad;
  }

  // Without a resource directory: the resolver's own text (after the catalogue check).
  auto no_dirs = app_with({});
  // A catalogue name passes the first check and then fails in the resolver, whereas an unknown
  // name fails first with no resource directory either.
  auto r = play_sound(player.get(), no_dirs, "veltrana_caja.wav");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "sin directorio de recursos");
  EXPECT_EQ(play_sound(player.get(), no_dirs, "nada.wav").error(), "Sonido desconocido");

  // Without a player (the program has none): the same checks first, then unavailable.
  EXPECT_EQ(play_sound(nullptr, a, "nada.wav").error(), "Sonido desconocido");
  EXPECT_EQ(play_sound(nullptr, no_dirs, "veltrana_caja.wav").error(), "sin directorio de recursos");
  EXPECT_EQ(play_sound(nullptr, a, "veltrana_caja.wav").error(), kUnavailable);
  EXPECT_EQ(veltrana::sound::play_event_sound(nullptr, "message-new-instant").error(), kUnavailable);
  EXPECT_TRUE(play_sound(player.get(), a, "veltrana_caja.wav"));
  EXPECT_TRUE(seen->wait([&] { return seen->played.back() == "veltrana_caja.wav"; }));
  EXPECT_TRUE(seen->lines.empty());
}

#ifdef _WIN32
// The descriptions of this process's threads (Windows 10 1607 and later).
std::vector<std::string> thread_names() {
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  // The function is looked up at run time, so the test still runs where kernel32 lacks it and then
  // gets an empty list; the cast goes through void* to turn the FARPROC into the typed pointer.
  auto get = reinterpret_cast<GetDescription>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  std::vector<std::string> names;
  // The snapshot holds every thread on the system, so the owner process is checked below.
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (!get || snapshot == INVALID_HANDLE_VALUE) return names;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != ::GetCurrentProcessId()) continue;
    HANDLE thread = ::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
    if (!thread) continue;
    PWSTR name = nullptr;
    // The description buffer comes from the system and is released with LocalFree after conversion
    // to UTF-8.
    if (SUCCEEDED(get(thread, &name)) && name) {
      names.push_back(veltrana::shell::windows::to_utf8(name));
      ::LocalFree(name);
    }
    ::CloseHandle(thread);
  }
  ::CloseHandle(snapshot);
  return names;
}
constexpr std::string_view kExpectedName = "veltrana-sonidos";
#else
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  // Each thread has a directory under /proc/self/task whose comm file holds its name on one line.
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    names.push_back(comm);
  }
  return names;
}
// Linux keeps the first 15 bytes of "veltrana-sonidos".
constexpr std::string_view kExpectedName = "veltrana-sonido";
#endif

TEST_F(SoundPlayerTest, TheAudioThreadIsNamed) {
  make_player();
  bool found = false;
  // Polls for up to 30 s because the audio thread may name itself only after it has started.
  for (int i = 0; i < 3000 && !found; ++i) {
    const auto names = thread_names();
    found = std::ranges::find(names, kExpectedName) != names.end();
    if (!found) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(found);
}

TEST_F(SoundPlayerTest, WithoutAudioThreadEveryRequestIsRefused) {
  // A start_thread that fails stands for a thread that cannot be created; the player logs once
  // while it is built, before any request.
  make_player({.start_thread = [](std::function<void()>) -> shell::Status {
    return std::unexpected(std::string("Resource temporarily unavailable"));
  }});
  EXPECT_EQ(seen->lines, std::vector<std::string>{"[sonidos] no se pudo crear el hilo de audio: "
                                                  "Resource temporarily unavailable"});
  auto a = app();
  // Known names are refused as unavailable on every request, but an unknown name still gets the
  // catalogue error.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(play_sound(player.get(), a, "veltrana_moneda.wav").error(), kUnavailable);
  EXPECT_EQ(play_sound(player.get(), a, "moneda").error(), "Sonido desconocido");
}

TEST_F(SoundPlayerTest, AfterTheAudioThreadEndedRequestsAreRefused) {
  // The thread's first open_output throws, which ends the thread.
  seen->throw_on_open = true;
  make_player();
  auto a = app();
  // The first request is accepted because the thread is still alive when it arrives.
  EXPECT_TRUE(play_sound(player.get(), a, "veltrana_moneda.wav"));
  ASSERT_TRUE(seen->wait([&] { return backend_alive.expired() || !seen->lines.empty(); }));
  bool refused = false;
  // The refusal appears only once the player notices the thread has ended, so this polls for up to
  // 30 s.
  for (int i = 0; i < 3000 && !refused; ++i) {
    refused = !play_sound(player.get(), a, "veltrana_moneda.wav");
    if (!refused) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(refused);
  EXPECT_EQ(play_sound(player.get(), a, "veltrana_moneda.wav").error(), kUnavailable);
  EXPECT_EQ(seen->lines, std::vector<std::string>{"[sonidos] el hilo de audio terminó por un error inesperado"});
}

TEST_F(SoundPlayerTest, RequestsDuringASoundCollapseIntoTheNewest) {
  make_player();
  auto a = app();
  // Holds the first sound in play() so that the next five requests queue up behind it.
  seen->update([&] { seen->hold = true; });
  ASSERT_TRUE(play_sound(player.get(), a, "veltrana_moneda.wav"));
  ASSERT_TRUE(seen->wait([&] { return seen->played.size() == 1; }));
  for (auto name : {"veltrana_caja.wav", "veltrana_campana.wav", "veltrana_sirena.wav", "veltrana_alerta.wav",
                    "veltrana_pulso.wav"})
    ASSERT_TRUE(play_sound(player.get(), a, name));
  seen->update([&] { seen->hold = false; });
  // Once hold is cleared, only the newest request (pulso) plays; two closes mean the output was
  // opened and closed once for each sound.
  ASSERT_TRUE(seen->wait([&] { return seen->closed == 2; }));

  // Closing the queue lets the thread end; nothing else was waiting.
  player.reset();
  ASSERT_TRUE(thread_ended());
  std::lock_guard lock(seen->mutex);
  EXPECT_EQ(seen->played, (std::vector<std::string>{"veltrana_moneda.wav", "veltrana_pulso.wav"}));
  EXPECT_EQ(seen->opened, 2);
  // The output stays open at least 150 ms after play() returns before it is destroyed.
  EXPECT_GE(seen->last_close - seen->last_play_end, 150ms);  // the tail before closing
  EXPECT_TRUE(seen->lines.empty());
}

TEST_F(SoundPlayerTest, FailuresOnTheAudioThreadAreReportedAndTheNextSoundPlays) {
  make_player();
  auto a = app();

  // A missing file: one line, the output is never opened.
  fs::remove(dir / "sounds" / "veltrana_caja.wav");
  ASSERT_TRUE(play_sound(player.get(), a, "veltrana_caja.wav"));
  ASSERT_TRUE(seen->wait([&] { return seen->lines.size() == 1; }));
  EXPECT_EQ(seen->lines[0], error_line("veltrana_caja.wav", "No such file or directory"));
  EXPECT_EQ(seen->opened, 0);

  ASSERT_TRUE(play_sound(player.get(), a, "veltrana_moneda.wav"));
  // The next request plays normally after the failure.
  ASSERT_TRUE(seen->wait([&] { return seen->closed == 1; }));
  EXPECT_EQ(seen->played, std::vector<std::string>{"veltrana_moneda.wav"});

  // A file that does not decode: one line, and the output is closed again.
  std::ofstream(dir / "sounds" / "veltrana_sirena.wav") << "bad";
  ASSERT_TRUE(play_sound(player.get(), a, "veltrana_sirena.wav"));
  ASSERT_TRUE(seen->wait([&] { return seen->lines.size() == 2 && seen->closed == 2; }));
  EXPECT_EQ(seen->lines[1], error_line("veltrana_sirena.wav", "no es WAV"));
  // A decode failure comes after the output was opened (opened is 2), and the output is closed
  // again.
  EXPECT_EQ(seen->opened, 2);

  // No output: one line per request, however many; a device that appears
  // later is used by the next sound.
  seen->update([&] { seen->output_error = "Connection refused"; });
  // With output_error set, each request gives its own line, numbered 3 to 5 here, and nothing
  // plays.
  for (std::size_t i = 3; i <= 5; ++i) {
    ASSERT_TRUE(play_sound(player.get(), a, "veltrana_alerta.wav"));
    ASSERT_TRUE(seen->wait([&] { return seen->lines.size() == i; }));
    EXPECT_EQ(seen->lines.back(), error_line("veltrana_alerta.wav", "Connection refused"));
  }
  seen->update([&] { seen->output_error.clear(); });
  // Once the error is cleared the next request opens the output and plays, and no further line is
  // logged.
  ASSERT_TRUE(play_sound(player.get(), a, "veltrana_alerta.wav"));
  ASSERT_TRUE(seen->wait([&] { return seen->played.size() == 2; }));
  EXPECT_EQ(seen->played.back(), "veltrana_alerta.wav");
  EXPECT_EQ(seen->lines.size(), 5u);
}

}  // namespace
