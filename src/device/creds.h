#pragma once
// Device credentials: the three values that link this computer to the user's
// account, the checks that make them acceptable, and the file device.json
// that keeps them between runs.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace veltrana::device {

// Only validate_creds makes one, so every value has the checked form:
// base is the service origin, device a lower-case version-4 UUID, secret
// 16 to 256 characters of [A-Za-z0-9_-].
struct Creds {
  std::string base;
  std::string device;
  std::string secret;

  bool operator==(const Creds&) const = default;
};

// Checks base (against the configuration's service origin), identifier and
// secret in that order; the first failure gives its message ("Servidor no
// permitido", "Identificador de dispositivo inválido", "Secreto de
// dispositivo inválido").
shell::Result<Creds> validate_creds(const shell::AppConfig& config, std::string_view base, std::string_view device,
                                    std::string_view secret);

// <data directory>/device.json, or the shell's error text. Touches no disk.
shell::Result<std::filesystem::path> creds_path(const shell::App& app);

// Reads device.json once. A file that cannot be read is left alone; one that
// is malformed or holds invalid values is deleted. Never reports an error.
std::optional<Creds> load_creds(const shell::App& app);

// Writes device.json through device.json.tmp (mode 0600), flushed to disk and
// renamed into place; the data directory is created with mode 0700. On
// failure gives the system's own error text and leaves any existing
// device.json as it was.
shell::Status save_creds(const shell::App& app, const Creds& creds);

// Deletes device.json; every failure is ignored.
void remove_creds_file(const shell::App& app);

// Creates `dir` and every missing ancestor with mode 0700 (the application
// data directory holds the device secret); an existing directory is fine.
shell::Status make_private_dirs(const std::filesystem::path& dir);

// The file's contents, as written: pretty-printed, two-space indentation, no
// trailing line feed.
std::string serialize_creds(const Creds& creds);

// Reads the three texts (base, device, secret) of a device.json: an object
// with the three members in any order (others ignored), or an array of exactly
// three texts. Nothing for malformed content: not JSON, a byte-order mark,
// trailing text, a duplicate member, a missing member, a value that is not a
// text.
std::optional<std::array<std::string, 3>> parse_creds_file(std::string_view bytes);

}  // namespace veltrana::device
