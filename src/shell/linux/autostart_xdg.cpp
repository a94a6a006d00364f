// Start at login on Linux: an XDG autostart entry in the user's configuration
// directory, which the session starts at login. Registered as the shell's
// start-at-login facility when the program asks for one and a configuration
// directory and the executable's path can be resolved.
#include "shell/system.h"
#include "shell/linux/autostart_xdg.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <memory>

#include "build_config.h"
#include "shell/linux/backend.h"
#include "shell/linux/gobject.h"

namespace veltrana::shell::linux_backend {
namespace fs = std::filesystem;

namespace {

constexpr const char* kGroup = G_KEY_FILE_DESKTOP_GROUP;
constexpr const char* kEnabledKey = "X-GNOME-Autostart-enabled";
// Shown by the session's list of programs started at login.
const std::string kComment = "Abre " + std::string(build::kProductName) +
                             " al entrar en la sesión, para que los avisos sigan llegando";

// Characters that the desktop-entry format requires quoted.
bool needs_quoting(std::string_view arg) {
  return arg.empty() || arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos;
}

// One argument of Exec back from its parsed form: "%%" is a literal "%";
// any other field code makes the entry not ours.
std::optional<std::string> expand_percent(std::string_view arg) {
  std::string out;
  for (std::size_t i = 0; i < arg.size(); ++i) {
    if (arg[i] != '%') {
      out += arg[i];
      continue;
    }
    if (i + 1 < arg.size() && arg[i + 1] == '%') {
      out += '%';
      ++i;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

std::string desktop_exec(const std::vector<std::string>& command) {
  std::string exec;
  for (const std::string& arg : command) {
    if (!exec.empty()) exec += ' ';
    std::string escaped;
    for (char c : arg) {
      if (c == '%') escaped += '%';  // a literal %, not a field code
      escaped += c;
    }
    if (!needs_quoting(arg)) {
      exec += escaped;
      continue;
    }
    exec += '"';
    for (char c : escaped) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') exec += '\\';
      exec += c;
    }
    exec += '"';
  }
  return exec;
}

XdgAutostart::XdgAutostart(fs::path entry, std::vector<std::string> command, std::string name)
    : entry_(std::move(entry)), command_(std::move(command)), name_(std::move(name)) {}

Status XdgAutostart::enable() {
  const fs::path dir = entry_.parent_path();
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    int err = errno;
    return std::unexpected("no se pudo crear " + dir.string() + ": " + g_strerror(err));
  }
  KeyFilePtr file(g_key_file_new());
  g_key_file_set_string(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
  g_key_file_set_string(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_NAME, name_.c_str());
  g_key_file_set_string(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_COMMENT, kComment.c_str());
  g_key_file_set_string(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, desktop_exec(command_).c_str());
  // The installed launcher's icon, named by the application identifier.
  g_key_file_set_string(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_ICON, build::kAppId);
  g_key_file_set_boolean(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
  g_key_file_set_boolean(file.get(), kGroup, kEnabledKey, TRUE);
  // Saved through a temporary file in the same directory, flushed and renamed
  // over the entry: a reader sees the old entry or the new one, never half.
  ErrorSlot error;
  if (!g_key_file_save_to_file(file.get(), entry_.c_str(), error.out()))
    return std::unexpected("no se pudo escribir " + entry_.string() + ": " + error.message());
  return {};
}

Status XdgAutostart::disable() {
  if (g_remove(entry_.c_str()) != 0) {
    int err = errno;
    if (err == ENOENT) return {};
    return std::unexpected("no se pudo borrar " + entry_.string() + ": " + g_strerror(err));
  }
  return {};
}

Result<bool> XdgAutostart::query() {
  KeyFilePtr file(g_key_file_new());
  ErrorSlot error;
  if (!g_key_file_load_from_file(file.get(), entry_.c_str(), G_KEY_FILE_NONE, error.out())) {
    if (g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT)) return false;
    if (error.get()->domain == G_KEY_FILE_ERROR) return false;  // not a valid entry
    return std::unexpected("no se pudo leer " + entry_.string() + ": " + error.message());
  }
  GCharPtr type(g_key_file_get_string(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TYPE, nullptr));
  if (!type || std::string_view(type.get()) != G_KEY_FILE_DESKTOP_TYPE_APPLICATION) return false;
  // Booleans that are absent or unreadable keep the session's defaults:
  // enabled, not hidden.
  ErrorSlot hidden_error;
  if (g_key_file_get_boolean(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_HIDDEN, hidden_error.out())) return false;
  if (g_key_file_has_key(file.get(), kGroup, kEnabledKey, nullptr)) {
    ErrorSlot enabled_error;
    gboolean enabled = g_key_file_get_boolean(file.get(), kGroup, kEnabledKey, enabled_error.out());
    if (enabled_error || !enabled) return false;
  }
  GCharPtr exec(g_key_file_get_string(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr));
  if (!exec) return false;
  gchar** parsed = nullptr;
  const bool parsed_ok = g_shell_parse_argv(exec.get(), nullptr, &parsed, nullptr);
  StrvPtr argv(parsed);
  if (!parsed_ok) return false;
  std::vector<std::string> command;
  for (gchar** arg = argv.get(); *arg; ++arg) {
    auto expanded = expand_percent(*arg);
    if (!expanded) return false;
    command.push_back(std::move(*expanded));
  }
  return command == command_;
}

std::shared_ptr<AutostartFacility> make_xdg_autostart(const std::optional<std::vector<std::string>>& launch_args) {
  if (!launch_args) return nullptr;  // the program asked for no start-at-login facility
  const char* config_home = g_get_user_config_dir();
  if (!config_home || !*config_home || !fs::path(config_home).is_absolute()) return nullptr;
  auto exe = sys::executable_path();
  if (!exe) return nullptr;
  std::vector<std::string> command{exe->string()};
  command.insert(command.end(), launch_args->begin(), launch_args->end());
  return std::make_shared<XdgAutostart>(fs::path(config_home) / "autostart" / (std::string(build::kAppId) + ".desktop"),
                                        std::move(command), build::kProductName);
}

}  // namespace veltrana::shell::linux_backend
