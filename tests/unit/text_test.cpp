// Strict UTF-8 reading, as the names of downloads and the trimming of the
// service's address and of alert titles see it.
#include "common/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using veltrana::common::decode_utf8_at;
using veltrana::common::is_blank;
using veltrana::common::trim_white_space;

namespace {

TEST(Utf8, DecodesWellFormedAndMeasuresIllFormedSequences) {
  struct Case {
    std::string in;
    bool valid;
    std::size_t length;
    char32_t code_point;  // when valid
  };
  const std::vector<Case> cases = {
      // valid, at each length and at the edges of the ranges
      {"A", true, 1, U'A'},
      {"\xC2\x80", true, 2, 0x80},
      {"\xC3\xB1", true, 2, U'ñ'},
      {"\xE0\xA0\x80", true, 3, 0x800},
      {"\xE2\x82\xAC", true, 3, U'€'},
      {"\xED\x9F\xBF", true, 3, 0xD7FF},
      {"\xEE\x80\x80", true, 3, 0xE000},
      {"\xF0\x90\x80\x80", true, 4, 0x10000},
      {"\xF4\x8F\xBF\xBF", true, 4, 0x10FFFF},
      // overlong forms
      {"\xC0\xAF", false, 1, 0},
      {"\xC1\xBF", false, 1, 0},
      {"\xE0\x80\xAF", false, 1, 0},
      {"\xE0\x9F\xBF", false, 1, 0},
      {"\xF0\x80\x80\xAF", false, 1, 0},
      {"\xF0\x8F\xBF\xBF", false, 1, 0},
      // surrogates
      {"\xED\xA0\x80", false, 1, 0},
      {"\xED\xBF\xBF", false, 1, 0},
      // above U+10FFFF, and lead bytes that never start a sequence
      {"\xF4\x90\x80\x80", false, 1, 0},
      {"\xF5\x80\x80\x80", false, 1, 0},
      {"\xFF", false, 1, 0},
      {"\x80", false, 1, 0},
      // truncated: the valid start counts as one
      {"\xC3", false, 1, 0},
      {"\xE2\x82", false, 2, 0},
      {"\xE2\x82"
       "A",
       false, 2, 0},
      {"\xF0\x9F\x93", false, 3, 0},
      {"\xF0\x9F\x93"
       "\xC3\xB1",
       false, 3, 0},
  };
  for (const auto& c : cases) {
    const auto step = decode_utf8_at(c.in, 0);
    EXPECT_EQ(step.valid, c.valid) << testing::PrintToString(c.in);
    EXPECT_EQ(step.length, c.length) << testing::PrintToString(c.in);
    if (c.valid) {
      EXPECT_EQ(step.code_point, c.code_point) << testing::PrintToString(c.in);
    }
  }
}

TEST(Utf8, TrimsOnlyWellFormedWhiteSpace) {
  // U+3000 and U+00A0 around the text go; an overlong space (C0 A0) or a
  // truncated U+3000 is not white space and stays.
  EXPECT_EQ(trim_white_space("\xE3\x80\x80 hola\xC2\xA0\t"), "hola");
  EXPECT_EQ(trim_white_space("\xC0\xA0hola\xC0\xA0"), "\xC0\xA0hola\xC0\xA0");
  EXPECT_EQ(trim_white_space("hola\xE3\x80"), "hola\xE3\x80");
  EXPECT_TRUE(is_blank(" \xE2\x80\xA8\r\n"));
  EXPECT_FALSE(is_blank("\xC0\xA0"));
  EXPECT_FALSE(is_blank("\xE0\x80\xA0"));
}

}  // namespace
