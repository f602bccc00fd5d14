/*
 * Runs tables of inputs and expected results through helpers for padding, cutting, letter case,
 * words, numbers, repeating and stripping. Rows do not depend on each other, so they can be added
 * or reordered freely. Word positions and word numbers count from 1, and strings end at 255
 * characters, so many rows sit close to 0 and 255. Out-of-range arguments must give a defined
 * result, not an error. The last test feeds awkward byte strings to several helpers and checks
 * mainly lengths and counts.
 */
#include "support/strings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kivo {
namespace {

// 255 bytes running through every value above 127 and some below.
PString highBytes() {
  std::string s;
  // 7 and 128 share no factor, so the first 128 steps give each value from 128 to 255 once, and
  // the other 127 steps repeat some of them.
  for (int i = 0; i < 255; ++i) s.push_back(static_cast<char>(128 + (i * 7) % 128));
  return PString(s);
}

// Builds a string of the greatest length, where an off-by-one in a length or index would show.
PString full(char c) { return PString(std::string(255, c)); }

TEST(PadCut, PadRightGivesExactlyNCharacters) {
  struct Case {
    PString s;
    int n;
    PString expected;
  };
  // A count below zero acts like zero, and a count above 255 acts like 255: "A" padded to 300 is
  // "A" and 254 spaces.
  const std::vector<Case> cases = {
      {"ABC", 5, "ABC  "},
      {"ABCDEFG", 5, "ABCDE"},
      {"ABCDE", 5, "ABCDE"},
      {"", 3, "   "},
      {"ABC", 0, ""},
      {"ABC", -4, ""},
      {"A", 300, PString("A") + PString(std::string(254, ' '))},  // never past 255
  };
  for (const Case& c : cases) EXPECT_EQ(padRight(c.s, c.n), c.expected) << c.s.str() << "/" << c.n;
}

TEST(PadCut, LeftAndRightPartCutOnlyWhenLongEnough) {
  struct Case {
    PString s;
    int n;
    PString left, right;
  };
  // Unlike padRight, these two never lengthen the string: asking "AB" for 3 characters gives "AB"
  // back.
  const std::vector<Case> cases = {
      {"FILE.ZIP", 3, "FIL", "ZIP"},
      {"AB", 3, "AB", "AB"},
      {"AB", 2, "AB", "AB"},
      {"AB", 0, "", ""},
      {"", 0, "", ""},
      {"", 5, "", ""},
      {full('x'), 255, full('x'), full('x')},
      {full('x'), 256, full('x'), full('x')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(leftPart(c.s, c.n), c.left) << c.s.str() << "/" << c.n;
    EXPECT_EQ(rightPart(c.s, c.n), c.right) << c.s.str() << "/" << c.n;
  }
}

TEST(Case, OnlyAsciiLettersChangeCase) {
  const std::string high = "\x80\x81\x8e\x9a\xe1\xff";  // CP437 accented letters and others
  // The characters @ [ ` { stand directly before and after A-Z and a-z in ASCII, so a range check
  // that is off by one would change one of them.
  EXPECT_EQ(upperCase(PString("abc xyz 09@[`{") + PString(high)),
            PString("ABC XYZ 09@[`{") + PString(high));
  EXPECT_EQ(lowerCase(PString("ABC XYZ 09@[`{") + PString(high)),
            PString("abc xyz 09@[`{") + PString(high));
  EXPECT_EQ(upperCase(""), "");
  EXPECT_EQ(upperCase(highBytes()), highBytes());
  EXPECT_EQ(lowerCase(full('Q')), full('q'));
}

TEST(Case, ProperCaseUpperCasesTheFirstLetterOfEachWord) {
  // A word's capital goes to its first letter, not its first character, which is why "1st" becomes
  // "1St". Letters after it are lowered, as in "JOHN".
  const std::vector<std::pair<PString, PString>> cases = {
      {"1st place", "1St Place"},
      {"(new) files", "(New) Files"},
      {"JOHN SMITH", "John Smith"},
      {"  two   spaces  ", "  Two   Spaces  "},
      {"o'neil mcdonald", "O'neil Mcdonald"},
      {"tab\tword", "Tab\tword"},  // only the space separates words
      {"", ""},
      {"123 456", "123 456"},
      {"\x81xyz abc", "\x81Xyz Abc"},  // a high byte does not start the word
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(properCase(in), out) << in.str();
}

TEST(Words, WordPositionCountsFromTheStartPosition) {
  struct Case {
    int p, n;
    PString s;
    int expected;
  };
  // The result is counted from the start of the string, not from p. In "one two three" a scan from
  // 4 starts on the space and finds "two" at 5. Zero means that there is no such word.
  const std::vector<Case> cases = {
      {1, 1, "one two three", 1},
      {1, 2, "one two three", 5},
      {1, 3, "one two three", 9},
      {1, 4, "one two three", 0},
      {2, 1, "one two three", 2},  // the character at p begins a word
      {4, 1, "one two three", 5},
      {1, 1, "   lead", 4},
      {1, 0, "one", 0},
      {5, 1, "one", 0},  // p past the end
      {1, 1, "", 0},
      {1, 1, "     ", 0},
      {0, 1, "one", 1},  // p below 1 scans from 1
      {1, 255, full('a'), 0},
      {255, 1, full('a'), 255},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wordPosition(c.p, c.n, c.s), c.expected)
        << c.p << "," << c.n << " '" << c.s.str() << "'";
}

TEST(Words, WordCountCountsRunsOfNonSpaces) {
  const std::vector<std::pair<PString, int>> cases = {
      {" one  two ", 2},
      {"", 0},
      {"     ", 0},
      {"x", 1},
      {"a\tb c", 2},
      {full('z'), 1},
      {PString(std::string(127, ' ') + std::string(128, 'a')), 1},
  };
  std::string alternating;
  // Even indexes hold a letter, so 255 characters give 128 one-letter words. More cannot fit, and
  // the last test uses 128 as its upper bound for this reason.
  for (int i = 0; i < 255; ++i) alternating.push_back(i % 2 ? ' ' : 'w');
  EXPECT_EQ(wordCount(alternating), 128);
  for (const auto& [s, n] : cases) EXPECT_EQ(wordCount(s), n) << "'" << s.str() << "'";
}

TEST(Words, ExtractWordsTakesConsecutiveWords) {
  struct Case {
    PString s;
    int f, n;
    PString expected;
  };
  // f is the first word wanted and n is how many. Spaces between the words taken are kept, while
  // spaces before the next word are dropped. If fewer than n words are left, the rest of the
  // string is returned.
  const std::vector<Case> cases = {
      {"one two three", 1, 1, "one"},
      {"one two three", 2, 1, "two"},
      {"one two three", 2, 5, "two three"},
      {"one two three", 1, 2, "one two"},
      {"one two  ", 2, 1, "two  "},  // no word follows: trailing spaces remain
      {"one   two   three", 1, 2, "one   two"},
      {"a b c d e f g h i", 8, 1, "h"},
      {"one two", 3, 1, ""},  // word f does not exist
      {"one two", 0, 1, ""},
      {"one two", 1, 0, ""},
      {"", 1, 1, ""},
      {"   ", 1, 1, ""},
      {"  lead trail  ", 1, 1, "lead"},
      {full('a'), 1, 255, full('a')},
  };
  for (const Case& c : cases)
    EXPECT_EQ(extractWords(c.s, c.f, c.n), c.expected)
        << "'" << c.s.str() << "' " << c.f << "," << c.n;
}

TEST(Numbers, IntToTextIsPlainDecimal) {
  // The smallest value is written as a subtraction because 2147483648 does not fit in a 32-bit int
  // before the minus sign is applied.
  const std::vector<std::pair<std::int32_t, const char*>> cases = {
      {0, "0"},
      {7, "7"},
      {-7, "-7"},
      {1000, "1000"},
      {2147483647, "2147483647"},
      {-2147483647 - 1, "-2147483648"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(intToText(v), text);
}

TEST(Numbers, TextToIntReadsDecimalAndHex) {
  // A valid number is cut to its low 16 bits and read as signed: 70000 - 65536 = 4464, and 65535
  // becomes -1. Hex may use all 32 bits, but decimal must fit a signed 32-bit value. A result of 0
  // can mean zero, a wrapped value or invalid text.
  const std::vector<std::pair<PString, int>> cases = {
      // valid
      {" 12", 12},
      {"12", 12},
      {"-7", -7},
      {"+7", 7},
      {"$1F", 31},
      {"$1f", 31},
      {"-$10", -16},
      {"007", 7},
      {"   -0", 0},
      // the low 16 bits of the 32-bit value
      {"32767", 32767},
      {"32768", -32768},
      {"65535", -1},
      {"65536", 0},
      {"70000", 4464},
      {"-32769", 32767},
      {"$FFFF", -1},
      {"$10000", 0},
      {"$FFFFFFFF", -1},
      {"2147483647", -1},
      {"-2147483648", 0},
      // invalid: 0
      {"", 0},
      {"12x", 0},
      {"12 ", 0},
      {"1 2", 0},
      {"-", 0},
      {"+", 0},
      {"$", 0},
      {"   ", 0},
      {"--1", 0},
      {"$G", 0},
      {"0x1F", 0},
      {"\t12", 0},
      {"\xb3\xb3", 0},
      // beyond 32 bits: invalid
      {"2147483648", 0},
      {"-2147483649", 0},
      {"99999999999999999999", 0},
      {"$100000000", 0},
      {"$123456789ABCDEF", 0},
  };
  for (const auto& [s, v] : cases) EXPECT_EQ(textToInt(s), v) << "'" << s.str() << "'";
  EXPECT_EQ(textToInt(full('9')), 0);
  // Leading zeros do not count towards overflow: 250 zeros and five digits fill the string and
  // still give 12345.
  EXPECT_EQ(textToInt(PString(std::string(250, '0') + "12345")), 12345);
}

TEST(Repeat, RepeatCharCountsUpToEighty) {
  EXPECT_EQ(repeatChar(72, '-'), PString(std::string(72, '-')));
  EXPECT_EQ(repeatChar(80, '='), PString(std::string(80, '=')));
  // Above 80 the count is not clamped: the result falls to a single character.
  EXPECT_EQ(repeatChar(81, '-'), "-");
  EXPECT_EQ(repeatChar(255, '-'), "-");
  EXPECT_EQ(repeatChar(1, '\xcd'), "\xcd");
  EXPECT_EQ(repeatChar(0, '-'), "");
  EXPECT_EQ(repeatChar(-3, '-'), "");
}

TEST(Strip, StripCharByMode) {
  struct Case {
    char mode, c;
    PString s, expected;
  };
  // B strips both ends, A removes the character everywhere, L strips the start and R the end. The
  // 0xff literal is split because a hex escape would also swallow the "a" or "b" after it.
  const std::vector<Case> cases = {
      {'B', ' ', "  A B  ", "A B"},
      {'A', ' ', "  A B  ", "AB"},
      {'L', ' ', "  A B  ", "A B  "},
      {'R', ' ', "  A B  ", "  A B"},
      {'b', ' ', "  A B  ", "A B"},  // the mode's case does not matter
      {'l', ' ', "  A B  ", "A B  "},
      {'X', ' ', "  A B  ", "  A B  "},  // unknown mode: unchanged
      {'B', ' ', "     ", ""},
      {'L', '0', "000120", "120"},
      {'R', '\\', "C:\\DIR\\\\", "C:\\DIR"},
      {'A', '.', "....", ""},
      {'B', ' ', "", ""},
      {'A', '\xff',
       "\xff"
       "a\xff"
       "b\xff",
       "ab"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(stripChar(c.mode, c.c, c.s), c.expected) << c.mode << " '" << c.s.str() << "'";
}

TEST(BadInput, EveryHelperTakesAnyBytes) {
  const std::vector<PString> inputs = {
      "", full(' '), full('.'), full('\\'), highBytes(), PString(std::string(1, '\0')), full('\0')};
  for (const PString& s : inputs) {
    EXPECT_LE(padRight(s, 255).length(), 255u);
    // Case changes work byte for byte, so the length must stay the same even for zero bytes and
    // high bytes.
    EXPECT_EQ(upperCase(s).length(), s.length());
    EXPECT_EQ(lowerCase(s).length(), s.length());
    EXPECT_EQ(properCase(s).length(), s.length());
    EXPECT_LE(wordCount(s), 128);
    EXPECT_LE(extractWords(s, 1, 255).length(), s.length());
    EXPECT_LE(stripChar('A', ' ', s).length(), s.length());
    // None of these inputs is a valid number, so each must give 0.
    EXPECT_EQ(textToInt(s), 0);
    // Tries starts below, inside and just past the positions a string can have.
    for (int p : {0, 1, 128, 255, 256}) EXPECT_LE(wordPosition(p, 1, s), 255);
  }
}

}  // namespace
}  // namespace kivo
