// A page whose web process ended by itself: when it comes back, where, and
// when it stops at the start-up page.
#include "shell/page_crash.h"

#include <gtest/gtest.h>

namespace veltrana::shell {
namespace {

using enum CrashStep;
using Clock = CrashRun::Clock;
using std::chrono::seconds;

constexpr std::string_view kOrigin = "https://localhost:47443";
constexpr std::string_view kStart = "veltrana://app/index.html";

TEST(CrashRun, ComesBackAtOnceWhenShownAndOnShowWhenHidden) {
  CrashRun run;
  const Clock::time_point t0{};
  EXPECT_EQ(run.crashed(t0, true), Reload);
  EXPECT_EQ(run.crashed(t0 + seconds(70), false), ReloadWhenShown);  // the first is out of the span
}

TEST(CrashRun, TheThirdWithinAMinuteStopsHiddenOrShown) {
  for (bool shown : {true, false}) {
    CrashRun run;
    const Clock::time_point t0{};
    EXPECT_NE(run.crashed(t0, shown), Stop);
    EXPECT_NE(run.crashed(t0 + seconds(30), shown), Stop);
    EXPECT_EQ(run.crashed(t0 + seconds(59), shown), Stop) << shown;
    // The user's retry starts a run of its own.
    EXPECT_NE(run.crashed(t0 + seconds(61), shown), Stop);
    EXPECT_NE(run.crashed(t0 + seconds(62), shown), Stop);
    EXPECT_EQ(run.crashed(t0 + seconds(63), shown), Stop);
  }
}

TEST(CrashRun, CrashesSpreadOverMoreThanAMinuteNeverStop) {
  CrashRun run;
  const Clock::time_point t0{};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(run.crashed(t0 + seconds(30 * i), true), Reload);
  CrashRun edge;
  EXPECT_EQ(edge.crashed(t0, true), Reload);
  EXPECT_EQ(edge.crashed(t0 + seconds(1), true), Reload);
  EXPECT_EQ(edge.crashed(t0 + seconds(60), true), Reload);  // the first has just left the span
}

TEST(CrashReturn, TheSameDocumentUnlessItAnsweredAForm) {
  const std::string page = std::string(kOrigin) + "/panel?x=1#y";
  EXPECT_EQ(crash_return(page, false, kOrigin).url, page);
  EXPECT_TRUE(crash_return(page, false, kOrigin).reload);
  EXPECT_EQ(crash_return(page, true, kOrigin).url, std::string(kOrigin) + "/");
  EXPECT_FALSE(crash_return(page, true, kOrigin).reload);
  EXPECT_EQ(crash_return("", false, kOrigin).url, std::string(kOrigin) + "/");
  // The start-up page itself is loaded again as it was.
  const std::string start = std::string(kStart) + "?vuelta=2";
  EXPECT_EQ(crash_return(start, false, kOrigin).url, start);
}

TEST(StoppedPage, NamesThePageToReopenOnlyWhenItIsTheServicesAndNoFormsAnswer) {
  const std::string start(kStart);
  EXPECT_EQ(stopped_page_url(kStart, std::string(kOrigin) + "/panel/ñ?a=1&b=2", false, kOrigin),
            start + "?caida=1&abrir=%2Fpanel%2F%C3%B1%3Fa%3D1%26b%3D2");
  EXPECT_EQ(stopped_page_url(kStart, std::string(kOrigin) + "/pagar", true, kOrigin), start + "?caida=1");
  EXPECT_EQ(stopped_page_url(kStart, start + "?vuelta=1", false, kOrigin), start + "?caida=1");
  EXPECT_EQ(stopped_page_url(kStart, "https://localhost:474430/x", false, kOrigin), start + "?caida=1");
  EXPECT_EQ(stopped_page_url(kStart, "", false, kOrigin), start + "?caida=1");
}

}  // namespace
}  // namespace veltrana::shell
