#include "nav/downloads.h"

#include <cstdint>

#include "notify/notification.h"

namespace veltrana::nav {

DownloadNotice download_notice(const shell::DownloadFinished& finished) {
  if (!finished.success) return {std::string(kDownloadFailedTitle), std::string(kDownloadFailedText)};
  if (finished.final_path) {
    if (auto name = last_component(*finished.final_path))
      return {std::string(kDownloadDoneTitle), "Guardamos «" + lossy_utf8(*name) + "» en tu carpeta de descargas."};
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

}  // namespace veltrana::nav
