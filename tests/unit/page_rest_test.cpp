// When a hidden page may sleep, and where it wakes.
#include "shell/page_rest.h"

#include <gtest/gtest.h>

#include <ostream>

namespace veltrana::shell {
namespace {

using enum SleepVerdict;

struct Row {
  const char* what;
  PageNow page;
  SleepVerdict verdict;
};

std::ostream& operator<<(std::ostream& os, const Row& r) { return os << r.what; }

class MaySleep : public testing::TestWithParam<Row> {};

TEST_P(MaySleep, OnlyWhenNothingIsLost) { EXPECT_EQ(may_sleep(GetParam().page), GetParam().verdict); }

INSTANTIATE_TEST_SUITE_P(
    Table, MaySleep,
    testing::Values(Row{"clean hidden page", {.hidden = true}, Sleep},
                    // Each thing that would be lost keeps it awake, and it is asked again later.
                    Row{"typed in a form", {.hidden = true, .user_input = true}, NotYet},
                    Row{"audible media", {.hidden = true, .audible = true}, NotYet},
                    Row{"camera, microphone or screen captured", {.hidden = true, .capturing = true}, NotYet},
                    Row{"a download runs", {.hidden = true, .downloading = true}, NotYet},
                    Row{"a window it opened is open", {.hidden = true, .popups = true}, NotYet},
                    Row{"all of them",
                        {.hidden = true,
                         .user_input = true,
                         .audible = true,
                         .capturing = true,
                         .downloading = true,
                         .popups = true},
                        NotYet},
                    // Shown again, or asleep already: nothing more to ask, whatever it has going.
                    Row{"shown", {.hidden = false}, No},
                    Row{"shown while typing", {.hidden = false, .user_input = true}, No},
                    Row{"asleep already", {.hidden = true, .awake = false}, No}));

TEST(WakeUrl, WhereItWas) {
  const char* origin = "https://app.veltrana.com.ar";
  EXPECT_EQ(wake_url("https://app.veltrana.com.ar/cuenta/ajustes?pestania=2#x", false, origin),
            "https://app.veltrana.com.ar/cuenta/ajustes?pestania=2#x");
  // A form's answer is never sent again; an unknown address goes home too.
  EXPECT_EQ(wake_url("https://app.veltrana.com.ar/mensajes/enviar", true, origin), "https://app.veltrana.com.ar/");
  EXPECT_EQ(wake_url("", false, origin), "https://app.veltrana.com.ar/");
}

}  // namespace
}  // namespace veltrana::shell
