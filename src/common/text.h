#pragma once
// Unicode white space (the White_Space property) over UTF-8 text.
#include <string_view>
#include <utility>

namespace veltrana::common {

constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point at s[i] and its length in bytes; length 0 for an invalid
// sequence.
constexpr std::pair<char32_t, std::size_t> decode_utf8_at(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return {0, 0};
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xC0) != 0x80) return {0, 0};
    c = (c << 6) | (cb & 0x3F);
  }
  return {c, len};
}

constexpr std::string_view trim_white_space(std::string_view s) {
  while (!s.empty()) {
    auto [c, len] = decode_utf8_at(s, 0);
    if (len == 0 || !is_white_space(c)) break;
    s.remove_prefix(len);
  }
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    auto [c, len] = decode_utf8_at(s, start);
    if (len != s.size() - start || !is_white_space(c)) break;
    s.remove_suffix(len);
  }
  return s;
}

// True when every character is white space (the empty text included).
constexpr bool is_blank(std::string_view s) { return trim_white_space(s).empty(); }

}  // namespace veltrana::common
