#pragma once
// The name a download is saved under in the download folder.
#include <functional>
#include <string>
#include <string_view>

namespace veltrana::shell {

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

}  // namespace veltrana::shell
