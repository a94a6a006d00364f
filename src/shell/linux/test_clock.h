#pragma once
// The test build's hold on the program's clock: a D-Bus object on the
// program's own session-bus connection through which a whole-program test
// lists the timers that wait and moves the clock on, instead of waiting out
// real time. Only a build with tests (VELTRANA_TESTS) has it; elsewhere
// nothing is exported.
#include <gio/gio.h>

#include <memory>
#include <string>

#include "shell/linux/main_clock.h"
#include "shell/task_clock.h"

namespace veltrana::shell::linux_backend {

// Exports `clock` at <app id as a path>/tests/Clock, interface
// tests.Veltrana.Clock:
//   Pending() -> a(sd)   each timer's name and the seconds left
//   Advance(d seconds) -> as   the clock moved on; the timers that fired
// for the rest of the run. Nothing without a connection or in a build
// without tests.
void export_test_clock(GDBusConnection* connection, const std::string& app_id, MainClock& clock);

// In a build with tests, `clock` as the tasks on the runtime's workers wait
// on it (reached on the main thread), so that the test's Advance moves their
// waits on too; elsewhere null: their waits stay real timers.
std::shared_ptr<TaskClock> task_clock_for_tests(MainClock& clock);

}  // namespace veltrana::shell::linux_backend
