#pragma once
// The five desktop commands that the live page calls through the bridge:
// desktop_info, desktop_set_device, desktop_clear_device, desktop_play_sound
// and desktop_set_autostart. Each runs as a task on the runtime's workers;
// errors are one Spanish sentence for the page and are not logged.
#include <asio/awaitable.hpp>

#include <memory>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "poller/poller.h"
#include "shell/app.h"
#include "shell/bridge.h"
#include "sound/sound_player.h"

namespace veltrana::commands {

// The program's parts that the commands use. The player's slot is filled once
// the desktop's audio exists, before any page runs; both outlive the table.
struct Parts {
  poller::Poller& poller;
  const std::shared_ptr<sound::SoundPlayer>& sound;
};

// The commands' names, in the table's order.
inline constexpr std::array<std::string_view, 5> kCommandNames = {
    "desktop_info", "desktop_set_device", "desktop_clear_device", "desktop_play_sound", "desktop_set_autostart"};

inline constexpr std::string_view kOriginMismatch = "El servidor no coincide con la página abierta";
inline constexpr std::string_view kAutostartUnavailable = "El inicio automático no está disponible en esta computadora";
inline constexpr std::string_view kAutostartFailed = "No se pudo cambiar el inicio automático: ";

// The origin of the page currently open in the calling web view ("null" for
// an opaque one), or nothing when its URL cannot be had or read. Waits for the
// main thread without holding a worker: await it with no lock held.
asio::awaitable<std::optional<std::string>> page_origin(shell::CallingWebView& view);

// {"version", "os", "autostart", "has_device"}, in that order. Never fails.
asio::awaitable<shell::Result<shell::Json>> desktop_info(const shell::App& app, const poller::Poller& poller,
                                                         shell::CallingWebView& view);

// Checks the values, then the calling page's origin, then links the poller
// (device.json saved and polling restarted as one step).
// Every failure leaves file and poller as they were. Resolves with null.
asio::awaitable<shell::Result<shell::Json>> desktop_set_device(const shell::App& app, poller::Poller& poller,
                                                               shell::CallingWebView& view, std::string base,
                                                               std::string device, std::string secret);

// Stops the poller, forgets the credentials and deletes device.json.
shell::Result<shell::Json> desktop_clear_device(const shell::App& app, poller::Poller& poller);

// Queues one sound of the catalogue for the audio thread of `player` (null:
// the program has none).
shell::Result<shell::Json> desktop_play_sound(const shell::App& app, sound::SoundPlayer* player, std::string_view file);

// Turns start at login on or off; resolves with {"autostart": <state>}.
shell::Result<shell::Json> desktop_set_autostart(const shell::App& app, bool enabled);

// The command table registered with the shell: names, argument types and
// the functions above with `parts`.
shell::CommandTable command_table(Parts parts);

}  // namespace veltrana::commands
