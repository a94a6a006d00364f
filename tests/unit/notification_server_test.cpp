// Which notification servers learn of a click through the "default" action.
#include "shell/notification_server.h"

#include <gtest/gtest.h>

#include <ostream>

namespace veltrana::shell {
namespace {

struct Row {
  NotificationServer server;
  bool default_action;
};

std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << r.server.name << " " << r.server.vendor << " " << r.server.version;
}

class DefaultAction : public testing::TestWithParam<Row> {};

TEST_P(DefaultAction, ByServer) { EXPECT_EQ(click_needs_default_action(GetParam().server), GetParam().default_action); }

INSTANTIATE_TEST_SUITE_P(Table, DefaultAction,
                         testing::Values(
                             // GNOME Shell activates the program itself for a
                             // notification without it, whatever its version.
                             Row{{"gnome-shell", "GNOME", "43.9"}, false}, Row{{"gnome-shell", "GNOME", "47.2"}, false},
                             // Plasma sends a token first; the others tell a
                             // click only through the action.
                             Row{{"Plasma", "KDE", "2.0"}, true}, Row{{"dunst", "knopwob", "1.9.0"}, true},
                             Row{{"Xfce Notify Daemon", "Xfce", "0.8.2"}, true},
                             Row{{"notify-recorder", "tests", "1.0"}, true},
                             // A name that only resembles GNOME's, and a
                             // server that did not answer.
                             Row{{"gnome-shell-extension", "someone", "1"}, true}, Row{{"", "", ""}, true}));

}  // namespace
}  // namespace veltrana::shell
