#pragma once
// Downloads of the main web view: the notice shown when one ends (where it
// is saved is the shell's, shell/download_name.h).
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/platform.h"

namespace veltrana::nav {

inline constexpr std::string_view kDownloadDoneTitle = "Descarga lista";
inline constexpr std::string_view kDownloadFailedTitle = "No se pudo descargar";
inline constexpr std::string_view kDownloadFailedText = "La descarga no terminó. Probá de nuevo en un momento.";
inline constexpr std::string_view kDownloadNoNameText = "El archivo quedó en tu carpeta de descargas.";

struct DownloadNotice {
  std::string title;
  std::string body;
  bool operator==(const DownloadNotice&) const = default;
};

// The notice for a finished download.
DownloadNotice download_notice(const shell::DownloadFinished& finished);

// Shows the notice, silently. Main thread; returns at once.
void on_download_finished(const shell::App& app, const shell::DownloadFinished& finished);

// The last component of a path (trailing separators and "." ignored);
// none for "", "/" or a path that ends in "..".
std::optional<std::string> last_component(std::string_view path);

// Bytes as UTF-8 text: every ill-formed sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace veltrana::nav
