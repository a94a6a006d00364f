/*
 * Checks, stores and reloads the device credentials in device.json. Loading runs path, read,
 * parse_creds_file, then validate_creds, and content that fails either check is deleted. Saving
 * creates the private data directory, then replaces the file through a temporary sibling.
 */
#include "device/creds.h"

#include <system_error>

#include "common/strict_json.h"
#include "common/text.h"
#include "shell/config.h"
#include "shell/system.h"

namespace veltrana::device {
namespace {

constexpr std::string_view kFileName = "device.json";
constexpr std::string_view kTempName = "device.json.tmp";

// Accepts only 36 characters: hyphens at 8, 13, 18 and 23, lower-case hex elsewhere, '4' at 14 and
// one of 8, 9, a or b at 19. Upper-case hex is refused.
bool valid_device(std::string_view d) {
  if (d.size() != 36) return false;
  for (size_t i = 0; i < d.size(); ++i) {
    char c = d[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return d[14] == '4' && (d[19] == '8' || d[19] == '9' || d[19] == 'a' || d[19] == 'b');
}

bool valid_secret(std::string_view s) {
  // Length bounds are inclusive, so 15 characters fail and 16 pass.
  if (s.size() < 16 || s.size() > 256) return false;
  for (char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

shell::Status make_private_dirs(const std::filesystem::path& dir) { return shell::sys::make_private_dirs(dir); }

shell::Result<Creds> validate_creds(const shell::AppConfig& config, std::string_view base, std::string_view device,
                                    std::string_view secret) {
  std::string_view b = common::trim_white_space(base);
  while (b.ends_with('/')) b.remove_suffix(1);
  if (b != config.service_origin) return std::unexpected("Servidor no permitido");
  if (!valid_device(device)) return std::unexpected("Identificador de dispositivo inválido");
  if (!valid_secret(secret)) return std::unexpected("Secreto de dispositivo inválido");
  // Stores the configured origin, which equals b after the comparison above.
  return Creds{config.service_origin, std::string(device), std::string(secret)};
}

shell::Result<std::filesystem::path> creds_path(const shell::App& app) {
  const auto& data = app.dirs().data;
  if (!data) return std::unexpected(data.error());
  return *data / kFileName;
}

std::string serialize_creds(const Creds& c) {
  // nlohmann's dump of a string yields it quoted and escaped.
  auto quoted = [](const std::string& s) { return nlohmann::json(s).dump(); };
  return "{\n  \"base\": " + quoted(c.base) + ",\n  \"device\": " + quoted(c.device) +
         ",\n  \"secret\": " + quoted(c.secret) + "\n}";
}

std::optional<std::array<std::string, 3>> parse_creds_file(std::string_view bytes) {
  auto json = common::parse_json_strict(bytes);
  if (!json) return std::nullopt;
  std::array<std::string, 3> out;
  // The array form is read positionally: base, device, secret.
  if (json->is_array()) {
    if (json->size() != 3) return std::nullopt;
    for (size_t i = 0; i < 3; ++i) {
      if (!(*json)[i].is_string()) return std::nullopt;
      out[i] = (*json)[i].get<std::string>();
    }
    return out;
  }
  if (!json->is_object()) return std::nullopt;
  static constexpr std::array<const char*, 3> kNames = {"base", "device", "secret"};
  for (size_t i = 0; i < 3; ++i) {
    // Members other than the three are ignored.
    auto it = json->find(kNames[i]);
    if (it == json->end() || !it->is_string()) return std::nullopt;
    out[i] = it->get<std::string>();
  }
  return out;
}

std::optional<Creds> load_creds(const shell::App& app) {
  auto path = creds_path(app);
  if (!path) return std::nullopt;
  auto bytes = shell::sys::read_file(*path);
  if (!bytes) return std::nullopt;

  auto fields = parse_creds_file(*bytes);
  if (fields) {
    // Values from the file pass the same checks as those from the page, so a file whose base no
    // longer matches the configuration is deleted.
    if (auto creds = validate_creds(app.config(), (*fields)[0], (*fields)[1], (*fields)[2])) return *creds;
  }
  // Only reached for unreadable content; a file that cannot be read returned earlier and is kept.
  std::error_code ignored;
  std::filesystem::remove(*path, ignored);
  return std::nullopt;
}

shell::Status save_creds(const shell::App& app, const Creds& creds) {
  auto path = creds_path(app);
  if (!path) return std::unexpected(path.error());
  std::filesystem::path dir = path->parent_path();
  if (auto made = make_private_dirs(dir); !made) return made;

  return shell::sys::replace_file_durably(*path, dir / kTempName, serialize_creds(creds));
}

void remove_creds_file(const shell::App& app) {
  auto path = creds_path(app);
  if (!path) return;
  std::error_code ignored;
  std::filesystem::remove(*path, ignored);
}

}  // namespace veltrana::device
