#include "nav/downloads.h"

#include <cstdint>

#include "notify/notification.h"

namespace veltrana::nav {

DownloadNotice download_notice(const shell::DownloadFinished& finished) {
  if (!finished.success) return {std::string(kDownloadFailedTitle), std::string(kDownloadFailedText)};
  if (finished.final_path) {
    if (auto name = last_component(*finished.final_path))
      return {std::string(kDownloadDoneTitle),
              "Guardamos «" + lossy_utf8(*name) + "» en tu carpeta de descargas."};
  }
  return {std::string(kDownloadDoneTitle), std::string(kDownloadNoNameText)};
}

void on_download_finished(const shell::App& app, const shell::DownloadFinished& finished) {
  DownloadNotice notice = download_notice(finished);
  notify::show_notification(app, std::move(notice.title), std::move(notice.body), false);
}

std::optional<std::string> last_component(std::string_view path) {
  for (;;) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path.empty()) return std::nullopt;
    std::size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last == "..") return std::nullopt;
    if (last != ".") return std::string(last);
    path.remove_suffix(last.size());
    if (path.empty()) return std::nullopt;  // "." alone
  }
}

std::string lossy_utf8(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte (no overlong forms,
    // no surrogates, nothing above U+10FFFF).
    std::size_t len = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    // A maximal valid prefix of a sequence counts as one replacement.
    std::size_t j = i + 1;
    if (len) {
      if (j < n && s[j] >= lo && s[j] <= hi) {
        ++j;
        while (j < i + len && j < n && s[j] >= 0x80 && s[j] <= 0xBF) ++j;
      }
    }
    if (len && j == i + len) {
      out.append(in.substr(i, len));
    } else {
      out.append(kReplacement);
    }
    i = j;
  }
  return out;
}

namespace {

bool ends_with_tar(std::string_view stem) {
  if (stem.size() < 5) return false;  // something before ".tar"
  std::string_view tail = stem.substr(stem.size() - 4);
  return tail[0] == '.' && (tail[1] | 0x20) == 't' && (tail[2] | 0x20) == 'a' && (tail[3] | 0x20) == 'r';
}

}  // namespace

std::string numbered_name(std::string_view name, unsigned n) {
  std::size_t dot = name.rfind('.');
  // No extension: none at all, a leading dot only, or a trailing dot.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) dot = name.size();
  else if (ends_with_tar(name.substr(0, dot))) dot -= 4;  // "datos.tar.gz"
  return std::string(name.substr(0, dot)) + " (" + std::to_string(n) + ")" + std::string(name.substr(dot));
}

std::string safe_file_name(std::string_view suggested) {
  std::size_t slash = suggested.rfind('/');
  if (slash != std::string_view::npos) suggested = suggested.substr(slash + 1);
  // Never a hidden file: leading dots go, and the blanks that could hide one.
  std::size_t start = suggested.find_first_not_of(". \t\n\v\f\r");
  if (start == std::string_view::npos) return "descarga";  // also "", "." and ".."
  return std::string(suggested.substr(start));
}

std::string free_file_name(std::string_view name, const std::function<bool(const std::string&)>& taken) {
  std::string candidate(name);
  for (unsigned n = 1; taken(candidate) && n != 0; ++n) candidate = numbered_name(name, n);
  return candidate;
}

}  // namespace veltrana::nav
