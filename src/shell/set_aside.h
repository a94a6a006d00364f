#pragma once
// A file of the program's own that cannot be read (a crash mid-write, a bad
// disk) is never deleted and never left in the way: it is moved aside, beside
// itself with the suffix ".corrupt-<UTC time>", and a fresh one is made in its
// place. One line on stderr names both.
#include <chrono>
#include <filesystem>
#include <string_view>

#include "shell/platform.h"

namespace veltrana::shell {

// Whether the start of a file (`head`, its first bytes, all of them for a
// short file) can be an SQLite database: an empty file (SQLite makes it a
// new database) or one that begins with SQLite's header "SQLite format 3\0".
bool may_be_sqlite(std::string_view head);

// Moves `file` to "<file>.corrupt-YYYYMMDDTHHMMSSZ" (with "-2", "-3", ...
// when that name is taken), and its companions `file` + each of
// `companions` (such as "-journal") to the same name with theirs. Gives the
// new path of `file`.
Result<std::filesystem::path> set_aside(const std::filesystem::path& file,
                                        std::chrono::system_clock::time_point now = std::chrono::system_clock::now(),
                                        std::initializer_list<std::string_view> companions = {});

// The cookie database `file` before the web engine opens it: when it exists
// and is no SQLite database, it is set aside with its journal and WAL files,
// and the line "[ventana] la base de cookies <file> está dañada; se guardó
// como <new> y se empieza una nueva" is written. Gives whether it was.
bool set_aside_corrupt_cookie_db(const std::filesystem::path& file);

}  // namespace veltrana::shell
