#include "doorkit/text_display.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "doorkit/console.h"
#include "doorkit/kit_fixture.h"
#include "doorkit/sysop_keys.h"
#include "fakes/fake_drives.h"
#include "platform/keyboard.h"

namespace kivo {
namespace {

// The prompt is 16 characters long, and the paging test relies on that number when it builds the
// expected erase sequence.
const std::string kMore = "More ? [Y/n/=] :";
const std::string kAnsiMagenta = "\x1b[1;35;40m";
const std::string kDefaultColour = "\x1b[0;36;40m";  // cyan on black

// Counts hits that do not overlap, since each search resumes behind the previous hit. The needle
// must not be empty, because the search would then stay at the same position for ever.
std::size_t count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size()))
    ++n;
  return n;
}

class TextDisplayTest : public KitTest {
 protected:
  TextDisplayTest() {
    // A forgotten key in a test ends in the inactivity time-out instead of
    // waiting for ever.
    kit.ra.raConfig.setInactivitySeconds(600);
    installSysopKeys(kit);
  }

  // Puts a file on the fake drives and first makes the directory in front of the last slash, so
  // "c/TEXT/HELP.ASC" creates "c/TEXT". A name without a slash lands in the current directory.
  void file(const std::string& name, const std::string& bytes) {
    std::size_t slash = name.rfind('/');
    if (slash != std::string::npos) drives.makeDir(name.substr(0, slash));
    drives.writeFile(name, bytes);
  }

  // The caller's answers to prompts still to come, one a second from now:
  // a key typed at once would be taken (and dropped) by the display itself.
  void answer(const std::string& typed) {
    // The times count from the clock as it stands now, so "xy" typed at 5000 ms arrives at 5001
    // and 6001. Call this right before the display that is to consume the keys.
    for (std::size_t i = 0; i < typed.size(); ++i)
      line.typeAt(clock.monotonicMs() + 1 + 1000 * static_cast<std::int64_t>(i),
                  std::string(1, typed[i]));
  }

  // Shows `bytes` as MENU.ASC on a caller's line; what the caller got.
  std::string showOnLine(const std::string& bytes, const PString& stopKeys = "") {
    // The return value is everything in line.sent, not just this display's share. Tests that show
    // several files in a row therefore clear line.sent before each one.
    file("MENU.ASC", bytes);
    openLine();
    shown = showTextFile(kit, "MENU.A*", stopKeys);
    return line.sent;
  }

  FakeDrives drives;
  // Holds showTextFile's result from the latest showOnLine. Tests that call showTextFile
  // themselves leave it untouched and check the result directly.
  bool shown = false;
};

// --- choosing the file -----------------------------------------------------

struct VariantCase {
  bool avatar, ansi;
  std::vector<std::string> present;
  std::string name;
  std::string shownText;  // empty: nothing opens
};

// GoogleTest finds this overload by argument type and prints the case's name instead of dumping
// the struct's raw bytes.
void PrintTo(const VariantCase& c, std::ostream* os) { *os << c.name; }

// The fixture already brings in the test base class, so the parameter comes from
// WithParamInterface; TestWithParam would add a second one.
class VariantTest : public TextDisplayTest, public ::testing::WithParamInterface<VariantCase> {};

TEST_P(VariantTest, PicksTheFileForTheTerminal) {
  const VariantCase& c = GetParam();
  // Each file holds its own name as text, so the bytes sent reveal which variant was opened.
  for (const std::string& f : c.present) file(f, f);
  kit.console.avatarEnabled = c.avatar;
  kit.console.ansiEnabled = c.ansi;
  openLine();
  bool result = showTextFile(kit, c.name, "");
  EXPECT_EQ(result, !c.shownText.empty());
  if (c.shownText.empty()) {
    EXPECT_EQ(line.sent, "");
  } else {
    EXPECT_NE(line.sent.find(c.shownText), std::string::npos) << line.sent;
  }
}

// For "A*" the order is AVT if AVATAR is on, then ANS if ANSI is on, then ASC. A missing variant
// falls through to the next permitted one: with AVATAR on, ANSI off and no AVT file, the ANS file
// is passed over and ASC is shown. A name without the wildcard is opened as given.
INSTANTIATE_TEST_SUITE_P(
    Variants, VariantTest,
    ::testing::Values(
        VariantCase{true, true, {"MENU.AVT", "MENU.ANS", "MENU.ASC"}, "MENU.A*", "MENU.AVT"},
        VariantCase{false, true, {"MENU.AVT", "MENU.ANS", "MENU.ASC"}, "MENU.A*", "MENU.ANS"},
        VariantCase{true, false, {"MENU.AVT", "MENU.ANS", "MENU.ASC"}, "MENU.A*", "MENU.AVT"},
        VariantCase{false, false, {"MENU.AVT", "MENU.ANS", "MENU.ASC"}, "MENU.A*", "MENU.ASC"},
        VariantCase{true, true, {"MENU.ANS", "MENU.ASC"}, "MENU.A*", "MENU.ANS"},
        VariantCase{true, false, {"MENU.ANS", "MENU.ASC"}, "MENU.A*", "MENU.ASC"},
        // Names are matched without regard to case.
        VariantCase{false, false, {"menu.asc"}, "MENU.A*", "menu.asc"},
        VariantCase{false, false, {"RATIO"}, "RATIO", "RATIO"},
        VariantCase{false, false, {"HELP.TXT"}, "HELP.TXT", "HELP.TXT"},
        VariantCase{true, true, {"OTHER.ASC"}, "MENU.A*", ""}));

TEST_F(TextDisplayTest, LooksInTheTextDirectoryAfterTheCurrentOne) {
  drives.addDrive('C', "c");
  file("c/TEXT/HELP.ASC", "from the text directory");
  kit.ra.raConfig.setTextFilePath("C:\\TEXT");
  openLine();
  // The name has no extension, yet it finds HELP.ASC. Nothing of that name exists in the current
  // directory at this point, so the search goes on to the text directory.
  EXPECT_TRUE(showTextFile(kit, "HELP", ""));
  EXPECT_NE(line.sent.find("from the text directory"), std::string::npos);

  // The copy in the text directory stays where it is, so the second display proves that the
  // current directory wins when both have the file.
  file("HELP.ASC", "from the current directory");
  line.sent.clear();
  EXPECT_TRUE(showTextFile(kit, "HELP", ""));
  EXPECT_NE(line.sent.find("from the current directory"), std::string::npos);
}

// The separator follows the style of the path: a path with forward slashes gets "/", and one with
// backslashes, like the empty one, gets "\". A separator already there is not doubled, and the
// 60-character path comes back without one.
TEST_F(TextDisplayTest, TextDirectoryGetsItsSeparator) {
  struct Case {
    std::string path, expected;
  } cases[] = {{"", "\\"},
               {"C:\\TEXT", "C:\\TEXT\\"},
               {"C:\\TEXT\\", "C:\\TEXT\\"},
               {"/srv/bbs/text", "/srv/bbs/text/"},
               {"/srv/bbs/text/", "/srv/bbs/text/"},
               {std::string(60, 'x'), std::string(60, 'x')}};
  for (const Case& c : cases) {
    kit.ra.raConfig.setTextFilePath(c.path);
    EXPECT_EQ(textFileDirectory(kit), c.expected) << c.path;
  }
}

TEST_F(TextDisplayTest, NoVariantAnywhereSendsNothingAndEmptiesTheChoice) {
  // The choice starts out non-empty so that its clearing can be seen even though no file is
  // opened.
  kit.display.menuChoice = "X";
  openLine();
  EXPECT_FALSE(showTextFile(kit, "MISSING.A*", "ABC"));
  EXPECT_EQ(line.sent, "");
  EXPECT_EQ(kit.display.menuChoice, "");
}

// Only the part behind the last slash, backslash or drive colon is searched for a dot.
// "C:\BBS.2\MENU" therefore has no extension, while "ARC.TAR.GZ" splits into "ARC" and "TAR.GZ".
// The dot itself belongs to neither half, so "NAME." gives an empty extension.
TEST_F(TextDisplayTest, NameSplitsAtTheFirstDotOfItsLastComponent) {
  struct Case {
    std::string name, base, extension;
  } cases[] = {{"MENU.A*", "MENU", "A*"},
               {"RATIO", "RATIO", ""},
               {"C:\\BBS.2\\MENU.A*", "C:\\BBS.2\\MENU", "A*"},
               {"C:\\BBS.2\\MENU", "C:\\BBS.2\\MENU", ""},
               {"ARC.TAR.GZ", "ARC", "TAR.GZ"},
               {"D:MENU.ANS", "D:MENU", "ANS"},
               {"/srv/bbs.d/menu.asc", "/srv/bbs.d/menu", "asc"},
               {"NAME.", "NAME", ""},
               {"", "", ""}};
  for (const Case& c : cases) {
    PString base, extension;
    splitTextFileName(c.name, base, extension);
    EXPECT_EQ(base, c.base) << c.name;
    EXPECT_EQ(extension, c.extension) << c.name;
  }
}

TEST_F(TextDisplayTest, DottedDirectoryNameFindsTheVariant) {
  drives.addDrive('C', "c");
  file("c/BBS.2/MENU.ASC", "dotted directory");
  openLine();
  kit.console.ansiEnabled = false;
  EXPECT_TRUE(showTextFile(kit, "C:\\BBS.2\\MENU.A*", ""));
  EXPECT_NE(line.sent.find("dotted directory"), std::string::npos);
}

// --- showing it --------------------------------------------------------------

TEST_F(TextDisplayTest, FreshLineFirstThenTheTextThenDefaultColourAndFreshLine) {
  openLine();
  // Leaves the cursor in the middle of a line, which is what makes the display send a line break
  // first. Tests that start at the left edge expect no such break.
  writeBoth(kit, "prompt");
  line.sent.clear();
  file("MENU.ASC", "Hello");
  EXPECT_TRUE(showTextFile(kit, "MENU.A*", ""));
  EXPECT_EQ(line.sent, "\n\rHello" + kDefaultColour + "\n\r");
}

// A tab becomes eight spaces whatever the column; a jump to the next tab stop after "a" would be
// seven. Codes 2 to 5 and 0x17 are taken out, while form feed, bell and NUL pass through. Several
// literals are cut in two because a following "b" is a hex digit and would become part of the
// escape. The NUL case gives its length explicitly, as a C string would end there.
TEST_F(TextDisplayTest, ControlCodeTable) {
  struct Case {
    std::string bytes, expected;
  } cases[] = {
      {"a\tb", "a        b"},
      {"a\x17"
       "b",
       "ab"},
      {"a\x1a"
       "b",
       "a"},  // end of the text
      {"a\x02\x03\x04\x05"
       "b",
       "ab"},
      {"a\x0c"
       "b",
       "a\x0c"
       "b"},
      {"a\x07"
       "b",
       "a\x07"
       "b"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    line.sent.clear();
    std::string sent = showOnLine(c.bytes);
    EXPECT_EQ(sent, c.expected + kDefaultColour + "\n\r") << c.bytes;
  }
}

TEST_F(TextDisplayTest, UserCodesFromTheCallersRecord) {
  ExitInfo& e = kit.ra.exitInfo;
  e.setUserName("JOHN SMITH");
  e.setUserLocation("Springfield");
  e.setUserFieldC("field c");
  e.setDataPhone("555-1234");
  e.setVoicePhone("555-9876");
  e.setLastCallDate("03-15-91");
  e.setLastCallTime("21:30");
  e.setFlagsA(0x01);
  e.setFlagsB(0x80);
  e.setFlagsC(0xFF);
  e.setFlagsD(0x00);
  e.setNetmailCredit(12);
  e.setMessagesPosted(345);
  e.setHighestMessageRead(65535);
  e.setSecurityLevel(100);
  e.setTimesCalled(7);
  e.setUploads(12);
  e.setUploadKb(2048);
  e.setDownloads(30);
  e.setDownloadKb(4096);
  kit.time.minutesSpent = -3;
  e.setScreenLength(23);
  e.setUserFlags1(0b1000'1010);  // bits 1, 3, 7
  e.setUserFlags2(0b0000'0101);  // bits 0, 2
  e.setHandle("Johnny");
  e.setFirstCallDate("01-02-90");
  e.setBirthDate("12-31-60");
  e.setTextCode6Date("13-01-91");

  struct Case {
    char code;
    std::string text;
  } cases[] = {{'A', "JOHN SMITH"},
               {'B', "Springfield"},
               {'C', "field c"},
               {'D', "555-1234"},
               {'E', "555-9876"},
               {'F', "15-Mar-91"},
               {'G', "21:30"},
               {'H', "X-------"},
               {'I', "-------X"},
               {'J', "XXXXXXXX"},
               {'K', "--------"},
               {'L', "12"},
               {'M', "345"},
               {'N', "65535"},
               {'O', "100"},
               {'P', "7"},
               {'Q', "12"},
               {'R', "2048"},
               {'S', "30"},
               {'T', "4096"},
               {'U', "-3"},
               {'V', "23"},
               {'W', "John"},
               {'X', "ON "},
               {'Y', "OFF"},
               {'Z', "ON "},
               {'0', "OFF"},
               {'1', "ON "},
               {'2', "ON "},
               {'8', "OFF"},
               {';', "ON "},
               {'3', "Johnny"},
               {'4', "02-Jan-90"},
               {'5', "31-Dec-60"},
               {'6', "Invalid"},
               {'9', "12:30"},
               {':', "2048:4096"},
               {'7', ""},
               {'a', ""},
               {'*', ""},
               {'b', " from Springfield"}};
  for (const Case& c : cases)
    EXPECT_EQ(expandUserCode(kit, static_cast<std::uint8_t>(c.code)), c.text) << "^F" << c.code;
}

// ^Fb, the door's own code, after a name: the location when there is one
// to show, nothing otherwise (a location of spaces or of escapes alone is
// none).
TEST_F(TextDisplayTest, FromLocationOnlyForACallerWithOne) {
  kit.ra.exitInfo.setUserName("Bob Smith");
  struct Case {
    std::string location, shown;
  } cases[] = {{"Springfield", "Bob Smith from Springfield"},
               {"", "Bob Smith"},
               {"   ", "Bob Smith"},
               {"\x1b[6n\x07", "Bob Smith"},
               {"\x1b[1mTown", "Bob Smith from Town"}};
  for (const Case& c : cases) {
    kit.ra.exitInfo.setUserLocation(c.location);
    line.sent.clear();
    EXPECT_EQ(showOnLine("\x06"
                         "A\x06"
                         "b|"),
              c.shown + "|" + kDefaultColour + "\n\r")
        << c.location;
  }
}

TEST_F(TextDisplayTest, SystemCodesFromTheRecordTheClockAndTheKit) {
  ExitInfo& e = kit.ra.exitInfo;
  e.setSystemValueF(77);
  e.setBaudRate(2400);
  e.setDownloadKbAllowance(500);
  e.setNextEventTime("04:30");
  kit.time.minutesLeft = -2;
  kit.ra.nodeNumber = 3;
  // The single-digit hour and minute show the zero padding in "09:05".
  clock.set(1991, 12, 20, 9, 5, 7);  // a Friday

  struct Case {
    char code;
    std::string text;
  } cases[] = {{'A', "0"},         {'B', ""},     {'F', "77"},  {'G', "Friday"}, {'I', "09:05"},
               {'J', "20-Dec-91"}, {'L', "0"},    {'N', "0"},   {'P', "0"},      {'O', "-2"},
               {'Q', "-2"},        {'R', "2400"}, {'S', "Fri"}, {'T', "500"},    {'V', "04:30"},
               {'W', "3"},         {'C', ""},     {'x', ""}};
  for (const Case& c : cases)
    EXPECT_EQ(expandSystemCode(kit, static_cast<std::uint8_t>(c.code)), c.text) << "^K" << c.code;

  // Expansion reads the clock at each call, so the same codes now give the new day. The day below
  // 10 also checks the padding in "05-Mar-91".
  clock.set(1991, 3, 5, 12, 0);
  EXPECT_EQ(expandSystemCode(kit, 'J'), "05-Mar-91");
  EXPECT_EQ(expandSystemCode(kit, 'G'), "Tuesday");
}

TEST_F(TextDisplayTest, CodesInAFileAreExpanded) {
  kit.ra.exitInfo.setUserName("JANE DOE");
  kit.ra.nodeNumber = 2;
  // The last code is split from its letter because "A" is a hex digit and would be read as part of
  // the escape; "W" is not, so it can follow directly.
  std::string sent = showOnLine(
      "Hi \x06W on node \x0bW, \x06"
      "A.");
  EXPECT_EQ(sent, "Hi Jane on node 2, JANE DOE." + kDefaultColour + "\n\r");
}

TEST_F(TextDisplayTest, CodesBringTheCallersFieldsWithoutTheirEscapes) {
  // The file's own ANSI stays; the fields come from outside.
  kit.ra.exitInfo.setUserName("\x1b]0;owned\x07JANE\x1b[2J\r\nDOE");
  kit.ra.exitInfo.setUserLocation("\x1b[6nTOWN\x7f");
  std::string sent = showOnLine(
      "\x1b[1m\x06"
      "A/\x06"
      "B");
  EXPECT_EQ(sent, "\x1b[1mJANEDOE/TOWN" + kDefaultColour + "\n\r");
}

TEST_F(TextDisplayTest, KxEndsTheCall) {
  file("MENU.ASC", "Bye\x0bXnever shown");
  openLine();
  // The display does not return here: the code ends the call from inside it, and endCodeOf catches
  // that end and yields its code. The text after the code and the usual closing colour are not
  // sent.
  EXPECT_EQ(endCodeOf([&] { showTextFile(kit, "MENU.A*", ""); }), 0);
  EXPECT_EQ(recordWrites, 1);
  EXPECT_EQ(line.sent, "Bye");
}

// The month must be two digits from 01 to 12, so "3-15-91" is refused although its meaning seems
// clear. Bad input yields the word "Invalid".
TEST_F(TextDisplayTest, LongDate) {
  struct Case {
    std::string date, text;
  } cases[] = {{"03-15-91", "15-Mar-91"}, {"12-01-99", "01-Dec-99"}, {"13-01-91", "Invalid"},
               {"00-01-91", "Invalid"},   {"", "Invalid"},           {"3-15-91", "Invalid"},
               {"xx-15-91", "Invalid"}};
  for (const Case& c : cases) EXPECT_EQ(longDate(c.date), c.text) << c.date;
}

TEST_F(TextDisplayTest, TabExpansionAndCodesSplitOrAtTheEndAreSafe) {
  // A code letter cut off by the end of the file, a lone ESC, NUL bytes and
  // a very long line: each display ends and nothing is left waiting.
  const std::string cases[] = {"abc\x06",
                               "abc\x0b",
                               "abc\x1b",
                               "abc\x1b[",
                               "abc\x16",
                               "abc\x16\x01",
                               std::string(5, '\0'),
                               std::string(20000, 'x') + "\x1b[1;3"};
  for (const std::string& c : cases) {
    line.sent.clear();
    showOnLine(c);
    EXPECT_TRUE(shown);
    EXPECT_GE(line.sent.size(), 3u);
  }
}

TEST_F(TextDisplayTest, FileEndingInsideASequenceThat26DoesNotEndStillEnds) {
  // ANSI music runs to ^N; an AVATAR pattern of 200 bytes is still being
  // collected when the file ends.
  const std::string cases[] = {"tune\x1b[MFCDEC",
                               "pattern\x16\x19\xc8"
                               "ab",
                               "\x16\x19\x1a\x1a\x1a\x1a"};
  // Only the start of the output is compared: the unfinished sequence must arrive byte for byte,
  // whatever follows it. In the third case the length byte is 26 and so are the pattern bytes,
  // which must count as data and not as the end of the text.
  for (const std::string& c : cases) {
    line.sent.clear();
    std::string sent = showOnLine(c);
    EXPECT_TRUE(shown);
    EXPECT_EQ(sent.substr(0, c.size()), c);
  }
}

TEST_F(TextDisplayTest, AvatarAttributeByte26IsNotTheEnd) {
  std::string sent = showOnLine(
      "\x16\x01\x1a"
      "after");
  EXPECT_EQ(sent,
            "\x16\x01\x1a"
            "after" +
                kDefaultColour + "\n\r");
  // The sequence itself prints nothing, so the first letter lands in the top left cell and carries
  // the attribute 0x1A.
  EXPECT_EQ(kit.screen.cell(1, 1).ch, 'a');
  EXPECT_EQ(kit.screen.cell(1, 1).attr, 0x1A);
}

TEST_F(TextDisplayTest, AWaitsForEnterWithoutEcho) {
  file("MENU.ASC",
       "before\x01"
       "after");
  openLine();
  // The keys before Enter are swallowed: x and y neither end the wait nor show up in the output,
  // and nothing stays queued for the next reader.
  answer("xy\r");
  EXPECT_TRUE(showTextFile(kit, "MENU.A*", ""));
  EXPECT_EQ(line.sent,
            "before"
            "after" +
                kDefaultColour + "\n\r");
  EXPECT_EQ(line.pendingInput(), 0u);
}

// --- paging --------------------------------------------------------------------

std::string lines(int n) {
  std::string s;
  // The line feed comes before the carriage return, which lets the paging test see a prompt fall
  // between the two.
  for (int i = 1; i <= n; ++i) s += "L" + std::to_string(i) + "\n\r";
  return s;
}

TEST_F(TextDisplayTest, MorePromptAfterPageLengthLineFeeds) {
  kit.console.pageLength = 3;
  answer("\r");
  std::string sent = showOnLine(lines(5));
  std::string erase;
  // One backspace, space, backspace for each of the prompt's 16 characters. After that the colour
  // in force before the prompt is set again, which is not the default colour sent at the end.
  for (int i = 0; i < 16; ++i) erase += "\b \b";
  std::string prompt = kAnsiMagenta + kMore + erase + "\x1b[0;37;40m";
  // The prompt follows the third line feed at once, before the CR after it.
  EXPECT_EQ(sent, "L1\n\rL2\n\rL3\n" + prompt + "\rL4\n\rL5\n\r" + kDefaultColour);
}

TEST_F(TextDisplayTest, PromptCountsByAnswer) {
  struct Case {
    std::string answers;
    int pageLength;
    std::string text;
    std::size_t prompts;
    bool reachesTheEnd;
  } cases[] = {
      {"\r\r\r\r", 2, lines(9), 4, true},
      {"=", 2, lines(9), 1, true},   // no prompt after "="
      {"N", 2, lines(9), 1, false},  // ends the display at once
      {"n", 2, lines(9), 1, false},
      {"Y\r", 3, lines(7), 2, true},
      {"\r", 2, "L1\n\r\x0cL2\n\rL3\n\r", 1, true},  // a form feed restarts the count
      {"", 2, "L1\n\r\x05L2\n\rL3\n\r", 0, true},    // ^E: no paging
      {"\r=", 0, "ABC", 2, true},                    // page length 0: every byte
      {"", 1,
       "\x16\x01\x0a"
       "X",
       0, true},  // the LF is an attribute byte
  };
  for (const Case& c : cases) {
    line.sent.clear();
    kit.console.pageLength = static_cast<std::uint16_t>(c.pageLength);
    answer(c.answers);
    std::string sent = showOnLine(c.text);
    EXPECT_EQ(count(sent, kMore), c.prompts) << c.answers << " / " << c.text;
    // The end steps follow the text's last byte.
    bool ended = sent.find(c.text.back() + kDefaultColour) != std::string::npos;
    EXPECT_EQ(ended, c.reachesTheEnd) << c.answers << " / " << sent;
    EXPECT_TRUE(shown);
    // A key left over would answer a prompt in the next case and spoil its count.
    EXPECT_EQ(line.pendingInput(), 0u);
  }
}

TEST_F(TextDisplayTest, NAtThePromptStopsWithoutTheEndSteps) {
  kit.console.pageLength = 1;
  answer("N");
  std::string sent = showOnLine("one\n\rtwo\n\r");
  EXPECT_EQ(sent.find("two"), std::string::npos);
  // The default colour is part of the end steps, so its absence shows that N leaves the display
  // without them.
  EXPECT_EQ(sent.find(kDefaultColour), std::string::npos);
  EXPECT_EQ(kit.display.menuChoice, "");
}

// --- keys during the display -------------------------------------------------

TEST_F(TextDisplayTest, StopKeyPurgesSetsTheChoiceAndStops) {
  // The key is already waiting when the display starts, yet one byte goes out before it is
  // noticed. The lower case q matches the stop key Q and is stored in upper case. The colour
  // appears twice because the stop sends it with a line break and the end steps send it again; the
  // cursor is then at the left edge, so no second break follows.
  line.type("q");
  std::string sent = showOnLine("abcdef", "QX");
  EXPECT_TRUE(shown);
  EXPECT_EQ(kit.display.menuChoice, "Q");
  EXPECT_EQ(sent, "a" + kDefaultColour + "\n\r" + kDefaultColour);
  ASSERT_FALSE(line.calls.empty());
  EXPECT_EQ(line.calls.front(), "purge");
}

TEST_F(TextDisplayTest, LocalStopKeyInLocalModeDoesNotPurge) {
  file("MENU.ASC", "abcdef");
  // Without openLine the key comes from the local keyboard and the output goes only to the screen.
  // The blank after "a" shows that the text stopped there, and the line must not be touched at
  // all.
  keys.type("x");
  EXPECT_TRUE(showTextFile(kit, "MENU.A*", "QX"));
  EXPECT_EQ(kit.display.menuChoice, "X");
  EXPECT_EQ(kit.screen.rowText(1).substr(0, 2), "a ");
  EXPECT_TRUE(line.calls.empty());
}

TEST_F(TextDisplayTest, SStopsUnlessSwitchedOffByCtrlB) {
  // No stop keys are passed, so S works by itself. Code 2 at the start of the second text switches
  // that off, and the same key is then dropped.
  line.type("s");
  std::string sent = showOnLine("abcdef");
  EXPECT_EQ(kit.display.menuChoice, "S");
  EXPECT_EQ(sent.find("f"), std::string::npos);

  line.sent.clear();
  line.type("s");
  sent = showOnLine(
      "\x02"
      "abcdef");
  EXPECT_EQ(kit.display.menuChoice, "");
  EXPECT_NE(sent.find("abcdef"), std::string::npos);

  // ^C allows it again: the key comes with the answer to a More prompt.
  line.sent.clear();
  kit.console.pageLength = 1;
  // Enter answers the prompt after "x", and the s behind it is met by the display once "a" is out.
  // The check for "b" holds because neither the prompt nor the colour codes contain that letter.
  line.typeAt(clock.monotonicMs() + 1, "\rs");
  sent = showOnLine(
      "\x02\x03"
      "x\nabcdef");
  EXPECT_EQ(kit.display.menuChoice, "S");
  EXPECT_EQ(sent.find("b"), std::string::npos);
}

TEST_F(TextDisplayTest, PPausesForOneKeyThatIsNotShown) {
  // The p pauses and the z resumes; both are consumed and neither is sent to the caller.
  line.type("pz");
  std::string sent = showOnLine("abcdef");
  EXPECT_EQ(sent, "abcdef" + kDefaultColour + "\n\r");
  EXPECT_EQ(kit.display.menuChoice, "");
  EXPECT_EQ(line.pendingInput(), 0u);
}

TEST_F(TextDisplayTest, OtherKeysAreDropped) {
  line.type("k");
  std::string sent = showOnLine("abcdef", "Q");
  EXPECT_EQ(sent, "abcdef" + kDefaultColour + "\n\r");
  EXPECT_EQ(kit.display.menuChoice, "");
}

TEST_F(TextDisplayTest, KeysInsideASequenceWaitForItsEnd) {
  line.type("q");
  std::string sent = showOnLine("\x1b[1;31mabc", "Q");
  // The colour sequence is 7 bytes long. The waiting key is acted on once it is complete, before
  // any of "abc" is sent, so the terminal is not left inside half a sequence.
  EXPECT_EQ(sent.substr(0, 7 + kDefaultColour.size()), "\x1b[1;31m" + kDefaultColour)
      << "the sequence is sent whole, then the key stops the display";
  EXPECT_EQ(kit.display.menuChoice, "Q");
}

TEST_F(TextDisplayTest, LocalExtendedKeyGoesToTheSysopKeys) {
  file("MENU.ASC", "abcdef");
  // An extended key is not compared with the stop keys. It has its own effect, here on the
  // record's flag, and the text runs on to its end.
  keys.pressExtended(scan::AltN);
  EXPECT_TRUE(showTextFile(kit, "MENU.A*", "Q"));
  EXPECT_EQ(kit.ra.exitInfo.snFlag(), 1);
  EXPECT_EQ(kit.screen.rowText(1).substr(0, 6), "abcdef");
}

TEST_F(TextDisplayTest, StopKeyDuringTheDrainSuppressesThePrompt) {
  kit.console.pageLength = 1;
  file("MENU.ASC", "one\n\rtwo\n\r");
  openLine();
  // The output stays busy until 3000 ms, so the display is still waiting to show the prompt when
  // the key arrives at 1000 ms. The key must end the display there, before the prompt is sent.
  line.outputBusyUntilMs = 3000;
  line.typeAt(1000, "q");
  EXPECT_TRUE(showTextFile(kit, "MENU.A*", "Q"));
  EXPECT_EQ(line.sent.find(kMore), std::string::npos);
  EXPECT_EQ(line.sent.find("two"), std::string::npos);
  EXPECT_EQ(kit.display.menuChoice, "Q");
  EXPECT_GE(clock.elapsedMs(), 1000);
}

TEST_F(TextDisplayTest, DrainWaitsForTheOutputBeforeThePrompt) {
  kit.console.pageLength = 1;
  file("MENU.ASC", "one\n\rtwo");
  openLine();
  line.outputBusyUntilMs = 2000;
  std::int64_t promptAt = -1;
  // The capital M occurs in neither the text nor the colour codes, so the first one sent marks the
  // start of the prompt.
  line.onSend = [&](std::uint8_t b) {
    if (b == 'M' && promptAt < 0) promptAt = clock.elapsedMs();
  };
  // The answer has to come after the output is free at 2000 ms. An earlier key would be taken
  // during the wait and the prompt would have no answer.
  line.typeAt(2500, "\r");
  EXPECT_TRUE(showTextFile(kit, "MENU.A*", ""));
  EXPECT_GE(promptAt, 2000);
  EXPECT_NE(line.sent.find("two"), std::string::npos);
}

}  // namespace
}  // namespace kivo
