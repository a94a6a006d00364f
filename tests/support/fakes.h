#pragma once
// Fakes of the shell's interfaces that several unit tests share.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/platform.h"

namespace veltrana::fakes {

// Takes every notification and keeps it.
struct RecordingNotifier final : shell::Notifier {
  shell::Status show(const shell::Notification& n) override {
    std::lock_guard lock(mutex);
    shown.push_back(n);
    return {};
  }
  std::mutex mutex;
  std::vector<shell::Notification> shown;
};

// A window that records the requests it gets, by name. `fail` makes every
// request fail, `hide_fails` only hiding (as on a desktop that cannot hide).
struct RecordingWindow final : shell::Window {
  explicit RecordingWindow(std::string label = "main") : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  // Each call also changes the state the window reports, as a desktop would.
  bool restore() override {
    is_minimized = false;
    return record("restore");
  }
  bool show() override {
    is_visible = true;
    return record("show");
  }
  bool focus() override { return record("focus"); }
  bool hide() override {
    if (!hide_fails) is_visible = false;
    return record("hide") && !hide_fails;
  }
  bool minimize() override {
    is_minimized = true;
    return record("minimize");
  }
  bool visible() const override { return is_visible; }
  bool minimized() const override { return is_minimized; }
  bool record(const char* what) {
    calls.push_back(what);
    return !fail;
  }
  std::string label_;
  std::vector<std::string> calls;
  bool fail = false;
  bool hide_fails = false;
  bool is_visible = true;
  bool is_minimized = false;
};

}  // namespace veltrana::fakes
