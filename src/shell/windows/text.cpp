/*
 * Converts text between UTF-8 and UTF-16 with the two-pass Win32 calls: the first call returns the
 * needed length, and the second fills a buffer of exactly that size. It also turns a Windows error
 * code into the system's own message, trimmed and in UTF-8.
 */
#include "shell/windows/text.h"

#include <climits>

namespace veltrana::shell::windows {

std::wstring to_utf16(std::string_view text) {
  if (text.empty()) return {};
  // The Win32 converters take an int length, so input longer than INT_MAX gives an empty string
  // rather than a truncated one.
  if (text.size() > INT_MAX) return {};
  int size = static_cast<int>(text.size());
  int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), n);
  return out;
}

std::string to_utf8(std::wstring_view text) {
  if (text.empty()) return {};
  if (text.size() > INT_MAX) return {};
  int size = static_cast<int>(text.size());
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

std::string system_text(DWORD error) {
  wchar_t* buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
  // buffer, which is why buffer's address is passed, cast.
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (n == 0 || !buffer) return "error de Windows " + std::to_string(error);
  std::wstring_view text(buffer, n);
  // Trims from the end only, so a message ending in ".\r\n" loses all three characters.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.'))
    text.remove_suffix(1);
  std::string out = to_utf8(text);
  ::LocalFree(buffer);
  return out;
}

}  // namespace veltrana::shell::windows
