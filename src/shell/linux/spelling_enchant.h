#pragma once
// The web engine's spelling checker, in the user's languages (see
// shell/spelling.h) among the dictionaries that enchant, the engine's
// checker library, finds.
#include <webkit2/webkit2.h>

namespace veltrana::shell::linux_backend {

// Turns the checker on for the pages of `context` once the main loop is
// idle (at once for a context made later); leaves it off when no dictionary
// fits. Main thread.
void turn_on_spelling(WebKitWebContext* context);

}  // namespace veltrana::shell::linux_backend
