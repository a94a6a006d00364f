#pragma once
// Services of the operating system that the logic uses directly: a durable,
// private file replacement, the program's own path and modules, random bytes,
// one line on standard error and thread names. Each platform's backend
// implements them (src/shell/linux/system_posix.cpp,
// src/shell/windows/system_win32.cpp).
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/platform.h"

namespace veltrana::shell::sys {

// Creates `dir` and every missing ancestor, readable only by this user (mode
// 0700 on Linux; on Windows the folder inherits the user-private access list
// of the roaming application-data folder). An existing directory is fine.
// Errors: the system's own text.
Status make_private_dirs(const std::filesystem::path& dir);

// Replaces `target` by a file holding exactly `bytes`, readable only by this
// user: the bytes go to `temp` (created or emptied), reach stable storage,
// and `temp` is renamed over `target`, so that a reader sees either the old
// file or the whole new one. On failure `target` is left as it was; the
// error is the system's own text.
Status replace_file_durably(const std::filesystem::path& target, const std::filesystem::path& temp,
                            std::string_view bytes);

// The whole file, or nothing when it cannot be opened or read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Opens a file for reading in binary mode, as std::fopen does (errno tells
// why when it gives null), whatever characters its path holds.
std::FILE* open_for_reading(const std::filesystem::path& path);

// The running executable's own path, or nothing when the system cannot tell.
std::optional<std::filesystem::path> executable_path();

// The address of `symbol` in one of the program's own modules, named without
// its directory and suffix ("veltrana-http"): <prefix>/lib/veltrana/<name>.so
// on Linux, <name>.dll beside the program on Windows. Parts that bring large
// libraries with them live in such modules, so that those libraries load on
// first use instead of at start-up. The module is loaded once and stays.
// Errors: the system's own text, with the module's path.
Result<void*> program_module_symbol(std::string_view module, const char* symbol);

// Fills `out` from the system's cryptographic random source. Without one the
// program cannot keep its bridge safe: it says so and ends.
void random_bytes(std::span<std::byte> out);

// Writes `text` and a line feed to standard error in one write, so that
// lines from several threads do not mix.
void log_line(std::string_view text);

// The operating system's family, in lower case: "linux", "windows".
std::string_view os_name();

// Names the calling thread for debuggers and process lists (best effort).
void name_this_thread(std::string_view name);

}  // namespace veltrana::shell::sys
