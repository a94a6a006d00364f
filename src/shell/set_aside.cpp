#include "shell/set_aside.h"

#include <fstream>
#include <string>
#include <system_error>

#include "shell/system.h"

namespace veltrana::shell {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kSqliteHeader{"SQLite format 3\0", 16};
constexpr std::string_view kSqliteCompanions[] = {"-journal", "-wal", "-shm"};

std::string two(unsigned v) { return (v < 10 ? "0" : "") + std::to_string(v); }

std::string utc_stamp(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{floor<seconds>(now - day)};
  return std::to_string(static_cast<int>(date.year())) + two(static_cast<unsigned>(date.month())) +
         two(static_cast<unsigned>(date.day())) + "T" + two(time.hours().count()) + two(time.minutes().count()) +
         two(static_cast<unsigned>(time.seconds().count())) + "Z";
}

fs::path with_suffix(const fs::path& file, std::string_view suffix) {
  fs::path p = file;
  p += std::string(suffix);
  return p;
}

}  // namespace

bool may_be_sqlite(std::string_view head) { return head.empty() || head.starts_with(kSqliteHeader); }

Result<fs::path> set_aside(const fs::path& file, std::chrono::system_clock::time_point now,
                           std::initializer_list<std::string_view> companions) {
  const std::string base = ".corrupt-" + utc_stamp(now);
  std::string suffix = base;
  std::error_code ec;
  for (int n = 2; fs::exists(with_suffix(file, suffix), ec) || ec; ++n) {
    if (ec) return std::unexpected(ec.message());
    suffix = base + "-" + std::to_string(n);
  }
  const fs::path aside = with_suffix(file, suffix);
  fs::rename(file, aside, ec);
  if (ec) return std::unexpected(ec.message());
  for (std::string_view c : companions) {
    const fs::path companion = with_suffix(file, c);
    if (fs::exists(companion, ec)) fs::rename(companion, with_suffix(aside, c), ec);
  }
  return aside;
}

bool set_aside_corrupt_cookie_db(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;  // none yet: the engine makes it
  std::string head(kSqliteHeader.size(), '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  if (may_be_sqlite(head)) return false;
  in.close();
  auto aside = set_aside(file, std::chrono::system_clock::now(),
                         {kSqliteCompanions[0], kSqliteCompanions[1], kSqliteCompanions[2]});
  if (!aside) {
    sys::log_line("[ventana] la base de cookies " + file.string() +
                  " está dañada y no se pudo apartar: " + aside.error());
    return false;
  }
  sys::log_line("[ventana] la base de cookies " + file.string() + " está dañada; se guardó como " + aside->string() +
                " y se empieza una nueva");
  return true;
}

}  // namespace veltrana::shell
