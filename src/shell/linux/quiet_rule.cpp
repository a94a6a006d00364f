/*
 * Decides do-not-disturb from gathered signals, names desktops from server and session strings by
 * case-insensitive matching, and reads LXQt's flag from its config text.
 */
#include "shell/linux/quiet_rule.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace veltrana::shell::linux_backend {
namespace {

// tolower gets the byte as unsigned char, since a negative char is not a valid argument.
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Only spaces, tabs and carriage returns are trimmed; the carriage return covers CRLF line ends.
std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// One desktop's name, as servers and sessions spell it.
std::optional<QuietDesktop> desktop_named(std::string_view word) {
  const std::string w = lower(trim(word));
  if (w.find("xfce") != std::string::npos) return QuietDesktop::Xfce;
  if (w.find("cinnamon") != std::string::npos) return QuietDesktop::Cinnamon;
  // "mate" must be the whole word, since a substring match would also take names like "Ultimate".
  if (w == "mate") return QuietDesktop::Mate;
  if (w.find("lxqt") != std::string::npos) return QuietDesktop::Lxqt;
  return std::nullopt;
}

}  // namespace

bool is_quiet(const QuietSignals& s) {
  // A known Inhibited value overrides every desktop setting, whether true or false.
  if (s.inhibited) return *s.inhibited;
  switch (s.desktop) {
    case QuietDesktop::Xfce:
      return s.xfce_do_not_disturb;
    case QuietDesktop::Cinnamon:
      return !s.cinnamon_display_notifications;
    case QuietDesktop::Mate:
      return s.mate_do_not_disturb;
    case QuietDesktop::Lxqt:
      return s.lxqt_do_not_disturb;
    case QuietDesktop::Other:
      break;
  }
  // Other falls back to GNOME: quiet when show-banners is off.
  return !s.gnome_show_banners;
}

QuietDesktop desktop_of_server(std::string_view name, std::string_view vendor) {
  // The vendor first: MATE's server is called "Notification Daemon".
  if (auto d = desktop_named(vendor)) return *d;
  if (auto d = desktop_named(name)) return *d;
  return QuietDesktop::Other;
}

QuietDesktop desktop_of_session(std::string_view current_desktop) {
  // Words are tried left to right and the first known one wins: "ubuntu:GNOME" tries "ubuntu",
  // then "GNOME", and ends as Other; an empty string is Other too.
  while (!current_desktop.empty()) {
    const size_t colon = current_desktop.find(':');
    const std::string_view word = current_desktop.substr(0, colon);
    if (auto d = desktop_named(word)) return *d;
    if (colon == std::string_view::npos) break;
    current_desktop.remove_prefix(colon + 1);
  }
  return QuietDesktop::Other;
}

bool lxqt_do_not_disturb(std::string_view conf) {
  bool in_general = false;
  bool quiet = false;
  while (!conf.empty()) {
    const size_t end = conf.find('\n');
    const std::string_view line = trim(conf.substr(0, end));
    // The last line, with no newline, takes the rest of the text.
    conf.remove_prefix(end == std::string_view::npos ? conf.size() : end + 1);
    if (line.starts_with('[')) {
      // Section names are compared exactly, so only keys under "[General]" count, not "[general]".
      in_general = line == "[General]";
      continue;
    }
    const size_t eq = line.find('=');
    if (!in_general || eq == std::string_view::npos || trim(line.substr(0, eq)) != "doNotDisturb") continue;
    // The key must match exactly, but the value is lowered, so "True" counts as quiet.
    quiet = lower(trim(line.substr(eq + 1))) == "true";  // the last one read wins, as in Qt
  }
  return quiet;
}

}  // namespace veltrana::shell::linux_backend
