// The tray's menu and click handlers and close-to-tray with its one-time hint,
// against fake shell services and a real temporary data directory.
#include "app/tray.h"

#include "app/startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "app/app_config.h"
#include "shell/config.h"
#include "shell/icons.h"
#include "fakes.h"
#include "stderr_capture.h"

namespace fs = std::filesystem;
using namespace veltrana;
using shell::TrayEvent;

namespace {

using fakes::RecordingNotifier;
using fakes::RecordingWindow;

struct FakeTray final : shell::TrayFacility {
  shell::Status create(shell::TrayOptions s) override {
    options = std::move(s);
    ++created;
    return result;
  }
  bool shown() const override { return host; }
  bool host_known() const override { return known; }
  // What the desktop says next, as the backend tells it.
  void answer(bool present) {
    known = true;
    host = present;
    options.on_host_change(present);
  }
  shell::TrayOptions options;
  int created = 0;
  shell::Status result;
  bool host = true;   // a panel shows the icon
  bool known = true;  // the desktop has answered
};

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("veltrana-tray-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
    data = root / "data" / "ar.com.veltrana.desktop";  // missing parents: created on demand
  }
  void TearDown() override { fs::remove_all(root); }

  // A fresh application over `data_dir`; `runtime` must outlive it.
  std::unique_ptr<shell::App> make_app(shell::Runtime& runtime, shell::Result<fs::path> data_dir) {
    shell::Services services;
    services.notifier = notifier;
    services.tray = tray;
    services.find_window = [this](std::string_view label) -> shell::Window* {
      return label == "main" && main_open ? &main : nullptr;
    };
    services.request_exit = [this](int status) { exits.push_back(status); };
    services.enable_action = [this](std::string_view name, bool enabled) {
      actions.emplace_back(std::string(name), enabled);
    };
    shell::Dirs dirs;
    dirs.data = std::move(data_dir);
    return std::make_unique<shell::App>(veltrana::app::app_config(), runtime, std::move(dirs), std::move(services));
  }

  // Closes `window` `times` times and waits for every notification job.
  std::vector<shell::WindowEvent> close(shell::Window& window, shell::Result<fs::path> data_dir, int times = 1) {
    shell::Runtime runtime(1, 1);  // one blocking thread: jobs run in order
    auto app = make_app(runtime, std::move(data_dir));
    std::vector<shell::WindowEvent> events;
    for (int i = 0; i < times; ++i) {
      shell::WindowEvent event;
      app::handle_close_request(*app, placement, window, event);
      events.push_back(event);
    }
    drain(runtime);
    return events;
  }

  // Returns once every notification handed to the runtime's notification
  // lane has been shown: the lane runs its jobs one after another.
  static void drain(shell::Runtime& runtime) {
    std::promise<void> done;
    runtime.notification_lane().post(
        [&done]() -> std::function<void()> {
          done.set_value();
          return nullptr;
        },
        std::chrono::seconds(60), [] {});
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path root, data;
  RecordingWindow main{"main"};
  bool main_open = true;  // whether the application finds `main`
  std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
  std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();
  std::vector<int> exits;
  std::vector<std::pair<std::string, bool>> actions;
  app::TrayPlacement placement;
};

const std::vector<std::string> kShown = {"restore", "show", "focus"};

TEST_F(TrayTest, CreatesTheIconWithItsMenuAndRoutesItsCallbacks) {
  shell::Runtime runtime(1, 1);
  auto app = make_app(runtime, data);
  ASSERT_TRUE(app::create_tray(*app, placement));
  ASSERT_EQ(tray->created, 1);
  const auto& options = tray->options;
  EXPECT_EQ(options.app_id, "ar.com.veltrana.desktop");  // the panel's name for the program
  EXPECT_EQ(options.tooltip, "Veltrana");
  EXPECT_FALSE(options.menu_on_left_click);
  // Two entries, each doing what its label says when the panel reports it.
  struct Offered {
    std::string label;
    std::vector<std::string> window_calls;
    std::vector<int> exits;
  };
  const std::vector<Offered> offered = {{"Abrir Veltrana", kShown, {}}, {"Salir", {}, {0}}};
  ASSERT_EQ(options.menu.size(), offered.size());
  for (size_t i = 0; i < offered.size(); ++i) {
    const auto& entry = options.menu[i];
    EXPECT_EQ(entry.label, offered[i].label);
    EXPECT_TRUE(entry.enabled) << entry.label;
    main.calls.clear();
    exits.clear();
    options.on_menu(entry.id);
    EXPECT_EQ(main.calls, offered[i].window_calls) << entry.label;
    EXPECT_EQ(exits, offered[i].exits) << entry.label;
  }
  // The application's compiled-in icon, every size of it.
  auto icons = shell::default_icon_pngs();
  ASSERT_EQ(options.icon_pngs.size(), icons.size());
  for (size_t i = 0; i < icons.size(); ++i) EXPECT_EQ(options.icon_pngs[i].data(), icons[i].data());

  // A click on the icon reaches the program's handler.
  main.calls.clear();
  options.on_event({.button = TrayEvent::Button::Left});
  EXPECT_EQ(main.calls, kShown);
}

struct RecordingUi final : shell::Ui {
  explicit RecordingUi(std::vector<std::string>* l) : log(l) {}
  shell::Status create_window(const shell::WindowConfig& c, bool, shell::WebViewHooks h) override {
    log->push_back("window " + c.label);
    hooks = std::move(h);
    return {};
  }
  std::vector<std::string>* log;
  shell::WebViewHooks hooks;
};

struct OrderedTray final : shell::TrayFacility {
  explicit OrderedTray(std::vector<std::string>* l) : log(l) {}
  shell::Status create(shell::TrayOptions) override {
    log->push_back("tray");
    return result;
  }
  bool shown() const override { return true; }
  std::vector<std::string>* log;
  shell::Status result;
};

TEST_F(TrayTest, SetupCreatesTheTrayFirstAndStopsWhenItFails) {
  for (bool fails : {false, true}) {
    std::vector<std::string> log;
    auto ui = std::make_shared<RecordingUi>(&log);
    auto ordered = std::make_shared<OrderedTray>(&log);
    if (fails) ordered->result = std::unexpected("sin bus de sesión");
    shell::Runtime runtime(1, 1);
    shell::Services services;
    services.ui = ui;
    services.tray = ordered;
    shell::App app(veltrana::app::app_config(), runtime, {}, services);
    poller::Poller idle{poller::PollerDeps{}};  // no data folder: never started
    auto result = app::start_program(app, idle, placement, false);
    if (fails) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "sin bus de sesión");
      EXPECT_EQ(log, std::vector<std::string>{"tray"});
    } else {
      ASSERT_TRUE(result);
      EXPECT_EQ(log, (std::vector<std::string>{"tray", "window main"}));
      EXPECT_TRUE(ui->hooks.download_finished);  // the download notices are attached
    }
  }
}

TEST_F(TrayTest, MenuEntriesAreComparedExactly) {
  struct Case {
    std::string id;
    std::vector<std::string> window_calls;
    std::vector<int> exits;
  };
  const std::vector<Case> cases = {
      {"open", kShown, {}}, {"quit", {}, {0}}, {"Open", {}, {}}, {"quit ", {}, {}}, {"", {}, {}}, {"main", {}, {}},
  };
  shell::Runtime runtime(1, 1);
  auto app = make_app(runtime, data);
  for (const auto& c : cases) {
    main.calls.clear();
    exits.clear();
    app::on_tray_menu(*app, c.id);
    EXPECT_EQ(main.calls, c.window_calls) << "entry «" << c.id << "»";
    EXPECT_EQ(exits, c.exits) << "entry «" << c.id << "»";
  }
}

TEST_F(TrayTest, OnlyALeftClickShowsTheWindow) {
  using B = TrayEvent::Button;
  struct Case {
    TrayEvent event;
    bool shows;
  };
  const std::vector<Case> cases = {{{B::Left}, true}, {{B::Right}, false}, {{B::Middle}, false}};
  shell::Runtime runtime(1, 1);
  auto app = make_app(runtime, data);
  for (size_t i = 0; i < cases.size(); ++i) {
    main.calls.clear();
    app::on_tray_event(*app, cases[i].event);
    EXPECT_EQ(main.calls, cases[i].shows ? kShown : std::vector<std::string>{}) << "case " << i;
  }
}

TEST_F(TrayTest, WithoutTheMainWindowOnlyQuitDoesAnything) {
  // Before the main window exists, or once it is gone: a click and «Abrir»
  // find nothing to show, «Salir» still ends the program.
  main_open = false;
  shell::Runtime runtime(1, 1);
  auto app = make_app(runtime, data);
  app::on_tray_event(*app, {.button = TrayEvent::Button::Left});
  app::on_tray_menu(*app, "open");
  EXPECT_TRUE(main.calls.empty());
  EXPECT_TRUE(exits.empty());
  app::on_tray_menu(*app, "quit");
  EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(TrayTest, FirstCloseHidesWritesTheMarkerAndShowsTheSilentHintOnce) {
  auto events = close(main, data, 3);
  for (const auto& e : events) EXPECT_TRUE(e.prevent_close);
  EXPECT_EQ(main.calls, (std::vector<std::string>{"hide", "hide", "hide"}));
  EXPECT_EQ(read(data / "tray-hint-shown"), "1");
#ifndef _WIN32
  // The data directory also holds the device secret: created private.
  EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
  ASSERT_EQ(notifier->shown.size(), 1u);
  const auto& n = notifier->shown[0];
  EXPECT_EQ(n.app_name, "Veltrana");
  EXPECT_EQ(n.title, "Veltrana");
  EXPECT_EQ(n.body, "Veltrana sigue abierto en la bandeja; los avisos te van a seguir llegando");
  EXPECT_FALSE(n.default_sound);

  // Later runs find the marker: nothing more. Deleting it brings the hint back.
  close(main, data);
  EXPECT_EQ(notifier->shown.size(), 1u);
  fs::remove(data / "tray-hint-shown");
  close(main, data);
  EXPECT_EQ(notifier->shown.size(), 2u);
  EXPECT_EQ(read(data / "tray-hint-shown"), "1");
}

TEST_F(TrayTest, AnyEntryNamedLikeTheMarkerSuppressesTheHint) {
  fs::create_directories(data / "tray-hint-shown");
  close(main, data);
  EXPECT_TRUE(notifier->shown.empty());
  EXPECT_TRUE(fs::is_directory(data / "tray-hint-shown"));

#ifndef _WIN32  // symbolic links need a privilege on Windows
  // A dangling symbolic link is an entry too.
  fs::remove(data / "tray-hint-shown");
  fs::create_symlink(root / "nowhere", data / "tray-hint-shown");
  close(main, data);
  EXPECT_TRUE(notifier->shown.empty());
  EXPECT_TRUE(fs::is_symlink(data / "tray-hint-shown"));
#endif
}

TEST_F(TrayTest, AnUnwritableDataDirectoryShowsTheHintAtEveryClose) {
  // A plain file where a parent folder should be: nothing can be created
  // under it (also not by root), and the marker check itself fails.
  std::ofstream(root / "file") << "x";
  const fs::path blocked = root / "file" / "ar.com.veltrana.desktop";
  StderrCapture err;
  auto events = close(main, blocked, 2);
  EXPECT_TRUE(events[0].prevent_close && events[1].prevent_close);
  EXPECT_EQ(notifier->shown.size(), 2u);
  EXPECT_EQ(main.calls, (std::vector<std::string>{"hide", "hide"}));
  // Each failed write says so, once.
  const std::string line = "[bandeja] no se pudo guardar la marca del aviso de la bandeja en " +
                           (blocked / "tray-hint-shown").string() + ": ";
  const std::string text = err.text();
  ASSERT_EQ(std::ranges::count(text, '\n'), 2);
  EXPECT_TRUE(text.starts_with(line)) << text;
  EXPECT_NE(text.find("\n" + line), std::string::npos) << text;
}

TEST_F(TrayTest, WithoutADataDirectoryTheWindowIsHiddenWithoutHint) {
  auto events = close(main, std::unexpected(std::string("sin directorio")));
  EXPECT_TRUE(events[0].prevent_close);
  EXPECT_EQ(main.calls, std::vector<std::string>{"hide"});
  EXPECT_TRUE(notifier->shown.empty());
}

TEST_F(TrayTest, AFailedHideStillRefusesTheClose) {
  main.hide_fails = true;
  auto events = close(main, data);
  EXPECT_TRUE(events[0].prevent_close);
  EXPECT_EQ(notifier->shown.size(), 1u);
}

TEST_F(TrayTest, WithoutAPanelClosingMinimisesWithoutHintOrMarker) {
  tray->host = false;
  auto events = close(main, data, 2);
  EXPECT_TRUE(events[0].prevent_close && events[1].prevent_close);
  EXPECT_EQ(main.calls, (std::vector<std::string>{"minimize", "minimize"}));
  EXPECT_TRUE(notifier->shown.empty());
  EXPECT_FALSE(fs::exists(data / "tray-hint-shown"));

  // A shell with no tray facility at all is such a desktop too.
  tray = nullptr;
  main.calls.clear();
  close(main, data);
  EXPECT_EQ(main.calls, std::vector<std::string>{"minimize"});
}

TEST_F(TrayTest, PanelsComingAndGoingOfferQuitAndBringAHiddenWindowBack) {
  shell::Runtime runtime(1, 1);
  auto app = make_app(runtime, data);
  ASSERT_TRUE(app::create_tray(*app, placement));

  // The last panel goes while the window is hidden to it: back, minimised;
  // "quit" is offered, and ends the program as «Salir» does.
  main.is_visible = false;
  tray->options.on_host_change(false);
  EXPECT_EQ(main.calls, (std::vector<std::string>{"minimize", "show"}));
  EXPECT_EQ(actions, (std::vector<std::pair<std::string, bool>>{{"quit", true}}));

  // Going while the window is on screen (the user brought it back) leaves it
  // alone; a panel coming withdraws "quit".
  main.calls.clear();
  main.is_visible = true;
  main.is_minimized = false;
  tray->options.on_host_change(false);
  tray->options.on_host_change(true);
  EXPECT_TRUE(main.calls.empty());
  EXPECT_EQ(actions.back(), (std::pair<std::string, bool>{"quit", false}));
}

// At login the panel often comes after the program: the window waits hidden
// for the tray's first answer, goes to the taskbar when there is no panel,
// and into the tray when one comes, unless the user has brought it back.
TEST_F(TrayTest, APanelThatComesLaterTakesAWindowMinimisedForWantOfItIntoTheTray) {
  struct NoUi final : shell::Ui {
    shell::Status create_window(const shell::WindowConfig&, bool, shell::WebViewHooks) override { return {}; }
  };
  shell::Runtime runtime(1, 1);
  auto app = make_app(runtime, data);
  shell::Services services = app->services();
  services.ui = std::make_shared<NoUi>();
  shell::App login(veltrana::app::app_config(), runtime, {}, services);
  poller::Poller idle{poller::PollerDeps{}};
  const auto setup = [&](bool autostart) {
    main.calls.clear();
    main.is_visible = !autostart;
    main.is_minimized = false;
    placement = {};
    actions.clear();
    tray->known = false;
    ASSERT_TRUE(app::start_program(login, idle, placement, autostart));
  };
  using Calls = std::vector<std::string>;

  // Started at login: nothing until the tray answers; no panel yet, then one.
  setup(true);
  EXPECT_TRUE(main.calls.empty());
  EXPECT_TRUE(actions.empty());
  tray->answer(false);
  EXPECT_EQ(main.calls, (Calls{"minimize", "show"}));
  tray->answer(true);
  EXPECT_EQ(main.calls, (Calls{"minimize", "show", "hide"}));
  EXPECT_FALSE(main.is_visible);
  EXPECT_EQ(actions, (std::vector<std::pair<std::string, bool>>{{"quit", true}, {"quit", false}}));
  // The panel restarts: back to the taskbar, then into the tray again.
  tray->answer(false);
  tray->answer(true);
  EXPECT_EQ(main.calls, (Calls{"minimize", "show", "hide", "minimize", "show", "hide"}));

  // A panel there at once: the window stays hidden.
  setup(true);
  tray->answer(true);
  EXPECT_TRUE(main.calls.empty());
  EXPECT_FALSE(main.is_visible);

  // The user brought the window back before the panel came: it stays.
  setup(true);
  tray->answer(false);
  app::show_main_window(login);
  tray->answer(true);
  EXPECT_EQ(main.calls, (Calls{"minimize", "show", "restore", "show", "focus"}));

  // Closed where no panel shows the tray: minimised, and taken by one later.
  setup(false);
  tray->answer(false);
  shell::WindowEvent close;
  app::handle_close_request(login, placement, main, close);
  tray->answer(true);
  EXPECT_EQ(main.calls, (Calls{"minimize", "hide"}));

  // Minimised by the user while a panel is there: a panel that goes and
  // comes back leaves it on the taskbar.
  setup(false);
  tray->answer(true);
  main.minimize();
  tray->answer(false);
  tray->answer(true);
  EXPECT_EQ(main.calls, Calls{"minimize"});
  EXPECT_TRUE(main.is_visible);
}

TEST_F(TrayTest, OtherWindowsCloseNormally) {
  RecordingWindow other("ajustes");
  auto events = close(other, data);
  EXPECT_FALSE(events[0].prevent_close);
  EXPECT_TRUE(other.calls.empty());
  EXPECT_FALSE(fs::exists(data / "tray-hint-shown"));
  EXPECT_TRUE(notifier->shown.empty());
}

}  // namespace
