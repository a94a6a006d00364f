#pragma once
// Sends standard error to a temporary file for the life of the object; the
// test can read it while the program under test writes.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

class StderrCapture {
 public:
  StderrCapture() {
    char tmpl[] = "/tmp/veltrana-stderr-XXXXXX";
    fd_ = ::mkstemp(tmpl);
    path_ = tmpl;
    std::fflush(stderr);
    saved_ = ::dup(2);
    ::dup2(fd_, 2);
  }
  ~StderrCapture() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    ::close(fd_);
    std::filesystem::remove(path_);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  std::string text() const {
    std::ifstream in(path_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Waits (generously) until at least `lines` whole lines were written.
  bool wait_lines(size_t lines = 1) const {
    for (int i = 0; i < 3000; ++i) {
      auto t = text();
      if (static_cast<size_t>(std::count(t.begin(), t.end(), '\n')) >= lines) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  int fd_ = -1, saved_ = -1;
  std::filesystem::path path_;
};
