/*
 * Keeps each window's width, height, optional x and y and maximised flag in one JSON object keyed
 * by window label. Loading reads one label's entry: a missing file or label gives none and leaves
 * the file alone, while a file that is not a JSON object, or an entry whose fields have the wrong
 * type, is set aside and logged. Saving rebuilds the whole object from the current states, with
 * untracked fields taken from the states read at start-up, and writes it through write_state_file.
 */
#include "shell/linux/window_state.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <system_error>

#include "shell/set_aside.h"
#include "shell/system.h"

namespace veltrana::shell::linux_backend {
namespace fs = std::filesystem;
namespace {

// Written like device.json: a reader sees the old file or the whole new one.
Status write_state_file(const fs::path& file, const std::string& text) {
  // The directory is made first; if that fails its error is returned and nothing is written.
  if (auto dir = sys::make_private_dirs(file.parent_path()); !dir) return dir;
  fs::path tmp = file;
  // The temporary file sits beside the target in the same directory, e.g. window-state.json.tmp.
  tmp += ".tmp";
  return sys::replace_file_durably(file, tmp, text);
}

// A file that is not the state this program writes goes aside, named on
// stderr; the next save makes a new one.
std::nullopt_t set_aside_corrupt(const fs::path& file) {
  if (auto aside = set_aside(file); aside)
    sys::log_line("[ventana] el estado de la ventana en " + file.string() + " está dañado; se guardó como " +
                  aside->string() + " y se empieza uno nuevo");
  else
    sys::log_line("[ventana] el estado de la ventana en " + file.string() +
                  " está dañado y no se pudo apartar: " + aside.error());
  // Returning nullopt lets the loader write `return set_aside_corrupt(file);` from a function that
  // returns an optional.
  return std::nullopt;
}

}  // namespace

std::optional<SavedWindowState> load_window_state(const fs::path& file, const std::string& label) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  // The third argument turns exceptions off: text that is not JSON yields a discarded value rather
  // than throwing.
  auto json = nlohmann::json::parse(in, nullptr, false);
  in.close();
  if (json.is_discarded() || !json.is_object()) return set_aside_corrupt(file);
  // A valid file without this label is not corrupt: none, and the file stays.
  if (!json.contains(label)) return std::nullopt;
  const auto& w = json[label];
  try {
    SavedWindowState s;
    s.width = w.at("width").get<int>();
    s.height = w.at("height").get<int>();
    // A position is read only when both coordinates are present; one alone is ignored.
    if (w.contains("x") && w.contains("y")) {
      s.x = w.at("x").get<int>();
      s.y = w.at("y").get<int>();
    }
    // A missing flag reads as false; a flag that is present but not a boolean throws, and the file
    // is set aside.
    s.maximized = w.value("maximized", false);
    // A size that is out of range gives none without setting the file aside, e.g. a width of 0 or
    // 40000.
    if (s.width <= 0 || s.height <= 0 || s.width > 32767 || s.height > 32767) return std::nullopt;
    return s;
  } catch (const nlohmann::json::exception&) {
    return set_aside_corrupt(file);
  }
}

void save_window_states(const fs::path& file, const std::map<std::string, SavedWindowState, std::less<>>& current,
                        const std::map<std::string, SavedWindowState, std::less<>>& saved_states,
                        WindowStateFlags state_flags) {
  // Only labels in `current` are written, so a label saved earlier but absent from `current` drops
  // out of the file.
  nlohmann::json json = nlohmann::json::object();
  // Each state is copied, so the adjustments below leave `current` untouched.
  for (auto [label, s] : current) {
    // What this run neither restored nor tracked stays as it was saved.
    auto before = saved_states.find(label);
    const SavedWindowState old = before == saved_states.end() ? SavedWindowState{} : before->second;
    if (!state_flags.maximized) s.maximized = old.maximized;
    // Both coordinates are taken from the saved state, and so are left unset when it had none.
    if (!state_flags.position) s.x = old.x, s.y = old.y;
    nlohmann::json w = {{"width", s.width}, {"height", s.height}, {"maximized", s.maximized}};
    if (s.x && s.y) {
      w["x"] = *s.x;
      w["y"] = *s.y;
    }
    json[label] = w;
  }
  // A failed write is only logged; the caller learns nothing of it.
  if (auto saved = write_state_file(file, json.dump(2)); !saved)
    sys::log_line("[ventana] no se pudo guardar el estado de la ventana en " + file.string() + ": " + saved.error());
}

}  // namespace veltrana::shell::linux_backend
