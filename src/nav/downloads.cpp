/*
 * Turns a finished download into a notification title and body, then shows it with no default
 * sound and no player. The saved name is the path's last component made into valid UTF-8.
 */
#include "nav/downloads.h"

#include "common/text.h"
#include "notify/notification.h"

namespace veltrana::nav {

DownloadNotice download_notice(const shell::DownloadFinished& finished) {
  // A failed download gets the failure text whatever its path.
  if (!finished.success) return {std::string(kDownloadFailedTitle), std::string(kDownloadFailedText)};
  if (finished.final_path) {
    // With no usable name, control falls through to the generic body.
    if (auto name = last_component(*finished.final_path))
      return {std::string(kDownloadDoneTitle), "Guardamos «" + lossy_utf8(*name) + "» en tu carpeta de descargas."};
  }
  return {std::string(kDownloadDoneTitle), std::string(kDownloadNoNameText)};
}

void on_download_finished(const shell::App& app, const shell::DownloadFinished& finished) {
  DownloadNotice notice = download_notice(finished);
  notify::show_notification(app, std::move(notice.title), std::move(notice.body), false, nullptr);
}

std::optional<std::string> last_component(std::string_view path) {
  // Trailing slashes and "." components are peeled repeatedly. For example, "/a/b/./" gives
  // "/a/b/.", then "/a/b/", then "b".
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
  // Each ill-formed sequence becomes one U+FFFD covering step.length bytes, always at least 1. So
  // "a\xC3(" gives "a", U+FFFD, "(".
  for (std::size_t i = 0; i < in.size();) {
    const auto step = common::decode_utf8_at(in, i);
    out.append(step.valid ? in.substr(i, step.length) : kReplacement);
    i += step.length;
  }
  return out;
}

}  // namespace veltrana::nav
