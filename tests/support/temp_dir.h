#pragma once
// A new, empty directory under the system's temporary folder, on Linux and
// on Windows alike: make_temp_dir leaves it to the caller, TempDir removes it
// with everything in it when it goes.
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

inline std::filesystem::path make_temp_dir(std::string_view prefix) {
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto dir = base / (std::string(prefix) + "-" + std::to_string(rd()));
    if (std::filesystem::create_directory(dir)) return dir;
  }
  throw std::runtime_error("no temporary directory");
}

class TempDir {
 public:
  explicit TempDir(std::string_view prefix) : path_(make_temp_dir(prefix)) {}
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};
