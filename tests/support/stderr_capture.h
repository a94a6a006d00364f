#pragma once
// Sends standard error to a temporary file for the life of the object; the
// test can read it while the program under test writes.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "temp_dir.h"

class StderrCapture {
 public:
  StderrCapture() {
    dir_ = make_temp_dir("veltrana-stderr");
    path_ = dir_ / "stderr";
#ifdef _WIN32
    // _dup2 onto descriptor 2 also replaces the process's standard-error
    // handle, which is what the Windows log line writes to.
    fd_ = ::_wopen(path_.c_str(), _O_CREAT | _O_RDWR | _O_BINARY, _S_IREAD | _S_IWRITE);
    std::fflush(stderr);
    saved_ = ::_dup(2);
    ::_dup2(fd_, 2);
#else
    fd_ = ::open(path_.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    std::fflush(stderr);
    saved_ = ::dup(2);
    ::dup2(fd_, 2);
#endif
  }
  ~StderrCapture() {
    std::fflush(stderr);
#ifdef _WIN32
    ::_dup2(saved_, 2);
    ::_close(saved_);
    ::_close(fd_);
#else
    ::dup2(saved_, 2);
    ::close(saved_);
    ::close(fd_);
#endif
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  std::string text() const {
    std::ifstream in(path_, std::ios::binary);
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
  std::filesystem::path dir_, path_;
};
