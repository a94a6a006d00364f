#pragma once
// The GLib main loop in tests: the default main context iterated until a
// condition holds, for a minute at the most.
#include <glib.h>

#include <chrono>

// Iterates the main context until `done`, for a minute at the most.
template <class F>
bool spin_until(F done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, false);
    g_usleep(1000);
  }
  return true;
}
