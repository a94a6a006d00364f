/*
 * Implements the five bridge commands and builds the table that maps each name and its argument
 * types to a handler. Each handler turns the JSON arguments into typed values and returns an
 * awaitable. Disk work (the autostart file, device.json) goes through app.runtime().blocking. The
 * two device commands first await the calling page's origin and compare it with the credentials'
 * base, and do this before touching the poller.
 */
#include "commands/desktop_commands.h"

#include "device/creds.h"
#include "poller/poller.h"
#include "shell/config.h"
#include "shell/system.h"
#include "shell/url.h"
#include "sound/sound_player.h"

namespace veltrana::commands {

using shell::Json;

// Chains the view's URL and its parse, and either failing gives nothing. Callers treat an unknown
// origin as a mismatch.
asio::awaitable<std::optional<std::string>> page_origin(shell::CallingWebView& view) {
  auto url = co_await view.current_url();
  if (!url) co_return std::nullopt;
  auto parsed = shell::parse_url(*url);
  if (!parsed) co_return std::nullopt;
  co_return parsed->origin();
}

asio::awaitable<shell::Result<Json>> desktop_info(const shell::App& app, const poller::Poller& poller,
                                                  shell::CallingWebView& view) {
  // The page's origin first: the main thread is never waited for under the
  // poller's lock.
  const auto origin = co_await page_origin(view);
  const std::optional<device::Creds> creds = poller.creds();
  const bool has_device = creds && origin && *origin == creds->base;

  // The start-at-login entry is a file: read off the workers.
  bool autostart = false;
  // With no autostart facility the value stays false, and a failed query also reads as false
  // through value_or.
  if (auto facility = app.services().autostart)
    autostart = co_await app.runtime().blocking([&facility] { return facility->query().value_or(false); });

  co_return Json{{"version", app.config().identity.version},
                 {"os", shell::sys::os_name()},
                 {"autostart", autostart},
                 {"has_device", has_device}};
}

asio::awaitable<shell::Result<Json>> desktop_set_device(const shell::App& app, poller::Poller& poller,
                                                        shell::CallingWebView& view, std::string base,
                                                        std::string device, std::string secret) {
  // Validation comes before the origin check, so creds->base is the configured service origin,
  // already trimmed of white space and trailing slashes. Format errors are reported ahead of a
  // mismatch.
  auto creds = device::validate_creds(app.config(), base, device, secret);
  if (!creds) co_return std::unexpected(creds.error());

  const auto origin = co_await page_origin(view);
  if (!origin || *origin != creds->base) co_return std::unexpected(std::string(kOriginMismatch));

  // Saving device.json syncs it to the disk: on the blocking pool, so that
  // the polling task on the workers goes on meanwhile.
  auto linked = co_await app.runtime().blocking([&] { return poller.link(app, std::move(*creds)); });
  if (!linked) co_return std::unexpected(linked.error());
  co_return Json(nullptr);
}

shell::Result<Json> desktop_clear_device(const shell::App& app, poller::Poller& poller) {
  poller.unlink(app);
  return Json(nullptr);
}

shell::Result<Json> desktop_play_sound(const shell::App& app, sound::SoundPlayer* player, std::string_view file) {
  if (auto played = sound::play_sound(player, app, file); !played) return std::unexpected(played.error());
  return Json(nullptr);
}

shell::Result<Json> desktop_set_autostart(const shell::App& app, bool enabled) {
  auto facility = app.services().autostart;
  if (!facility) return std::unexpected(std::string(kAutostartUnavailable));
  auto changed = enabled ? facility->enable() : facility->disable();
  // The message is the fixed prefix followed by the facility's own error text.
  if (!changed) return std::unexpected(std::string(kAutostartFailed) + changed.error());
  // Reports the state read back after the change, falling back to the requested value when the
  // query fails.
  const bool state = facility->query().value_or(enabled);
  return Json{{"autostart", state}};
}

namespace {

using Reply = asio::awaitable<shell::Result<Json>>;

// nlohmann's at and get throw if the member is missing or not a string, so this relies on the
// argument types declared in the table.
std::string text(const Json& args, const char* name) { return args.at(name).get<std::string>(); }

// Coroutines of their own rather than capturing lambdas: a coroutine lambda's
// captures live in the closure, which need not outlive the call.
// Both write to the disk: on the blocking pool.
Reply clear_device_task(const shell::App& app, poller::Poller& poller) {
  co_return co_await app.runtime().blocking([&] { return desktop_clear_device(app, poller); });
}
Reply set_autostart_task(const shell::App& app, bool enabled) {
  co_return co_await app.runtime().blocking([&] { return desktop_set_autostart(app, enabled); });
}
// file is taken by value so the string lives in the coroutine frame. The sound is queued directly
// on the task, not on the blocking pool.
Reply play_sound_task(const shell::App& app, sound::SoundPlayer* player, std::string file) {
  co_return desktop_play_sound(app, player, file);
}

}  // namespace

// Entries follow kCommandNames' order. Each lambda copies Parts, which holds only references, so
// the poller and the player slot must outlive the table.
shell::CommandTable command_table(Parts parts) {
  using shell::ArgType;
  return {
      {"desktop_info",
       {},
       [parts](const shell::App& app, const Json&, shell::CallingWebView& view) {
         return desktop_info(app, parts.poller, view);
       }},
      {"desktop_set_device",
       {{"base", ArgType::String}, {"device", ArgType::String}, {"secret", ArgType::String}},
       [parts](const shell::App& app, const Json& args, shell::CallingWebView& view) {
         return desktop_set_device(app, parts.poller, view, text(args, "base"), text(args, "device"),
                                   text(args, "secret"));
       }},
      {"desktop_clear_device",
       {},
       [parts](const shell::App& app, const Json&, shell::CallingWebView&) {
         return clear_device_task(app, parts.poller);
       }},
      {"desktop_play_sound",
       {{"file", ArgType::String}},
       [parts](const shell::App& app, const Json& args, shell::CallingWebView&) {
         // The shared_ptr is read through the reference at call time, so a player placed in the
         // slot after the table was built is still seen.
         return play_sound_task(app, parts.sound.get(), text(args, "file"));
       }},
      {"desktop_set_autostart",
       {{"enabled", ArgType::Boolean}},
       [](const shell::App& app, const Json& args, shell::CallingWebView&) {
         return set_autostart_task(app, args.at("enabled").get<bool>());
       }},
  };
}

}  // namespace veltrana::commands
