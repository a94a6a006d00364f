#pragma once
// A new, empty directory under the system's temporary folder, on Linux and
// on Windows alike.
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

inline std::filesystem::path make_temp_dir(std::string_view prefix) {
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto dir = base / (std::string(prefix) + "-" + std::to_string(rd()));
    if (std::filesystem::create_directory(dir)) return dir;
  }
  throw std::runtime_error("no temporary directory");
}
