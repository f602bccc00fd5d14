// CP437 to UTF-8 and back: the forms of the screen's table, the bytes left
// alone, and the UTF-8 a caller may send, whole, byte by byte and broken.
#include "platform/cp437_utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/screen.h"

namespace kivo {
namespace {

std::string toUtf8(const std::string& cp437) {
  std::vector<std::uint8_t> out(cp437.size() * kMaxUtf8PerCp437);
  std::size_t n =
      cp437ToUtf8(reinterpret_cast<const std::uint8_t*>(cp437.data()), cp437.size(), out.data());
  return std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
}

std::string fromUtf8(Utf8ToCp437& d, const std::string& utf8) {
  std::string out;
  for (char c : utf8) {
    int b = d.feed(static_cast<std::uint8_t>(c));
    if (b >= 0) out += static_cast<char>(b);
  }
  return out;
}

std::string fromUtf8(const std::string& utf8) {
  Utf8ToCp437 d;
  return fromUtf8(d, utf8);
}

// The UTF-8 form of a code point, written out independently of the codec.
std::string utf8Of(char32_t u) {
  std::string s;
  if (u < 0x80) {
    s += static_cast<char>(u);
  } else if (u < 0x800) {
    s += static_cast<char>(0xC0 | (u >> 6));
    s += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (u >> 12));
    s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (u & 0x3F));
  }
  return s;
}

TEST(Cp437ToUtf8, TextOfTheDoor) {
  struct Case {
    std::string cp437, utf8;
  };
  const Case cases[] = {
      // Box drawing, shades, accented letters, the last byte.
      {"\xC9\xCD\xBB", "\u2554\u2550\u2557"},
      {"\xB0\xB1\xB2\xDB", "\u2591\u2592\u2593\u2588"},
      {"Caf\x82 \x84", "Caf\u00e9 \u00e4"},
      {"\xFF", "\u00a0"},
      // Control bytes, DEL and escape sequences pass as they are.
      {"\x1b[1;31;40m\x0e\r\n\x07\x08\x0c\x16\x01\x19",
       "\x1b[1;31;40m\x0e\r\n\x07\x08\x0c\x16\x01\x19"},
      {std::string("\x00\x7f", 2), std::string("\x00\x7f", 2)},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(toUtf8(c.cp437), c.utf8) << c.cp437;
}

TEST(Cp437ToUtf8, EveryHighByteIsItsCharacterOfTheScreenTable) {
  for (int b = 0x80; b <= 0xFF; ++b) {
    std::string one(1, static_cast<char>(b));
    EXPECT_EQ(toUtf8(one), utf8Of(cp437ToUnicode(static_cast<std::uint8_t>(b)))) << b;
    EXPECT_EQ(fromUtf8(toUtf8(one)), one) << "back again: " << b;
  }
  for (int b = 0; b < 0x80; ++b) {
    std::string one(1, static_cast<char>(b));
    EXPECT_EQ(toUtf8(one), one) << b;
    EXPECT_EQ(fromUtf8(one), one) << b;
  }
}

TEST(Utf8ToCp437, WhatACallerTypes) {
  struct Case {
    const char* what;
    std::string utf8, cp437;
  };
  const Case cases[] = {
      {"ascii and keys", "abc\r\x1b[A\x08\x7f", "abc\r\x1b[A\x08\x7f"},
      {"accented letters", "\u00e9t\u00e9 \u00c7a",
       "\x82t\x82 \x80"
       "a"},
      {"three-byte characters", "\u2554\u2591", "\xC9\xB0"},
      // Characters CP437 lacks, and those it has only as control glyphs.
      {"euro sign", "a\u20acb", "ab"},
      {"four-byte character", "a\U0001F600b", "ab"},
      {"smiley glyph of byte 1", "a\u263Ab", "ab"},
      {"house glyph of DEL", "a\u2302b", "ab"},
      // Broken UTF-8: dropped, the bytes around it kept.
      {"lone continuation",
       "a\x80\xBF"
       "b",
       "ab"},
      {"cut short by ascii",
       "a\xC3"
       "b",
       "ab"},
      {"cut short by a lead byte", "a\xE2\x95\xC3\xA9", "a\x82"},
      {"overlong two-byte",
       "a\xC0\xAF\xC1\xBF"
       "b",
       "ab"},
      {"overlong three-byte",
       "a\xE0\x80\xAF"
       "b",
       "ab"},
      {"surrogate",
       "a\xED\xA0\x80"
       "b",
       "ab"},
      {"past U+10FFFF",
       "a\xF4\x90\x80\x80\xF5\x80"
       "b",
       "ab"},
      {"bytes that are never UTF-8",
       "a\xFE\xFF"
       "b",
       "ab"},
      {"latin-1 e acute alone",
       "a\xE9"
       "b",
       "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(fromUtf8(c.utf8), c.cp437) << c.what;
}

TEST(Utf8ToCp437, ACharacterSplitAcrossReadsAndReset) {
  Utf8ToCp437 d;
  EXPECT_EQ(fromUtf8(d, "\xE2"), "");
  EXPECT_TRUE(d.inCharacter());
  EXPECT_EQ(fromUtf8(d, "\x95"), "");
  EXPECT_EQ(fromUtf8(d, "\x94x"), "\xC9x");
  EXPECT_FALSE(d.inCharacter());

  // A character begun before a reset is not finished after it.
  EXPECT_EQ(fromUtf8(d, "\xC3"), "");
  d.reset();
  EXPECT_EQ(fromUtf8(d, "\xA9y"), "y");
}

}  // namespace
}  // namespace kivo
