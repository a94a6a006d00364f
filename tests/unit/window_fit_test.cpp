// The window's first size and place against the work area of its monitor.
#include "shell/window_fit.h"

#include <gtest/gtest.h>

#include <ostream>

namespace veltrana::shell {
namespace {

std::ostream& operator<<(std::ostream& os, const WindowFit& f) {
  return os << f.size.width << "x" << f.size.height << "+" << f.position.x << "+" << f.position.y
            << (f.centred ? " centred" : "");
}

struct Row {
  const char* what;
  WindowFitRequest request;
  WindowFit fit;
};

std::ostream& operator<<(std::ostream& os, const Row& r) { return os << r.what; }

constexpr Size kWanted{1280, 820};
constexpr Size kMinimum{380, 600};
constexpr Size kTitleBar{0, 30};

class FitsTheWorkArea : public testing::TestWithParam<Row> {};

TEST_P(FitsTheWorkArea, SizeAndPosition) { EXPECT_EQ(fit_window(GetParam().request), GetParam().fit); }

INSTANTIATE_TEST_SUITE_P(
    Table, FitsTheWorkArea,
    testing::Values(
        // A 1280x800 laptop with a 44 px panel at the bottom: the frame fits
        // between the top edge and the panel.
        Row{"1280x800, work area 756 high",
            {.work_area = {0, 0, 1280, 756}, .wanted = kWanted, .minimum = kMinimum, .frame = kTitleBar},
            {.size = {1280, 726}, .position = {0, 0}, .centred = true}},
        Row{"1366x768 with a top bar",
            {.work_area = {0, 32, 1366, 736}, .wanted = kWanted, .minimum = kMinimum, .frame = kTitleBar},
            {.size = {1280, 706}, .position = {43, 32}, .centred = true}},
        // Large screens keep the configured size, centred in the work area
        // (a panel on the left moves the centre).
        Row{"1920x1080",
            {.work_area = {0, 0, 1920, 1040}, .wanted = kWanted, .minimum = kMinimum, .frame = kTitleBar},
            {.size = {1280, 820}, .position = {320, 95}, .centred = true}},
        Row{"2560x1440 with a side panel",
            {.work_area = {48, 0, 2512, 1440}, .wanted = kWanted, .minimum = kMinimum, .frame = kTitleBar},
            {.size = {1280, 820}, .position = {664, 295}, .centred = true}},
        Row{"second monitor to the right",
            {.work_area = {1920, 0, 1920, 1080}, .wanted = kWanted, .minimum = kMinimum, .frame = {}},
            {.size = {1280, 820}, .position = {2240, 130}, .centred = true}},
        // A saved size bigger than today's screen shrinks; a small one stays.
        Row{"saved size from a bigger screen",
            {.work_area = {0, 0, 1366, 740}, .wanted = {1900, 1000}, .minimum = kMinimum, .frame = kTitleBar},
            {.size = {1366, 710}, .position = {0, 0}, .centred = true}},
        Row{"saved small size",
            {.work_area = {0, 0, 1920, 1040}, .wanted = {500, 650}, .minimum = kMinimum, .frame = {}},
            {.size = {500, 650}, .position = {710, 195}, .centred = true}},
        // Saved positions: kept when the window fits there, moved in when it
        // sticks out, dropped when it is wholly elsewhere.
        Row{"saved position that fits",
            {.work_area = {0, 0, 1920, 1040},
             .wanted = kWanted,
             .minimum = kMinimum,
             .frame = kTitleBar,
             .saved_position = Point{100, 50}},
            {.size = {1280, 820}, .position = {100, 50}}},
        Row{"saved above the top edge (the title bar hidden)",
            {.work_area = {0, 0, 1280, 756},
             .wanted = {1000, 650},
             .minimum = kMinimum,
             .frame = kTitleBar,
             .saved_position = Point{100, -46}},
            {.size = {1000, 650}, .position = {100, 0}}},
        Row{"saved sticking out right and below",
            {.work_area = {0, 0, 1366, 740},
             .wanted = {800, 600},
             .minimum = kMinimum,
             .frame = kTitleBar,
             .saved_position = Point{1000, 500}},
            {.size = {800, 600}, .position = {566, 110}}},
        Row{"saved on a monitor that is gone",
            {.work_area = {0, 0, 1920, 1040},
             .wanted = kWanted,
             .minimum = kMinimum,
             .frame = kTitleBar,
             .saved_position = Point{3000, 200}},
            {.size = {1280, 820}, .position = {320, 95}, .centred = true}},
        Row{"saved far off to the top left",
            {.work_area = {0, 0, 1280, 756},
             .wanted = {600, 600},
             .minimum = kMinimum,
             .frame = kTitleBar,
             .saved_position = Point{-5000, -5000}},
            {.size = {600, 600}, .position = {340, 63}, .centred = true}},
        // A work area smaller than the minimum: the minimum holds, and the
        // top-left corner (the title bar) stays on screen.
        Row{"minimum bigger than the work area",
            {.work_area = {0, 24, 800, 576}, .wanted = kWanted, .minimum = kMinimum, .frame = kTitleBar},
            {.size = {800, 600}, .position = {0, 24}, .centred = true}},
        Row{"minimum bigger, saved position",
            {.work_area = {0, 0, 340, 500},
             .wanted = kWanted,
             .minimum = kMinimum,
             .frame = kTitleBar,
             .saved_position = Point{20, 20}},
            {.size = {380, 600}, .position = {0, 0}}}));

}  // namespace
}  // namespace veltrana::shell
