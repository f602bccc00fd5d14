// Outside text made safe: the hostile strings a drop file, a results file, a
// catalogue or a transfer program can hold, cleaned for a terminal or a log
// and quoted for an error message.
#include "platform/outside_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/cp437_utf8.h"

namespace kivo {
namespace {

using namespace std::string_literals;

bool safeForTerminal(const std::string& s) {
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return false;
  }
  return true;
}

struct Case {
  const char* what;
  std::string in, clean, quoted;
};

const Case kHostile[] = {
    // Plain text, CP437 letters and the 8-bit C1 byte values, which are
    // CP437 characters (0x9B is the cent sign) and stay.
    {"plain", "John Smith", "John Smith", "John Smith"},
    {"empty", "", "", ""},
    {"cp437 letters", "M\x81ller \x9b\xe1", "M\x81ller \x9b\xe1", "M\\x81ller \\x9b\\xe1"},
    {"8-bit C1 bytes",
     "\x84\x85\x8d\x90\x9b"
     "31m\x9c\x9d"
     "0;t\x07",
     "\x84\x85\x8d\x90\x9b"
     "31m\x9c\x9d"
     "0;t",
     "\\x84\\x85\\x8d\\x90\\x9b31m\\x9c\\x9d0;t\\x07"},
    {"backslash", "C:\\BBS", "C:\\BBS", "C:\\\\BBS"},
    // CSI with parameters, intermediates and private markers.
    {"colour", "\x1b[1;31mRED\x1b[0m", "RED", "\\x1b[1;31mRED\\x1b[0m"},
    {"clear and home", "a\x1b[2J\x1b[Hb", "ab", "a\\x1b[2J\\x1b[Hb"},
    {"private mode", "x\x1b[?1049hy", "xy", "x\\x1b[?1049hy"},
    {"intermediate", "x\x1b[0 qy", "xy", "x\\x1b[0 qy"},
    {"device report", "\x1b[6n!", "!", "\\x1b[6n!"},
    {"C0 inside CSI", "a\x1b[1\r;2Hb", "ab", "a\\x1b[1\\x0d;2Hb"},
    {"CSI cut off", "a\x1b[12", "a", "a\\x1b[12"},
    {"CSI broken by a character", "a\x1b[1\x82z", "a\x82z", "a\\x1b[1\\x82z"},
    {"CAN cancels",
     "a\x1b[1\x18"
     "5",
     "a5", "a\\x1b[1\\x185"},
    // OSC and the other strings, ended by BEL or ST.
    {"OSC title with BEL", "a\x1b]0;pwned\x07z", "az", "a\\x1b]0;pwned\\x07z"},
    {"OSC with ST", "a\x1b]2;t\x1b\\z", "az", "a\\x1b]2;t\\x1b\\\\z"},
    {"OSC 52 clipboard", "\x1b]52;c;cm0gLXJm\x07ok", "ok", "\\x1b]52;c;cm0gLXJm\\x07ok"},
    {"OSC 8 link", "\x1b]8;;http://x\x1b\\click\x1b]8;;\x1b\\", "click",
     "\\x1b]8;;http://x\\x1b\\\\click\\x1b]8;;\\x1b\\\\"},
    {"DCS", "a\x1bPq#0;2;0;0;0\x1b\\z", "az", "a\\x1bPq#0;2;0;0;0\\x1b\\\\z"},
    {"APC PM SOS",
     "\x1b_a\x1b\\1\x1b^b\x1b\\2\x1bX"
     "c\x1b\\3",
     "123", "\\x1b_a\\x1b\\\\1\\x1b^b\\x1b\\\\2\\x1bXc\\x1b\\\\3"},
    {"ESC in a string starts a sequence", "a\x1b]0;t\x1b[31mz", "az", "a\\x1b]0;t\\x1b[31mz"},
    {"string never ended", "a\x1b]0;the rest", "a", "a\\x1b]0;the rest"},
    // The short ESC sequences.
    {"ESC two bytes",
     "a\x1b"
     "7b\x1b"
     "8c\x1b"
     "cd\x1bMe",
     "abcde", "a\\x1b7b\\x1b8c\\x1bcd\\x1bMe"},
    {"ESC charset", "a\x1b(0q\x1b(Bb", "aqb", "a\\x1b(0q\\x1b(Bb"},
    {"ESC ESC", "a\x1b\x1b[1mb", "ab", "a\\x1b\\x1b[1mb"},
    {"lone ESC at the end", "abc\x1b", "abc", "abc\\x1b"},
    {"ESC then a character", "a\x1b\x82z", "a\x82z", "a\\x1b\\x82z"},
    // Control bytes on their own.
    {"NUL", "ab\0cd"s, "abcd", "ab\\x00cd"},
    {"CR LF", "name\r\nFAKE LOG LINE", "nameFAKE LOG LINE", "name\\x0d\\x0aFAKE LOG LINE"},
    {"bell tab backspace", "a\x07\tb\bc", "abc", "a\\x07\\x09b\\x08c"},
    {"DEL",
     "a\x7f"
     "b",
     "ab", "a\\x7fb"},
    {"AVATAR codes",
     "\x16\x01\x0f"
     "x\x19"
     "A\x05",
     "xA", "\\x16\\x01\\x0fx\\x19A\\x05"},
};

TEST(OutsideText, HostileStringsCleanedAndQuoted) {
  for (const Case& c : kHostile) {
    SCOPED_TRACE(c.what);
    const std::string clean = cleanOutsideText(c.in);
    EXPECT_EQ(clean, c.clean);
    EXPECT_TRUE(safeForTerminal(clean));
    EXPECT_EQ(cleanOutsideText(clean), clean);  // nothing left to take out
    EXPECT_EQ(quoteOutsideText(c.in, 1000), c.quoted);
  }
}

TEST(OutsideText, QuoteIsCutAtMaxCharsAndMarked) {
  struct Cut {
    std::string in;
    std::size_t max;
    std::string out;
  };
  const Cut cuts[] = {
      {"abcdef", 6, "abcdef"},
      {"abcdef", 5, "abcde..."},
      {"abcdef", 0, "..."},
      {"", 0, ""},
      {"\x1b[31mred", 3, "\\x1b[3..."},  // a character is one byte of the text
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(quoteOutsideText(c.in, c.max), c.out);
  }
  const std::string huge(1 << 20, '\x1b');
  const std::string quoted = quoteOutsideText(huge, 40);
  EXPECT_EQ(quoted.size(), 40u * 4 + 3);
  EXPECT_EQ(quoted.substr(quoted.size() - 3), "...");
}

TEST(OutsideText, VeryLongInputs) {
  // A megabyte of sequences leaves nothing; a megabyte of text stays whole.
  std::string seqs;
  while (seqs.size() < (1u << 20)) seqs += "\x1b[1;2;3;4;5;6;7;8;9m\x1b]0;x\x07\r\n";
  EXPECT_EQ(cleanOutsideText(seqs), "");
  const std::string text(1u << 20, 'x');
  EXPECT_EQ(cleanOutsideText(text), text);
  // An endless parameter list is one sequence, whatever its length.
  EXPECT_EQ(cleanOutsideText("a\x1b[" + std::string(1u << 20, '1') + "mz"), "az");
}

TEST(OutsideText, NothingUnsafeFromAnyBytes) {
  // Every byte alone, after ESC and after CSI; then random texts from the
  // bytes that start and end sequences.
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    for (const std::string& s : {one, "\x1b" + one, "\x1b[" + one, "\x1b]" + one}) {
      EXPECT_TRUE(safeForTerminal(cleanOutsideText(s))) << b;
      for (char c : quoteOutsideText(s, 10)) {
        EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << b;
      }
    }
    const bool kept = (b >= 0x20 && b != 0x7F);
    EXPECT_EQ(cleanOutsideText(one), kept ? one : "") << b;
  }
  const std::string alphabet = "\x1b[]P\\\x07\x18;1mAz\x9b\x82\r\n\0"s;
  std::mt19937 random(25);
  for (int round = 0; round < 2000; ++round) {
    std::string s;
    const int n = static_cast<int>(random() % 40);
    for (int i = 0; i < n; ++i) s += alphabet[random() % alphabet.size()];
    const std::string clean = cleanOutsideText(s);
    EXPECT_TRUE(safeForTerminal(clean)) << quoteOutsideText(s, 100);
    EXPECT_EQ(cleanOutsideText(clean), clean) << quoteOutsideText(s, 100);
  }
}

TEST(OutsideText, HostTextLosesTheUtf8FormsOfC1Too) {
  // For a UTF-8 terminal: C2 9B is its CSI. Other UTF-8 stays, and taking a
  // pair out never leaves a new one behind.
  struct Row {
    std::string in, out;
  };
  const Row rows[] = {
      {"caf\xc3\xa9 \xc2\xa2", "caf\xc3\xa9 \xc2\xa2"},
      {"a\xc2\x9b"
       "31mb",
       "a31mb"},
      {"a\xc2\x9d"
       "0;title\xc2\x9c"
       "b",
       "a0;titleb"},
      {"\xc2\xc2\x9b\x9b", ""},
      {"\xc2\x1b[1m\x85", ""},
      {"\x1b]0;x\x07\xc2\x80z", "z"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(quoteOutsideText(r.in, 100));
    EXPECT_EQ(cleanHostText(r.in), r.out);
  }
  for (const Case& c : kHostile) EXPECT_TRUE(safeForTerminal(cleanHostText(c.in))) << c.what;
}

TEST(OutsideText, Utf8C1ControlsAreDroppedByTheReader) {
  // A UTF-8 source (a caller's typing, a UTF-8 drop file) reaches the door as
  // CP437: its C1 controls have no CP437 character and never become the
  // CP437 letters 0x80-0x9F; U+00A2 (the cent sign) is CP437 0x9B.
  const std::string utf8 =
      "a\xc2\x9b"
      "1m\xc2\x9d"
      "0;x\xc2\x9c"
      "b\xc2\xa2";
  Utf8ToCp437 reader;
  std::string cp437;
  for (char c : utf8) {
    const int b = reader.feed(static_cast<std::uint8_t>(c));
    if (b >= 0) cp437 += static_cast<char>(b);
  }
  EXPECT_EQ(cp437, "a1m0;xb\x9b");
  EXPECT_EQ(cleanOutsideText(cp437), cp437);
}

}  // namespace
}  // namespace kivo
