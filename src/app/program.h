#pragma once
// The program's parts that live for the whole run, made by the entry point in
// this order: the poller, idle until the setup step finds stored credentials
// or a page links this computer; then, once the desktop's audio exists, the
// sound player, whose constructor starts the audio thread. The desktop
// commands and the setup step are handed the parts they use.
#include <memory>

#include "app/tray.h"
#include "commands/desktop_commands.h"
#include "poller/poller.h"
#include "sound/sound_player.h"

namespace veltrana::app {

struct Program {
  // Null until the application is built (and for good if it was not).
  std::shared_ptr<sound::SoundPlayer> sound;
  // Delivers alerts with the player `sound` holds at the time.
  poller::Poller poller{poller::PollerDeps::real(sound)};
  // Whether the main window was minimised only for want of a tray.
  TrayPlacement tray;

  commands::Parts command_parts() { return {.poller = poller, .sound = sound}; }
};

}  // namespace veltrana::app
