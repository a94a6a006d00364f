/*
 * Looks up the window labelled main; a missing window makes the call do nothing.
 */
#include "app/main_window.h"

namespace veltrana::app {

void show_main_window(const shell::App& app) {
  shell::Window* window = app.window(kMainLabel);
  if (!window) return;
  (void)window->restore();
  (void)window->show();
  (void)window->focus();
}

}  // namespace veltrana::app
