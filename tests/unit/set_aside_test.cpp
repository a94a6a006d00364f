// Files that cannot be read are moved aside beside themselves, never deleted.
#include "shell/set_aside.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "stderr_capture.h"
#include "temp_dir.h"

namespace veltrana::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Writes through a temporary binary stream that creates or truncates the file and closes it at the
// end of the statement, so the bytes are on disk before the next call.
void write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The length argument keeps the trailing NUL, which the plain literal constructor would drop,
// giving the full 16-byte header that a SQLite database starts with.
const std::string kHeader("SQLite format 3\0", 16);

// Only an empty file or one that begins with all 16 header bytes passes; the right text without
// its NUL, another version digit, or 16 zero bytes all fail.
TEST(MayBeSqlite, OnlyEmptyOrSqlitesHeader) {
  EXPECT_TRUE(may_be_sqlite(""));
  EXPECT_TRUE(may_be_sqlite(kHeader));
  EXPECT_FALSE(may_be_sqlite("SQLite format 3"));  // cut short, or without its NUL
  EXPECT_FALSE(may_be_sqlite(std::string("SQLite format 4\0", 16)));
  EXPECT_FALSE(may_be_sqlite("garbage garbage garbage"));
  EXPECT_FALSE(may_be_sqlite(std::string(16, '\0')));
}

TEST(SetAside, KeepsTheFileBesideItselfWithTheTimeAndNeverOverwrites) {
  TempDir dir("set-aside");
  const fs::path file = dir.path() / "window-state.json";
  // A fixed UTC instant keeps the name predictable; the suffix is that instant as year, month,
  // day, 'T', hour, minute, second and 'Z'.
  const auto at = sys_days{2026y / March / 2} + 9h + 5min + 7s;
  write(file, "first");
  auto first = set_aside(file, at);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->filename(), "window-state.json.corrupt-20260302T090507Z");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(read(*first), "first");
  write(file, "second");
  // The same instant again makes the names collide, so "-2" is added instead of overwriting the
  // first copy, which the next lines read back unchanged.
  auto second = set_aside(file, at);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->filename(), "window-state.json.corrupt-20260302T090507Z-2");
  EXPECT_EQ(read(*first), "first");
  EXPECT_EQ(read(*second), "second");
  // A path that does not exist gives an error result rather than a new name.
  EXPECT_FALSE(set_aside(dir.path() / "missing", at));
}

TEST(CookieDb, AGarbageDatabaseGoesAsideWithItsJournalAndOneLineNamesIt) {
  TempDir dir("cookies");
  const fs::path db = dir.path() / "cookies.sqlite";
  write(db, "this is not a database at all");
  write(dir.path() / "cookies.sqlite-journal", "journal");
  StderrCapture err;
  // The journal beside the database is moved under the same timestamped stem, so both new names
  // start with "cookies.sqlite.corrupt-" and the loop finds exactly two entries.
  EXPECT_TRUE(set_aside_corrupt_cookie_db(db));
  // Waits until one line has been captured before taking the text.
  ASSERT_TRUE(err.wait_lines(1));
  const std::string said = err.text();
  EXPECT_FALSE(fs::exists(db));
  EXPECT_FALSE(fs::exists(dir.path() / "cookies.sqlite-journal"));
  int aside = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    ASSERT_TRUE(name.starts_with("cookies.sqlite.corrupt-")) << name;
    if (name.ends_with("-journal")) {
      EXPECT_EQ(read(e.path()), "journal");
    } else {
      EXPECT_EQ(read(e.path()), "this is not a database at all");
      EXPECT_EQ(said, "[ventana] la base de cookies " + db.string() + " está dañada; se guardó como " +
                          e.path().string() + " y se empieza una nueva\n");
    }
    ++aside;
  }
  EXPECT_EQ(aside, 2);
}

// A missing, empty or header-valid database stays in place, the call returns false, and nothing is
// written to stderr.
TEST(CookieDb, AGoodEmptyOrMissingDatabaseStays) {
  TempDir dir("cookies");
  const fs::path db = dir.path() / "cookies.sqlite";
  StderrCapture err;
  EXPECT_FALSE(set_aside_corrupt_cookie_db(db));
  write(db, "");
  EXPECT_FALSE(set_aside_corrupt_cookie_db(db));
  write(db, kHeader + "rest of the database");
  EXPECT_FALSE(set_aside_corrupt_cookie_db(db));
  EXPECT_EQ(read(db), kHeader + "rest of the database");
  EXPECT_EQ(err.text(), "");
}

}  // namespace
}  // namespace veltrana::shell
