#pragma once
// Reading UTF-8 strictly, and Unicode white space (the White_Space property)
// over UTF-8 text.
#include <string_view>
#include <cstddef>

namespace veltrana::common {

constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// One step of reading UTF-8 at s[i] by Unicode's rules for well-formed text:
// no overlong form, no surrogate, nothing above U+10FFFF. For an ill-formed
// sequence `valid` is false and `length` is that of its longest valid start
// (at least 1): the bytes that one U+FFFD stands for.
struct Utf8Step {
  char32_t code_point = 0;
  std::size_t length = 0;
  bool valid = false;
};

constexpr Utf8Step decode_utf8_at(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = byte(i);
  if (b < 0x80) return {b, 1, true};
  // Length and the allowed range of the second byte.
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t c = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    c = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;  // overlong below
    if (b == 0xED) hi = 0x9F;  // surrogates above
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    c = b & 0x07;
    if (b == 0xF0) lo = 0x90;  // overlong below
    if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
  }
  if (len == 0) return {0, 1, false};
  std::size_t k = i + 1;
  for (; k < i + len && k < s.size(); ++k) {
    const unsigned char cb = byte(k);
    const bool second = k == i + 1;
    if (cb < (second ? lo : 0x80) || cb > (second ? hi : 0xBF)) break;
    c = (c << 6) | (cb & 0x3F);
  }
  if (k == i + len) return {c, len, true};
  return {0, k - i, false};
}

constexpr std::string_view trim_white_space(std::string_view s) {
  while (!s.empty()) {
    const auto step = decode_utf8_at(s, 0);
    if (!step.valid || !is_white_space(step.code_point)) break;
    s.remove_prefix(step.length);
  }
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    const auto step = decode_utf8_at(s, start);
    if (!step.valid || step.length != s.size() - start || !is_white_space(step.code_point)) break;
    s.remove_suffix(step.length);
  }
  return s;
}

// True when every character is white space (the empty text included).
constexpr bool is_blank(std::string_view s) { return trim_white_space(s).empty(); }

}  // namespace veltrana::common
