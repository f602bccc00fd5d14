// The ASCII helpers: only a-z and A-Z have a case, everything else (CP437
// letters, digits, punctuation, NUL) passes through unchanged.
#include "platform/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo {
namespace {

TEST(Ascii, UpperCaseChangesOnlyTheAsciiLetters) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"abcxyz", "ABCXYZ"},
      {"ABC", "ABC"},
      {"a1_b-c.zip", "A1_B-C.ZIP"},
      {"`{@[", "`{@["},                  // the neighbours of a-z and A-Z
      {"\x81\x82\xa4", "\x81\x82\xa4"},  // CP437 letters keep their case
      {std::string("a\0b", 3), std::string("A\0B", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(asciiUpper(c.in), c.out);
    for (std::size_t i = 0; i < c.in.size(); ++i) EXPECT_EQ(asciiUpper(c.in[i]), c.out[i]);
  }
}

TEST(Ascii, LettersAndDigits) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    EXPECT_EQ(isAsciiLetter(c), (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) << b;
    EXPECT_EQ(isAsciiDigit(c), b >= '0' && b <= '9') << b;
  }
}

TEST(Ascii, EqualNoCase) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"FILES.BBS", "files.bbs", true},
      {"Kivo.#$$", "KIVO.#$$", true},
      {"FILES.BBS", "FILES.BB", false},
      {"@", "`", false},  // 0x40 and 0x60 differ by the case bit but are no letters
      {"[", "{", false},
      {"\x80", "\x87", false},  // CP437 C-cedilla in its two cases
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(equalNoCase(c.a, c.b), c.equal);
    EXPECT_EQ(equalNoCase(c.b, c.a), c.equal);
  }
}

TEST(Ascii, TrimTakesTheGivenBlanksFromBothEnds) {
  struct Case {
    std::string_view in, blanks, out;
  };
  const Case cases[] = {
      {"", " ", ""},
      {"   ", " ", ""},
      {"  a b  ", " ", "a b"},
      {"\ta b \t", " ", "\ta b \t"},
      {"\ta b \t", " \t", "a b"},
      {"x", " ", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(asciiTrim(c.in, c.blanks), c.out);
  }
  EXPECT_EQ(asciiTrim("  spaces only by default\t "), "spaces only by default\t");
}

}  // namespace
}  // namespace kivo
