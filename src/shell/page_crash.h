#pragma once
// A page whose web process ended without the program asking for it (the
// engine crashed, ran out of memory, or was killed): the page comes back by
// itself where it was, at once while its window is shown, else when the
// window is shown next. A page that keeps ending (kCrashLimit times within
// kCrashSpan) is not loaded again and again: its window stops at the start-up
// page, which says so and waits for the user to try again.
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace veltrana::shell {

inline constexpr unsigned kCrashLimit = 3;
inline constexpr std::chrono::seconds kCrashSpan{60};

enum class CrashStep : std::uint8_t {
  Reload,           // bring the page back now
  ReloadWhenShown,  // the window is hidden: bring it back when it is shown
  Stop,             // too many in a row: the start-up page, which asks the user
};

// The crashes of one window's page.
class CrashRun {
 public:
  using Clock = std::chrono::steady_clock;

  // The page's web process ended by itself at `now`, its window shown or not.
  // Stopping starts a new run: the user's retry gets its own crashes.
  CrashStep crashed(Clock::time_point now, bool shown);

 private:
  std::deque<Clock::time_point> recent_;  // within kCrashSpan of the last one
};

// Where a page that crashed comes back: the document it showed, loaded again
// in its place in the history (`reload`), or the service's "/" when that
// document answered a form, which is never sent again, or had no known
// address.
struct CrashReturn {
  std::string url;
  bool reload = false;
};
CrashReturn crash_return(std::string_view shown_url, bool form_answer, std::string_view service_origin);

// The start-up page that a page which kept crashing stops at: `start_url`
// with "?caida=1", and "&abrir=<path>" (percent-encoded) to reopen that page
// of the service when the user tries again.
std::string stopped_page_url(std::string_view start_url, std::string_view shown_url, bool form_answer,
                             std::string_view service_origin);

}  // namespace veltrana::shell
