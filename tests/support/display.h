#pragma once
// A display of the test's own for the tests that need GTK and WebKitGTK:
// Xvfb on the first free display number.
#include <cstdlib>
#include <string>

#include "processes.h"

// Starts Xvfb, points DISPLAY at it and keeps GTK off the accessibility bus.
// The server's process, -1 when it did not start.
inline pid_t start_display() {
  std::string number;
  // -displayfd: Xvfb picks a free number and writes it once it is ready.
  pid_t server = spawn_ready_server({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset"}, number);
  if (server < 0) return -1;
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  return server;
}
