#pragma once
// Downloads of the main web view: where a download is saved, and the notice
// shown when it ends.
#include <functional>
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

// "informe.pdf", 2 -> "informe (2).pdf"; "datos.tar.gz", 1 -> "datos (1).tar.gz";
// ".bashrc", 1 -> ".bashrc (1)".
std::string numbered_name(std::string_view name, unsigned n);

// A plain file name for the web view's suggestion: its last component without
// leading dots or blanks (never a hidden file), never empty and never hidden
// behind a separator.
std::string safe_file_name(std::string_view suggested);

// The first of name, "name (1).ext", "name (2).ext", ... that `taken` says is
// free.
std::string free_file_name(std::string_view name, const std::function<bool(const std::string&)>& taken);

}  // namespace veltrana::nav
