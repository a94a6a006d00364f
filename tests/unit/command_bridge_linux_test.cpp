// A command that asks the main thread for its web view's URL, on the runtime
// of the program (one worker): while the main thread is held back (this
// thread owns the main context and does not run it), the worker goes on with
// other tasks, and the runtime can stop.
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "shell/linux/command_bridge.h"
#include "shell/linux/main_thread.h"
#include "shell/runtime.h"
#include "stderr_capture.h"

using namespace std::chrono_literals;
namespace shell = veltrana::shell;
using shell::Json;

namespace {

using Reply = asio::awaitable<shell::Result<Json>>;

const shell::Command kAsksTheMainThread{
    "asks", {}, [](const shell::App&, const Json&, shell::CallingWebView& view) -> Reply {
      auto url = co_await view.current_url();
      co_return Json(url.value_or("sin página"));
    }};
const shell::Command kThrows{"throws", {}, [](const shell::App&, const Json&, shell::CallingWebView&) -> Reply {
                               throw std::runtime_error("vector::_M_range_check");
                               co_return Json();
                             }};
const shell::Command kQuick{
    "quick", {}, [](const shell::App&, const Json&, shell::CallingWebView&) -> Reply { co_return Json("listo"); }};

class CommandBridge : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(g_main_context_acquire(main_)); }
  void TearDown() override {
    runtime_.shutdown();
    while (g_main_context_pending(main_)) g_main_context_iteration(main_, FALSE);
    g_main_context_release(main_);
  }

  // Runs `command` for a web view that is gone; the reply's body arrives in
  // the future.
  std::future<std::string> call(const shell::Command& command) {
    auto body = std::make_shared<std::promise<std::string>>();
    auto answered = body->get_future();
    shell::run_call(app_, command, Json::object(), shell::linux_backend::calling_web_view(nullptr),
                    [this, body](std::string reply) {
                      body->set_value(std::move(reply));
                      g_main_context_wakeup(main_);
                    });
    return answered;
  }
  // Waits until the worker has run everything handed to it before.
  bool worker_free() {
    std::promise<void> ran;
    asio::post(runtime_.executor(), [&] { ran.set_value(); });
    return ran.get_future().wait_for(60s) == std::future_status::ready;
  }

  GMainContext* main_ = g_main_context_default();
  shell::AppConfig config_;
  shell::Runtime runtime_{1, 1};
  shell::App app_{config_, runtime_, shell::Dirs{}, shell::Services{}};
};

TEST_F(CommandBridge, ACommandWaitingForTheMainThreadHoldsNoWorker) {
  auto asks = call(kAsksTheMainThread);
  auto quick = call(kQuick);
  // The later call ends first and is answered first.
  ASSERT_EQ(quick.wait_for(60s), std::future_status::ready) << "the worker waits for the main thread";
  EXPECT_EQ(quick.get(), R"({"ok":"listo"})");
  ASSERT_TRUE(worker_free());
  EXPECT_EQ(asks.wait_for(0s), std::future_status::timeout);

  // The main thread answers: the command goes on on its worker.
  while (asks.wait_for(0s) != std::future_status::ready) g_main_context_iteration(main_, TRUE);
  EXPECT_EQ(asks.get(), R"({"ok":"sin página"})");
}

TEST_F(CommandBridge, TheRuntimeStopsWhileACommandWaitsForTheMainThread) {
  auto asks = call(kAsksTheMainThread);
  ASSERT_TRUE(worker_free());
  runtime_.shutdown();  // returns: no worker is blocked
  // The main thread's late answer finds the runtime stopped: no reply.
  while (g_main_context_pending(main_)) g_main_context_iteration(main_, FALSE);
  EXPECT_EQ(asks.wait_for(0s), std::future_status::timeout);
}

TEST_F(CommandBridge, ACommandThatThrowsAnswersInSpanishAndLogsWhatHappened) {
  StderrCapture err;
  auto thrown = call(kThrows);
  ASSERT_EQ(thrown.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(thrown.get(), R"({"error":"No se pudo completar el comando"})");
  ASSERT_TRUE(err.wait_lines());
  EXPECT_EQ(err.text(), "[comandos] throws falló: vector::_M_range_check\n");
}

// A job posted to the main thread runs later, on that thread, also when the
// poster owns the main context (g_main_context_invoke would run it at once).
TEST(MainThread, PostedJobsRunLaterOnTheMainThreadInOrder) {
  GMainContext* main = g_main_context_default();
  ASSERT_TRUE(g_main_context_acquire(main));
  std::vector<std::string> ran;
  const auto main_id = std::this_thread::get_id();
  shell::linux_backend::post_to_main_thread([&] { ran.push_back("desde el hilo principal"); });
  EXPECT_TRUE(ran.empty());
  std::thread([&] {
    shell::linux_backend::post_to_main_thread(
        [&] { ran.push_back(std::this_thread::get_id() == main_id ? "desde otro hilo" : "en otro hilo"); });
  }).join();
  EXPECT_TRUE(ran.empty());
  while (ran.size() < 2) g_main_context_iteration(main, TRUE);
  EXPECT_EQ(ran, (std::vector<std::string>{"desde el hilo principal", "desde otro hilo"}));
  g_main_context_release(main);
}

}  // namespace
