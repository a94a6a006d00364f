#include "shell/download_name.h"

namespace veltrana::shell {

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
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
    dot = name.size();
  else if (ends_with_tar(name.substr(0, dot)))
    dot -= 4;  // "datos.tar.gz"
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

}  // namespace veltrana::shell
