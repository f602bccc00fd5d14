// The drop file reader of kivo-dropfile: DOOR32.SYS and DORINFO1.DEF read
// into a caller, every malformed line named, and the records built from it.
#include "dropfile/drop_files.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kivo {
namespace {

// Every line gets the line end, the last one too. A test that needs an unfinished last line cuts
// it off afterwards.
std::string door32(std::vector<std::string> lines, const char* end = "\r\n") {
  std::string s;
  for (const std::string& l : lines) s += l + end;
  return s;
}

// A valid caller that the tests alter one line at a time. The indexes used are zero-based: 0 is
// the comm type, 2 the speed, 5 the real name, 6 the alias, 7 the security level, 8 the minutes, 9
// the emulation and 10 the node.
const std::vector<std::string> kTelnetCaller = {
    "2", "5", "115200", "Mystic BBS v1.12", "17", "Jane Doe", "JD", "50", "45", "1", "2"};

struct MalformedCase {
  const char* name;
  std::size_t line;         // 1-based line to change
  std::string replacement;  // the new text; "<cut>" ends the file before the line
  int errorLine;
  std::string messagePart;
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class Door32Malformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(Door32Malformed, NamesTheLine) {
  const MalformedCase& c = GetParam();
  std::vector<std::string> lines = kTelnetCaller;
  if (c.replacement == "<cut>") {
    lines.resize(c.line - 1);
  } else {
    lines[c.line - 1] = c.replacement;
  }
  DropParse p = parseDoor32Sys(door32(lines));
  ASSERT_TRUE(std::holds_alternative<DropFileError>(p));
  const DropFileError& e = std::get<DropFileError>(p);
  EXPECT_EQ(e.line, c.errorLine);
  EXPECT_NE(e.message.find("line " + std::to_string(c.errorLine) + " "), std::string::npos)
      << e.message;
  EXPECT_NE(e.message.find(c.messagePart), std::string::npos) << e.message;
}

INSTANTIATE_TEST_SUITE_P(
    EveryLine, Door32Malformed,
    ::testing::Values(
        MalformedCase{"EmptyFile", 1, "<cut>", 1, "comm type): missing"},
        MalformedCase{"CommTypeThree", 1, "3", 1, "'3' is not a number from 0 to 2"},
        MalformedCase{"CommTypeWord", 1, "telnet", 1, "comm type"},
        MalformedCase{"HandleNegative", 2, "-1", 2, "comm handle"},
        MalformedCase{"HandleMissing", 2, "<cut>", 2, "missing (the file ends after line 1)"},
        MalformedCase{"SpeedWord", 3, "fast", 3, "speed"},
        MalformedCase{"RecordNumberWord", 5, "x", 5, "user record number"},
        MalformedCase{"RealNameEmpty", 6, "  ", 6, "real name): empty"},
        MalformedCase{"RealNameOnlyEscapes", 6, "\x1b[2J\x07\x1b]0;x\x07", 6,
                      "real name): empty without its control bytes"},
        MalformedCase{"RealNameBlank", 6, "   ", 6, "real name): empty"},
        MalformedCase{"SecurityAbove65535", 8, "65536", 8, "security level"},
        MalformedCase{"MinutesWord", 9, "lots", 9, "minutes left"},
        MalformedCase{"EmulationFive", 10, "5", 10, "emulation"},
        MalformedCase{"NodeZero", 11, "0", 11, "node number"},
        MalformedCase{"NodeHundred", 11, "100", 11, "from 1 to 99"},
        MalformedCase{"NodeMissing", 11, "<cut>", 11, "missing (the file ends after line 10)"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(Door32Sys, ATelnetCallerIsReadFieldByField) {
  DropParse p = parseDoor32Sys(door32(kTelnetCaller));
  ASSERT_TRUE(std::holds_alternative<DropCaller>(p));
  const DropCaller& c = std::get<DropCaller>(p);
  EXPECT_EQ(c.comm, CommType::Telnet);
  EXPECT_EQ(c.handle, 5);
  EXPECT_EQ(c.speed, 115200u);
  EXPECT_EQ(c.realName, "Jane Doe");
  EXPECT_EQ(c.alias, "JD");
  EXPECT_EQ(c.security, 50);
  EXPECT_EQ(c.minutes, 45);
  EXPECT_EQ(c.emulation, Emulation::Ansi);
  EXPECT_EQ(c.node, 2);
  // None of the lines names a port, so this is the value a caller has when the file says nothing
  // about it.
  EXPECT_EQ(c.port, 1);
}

TEST(Door32Sys, LineEndsSpacesAndExtraLinesDoNotMatter) {
  std::vector<std::string> lines = kTelnetCaller;
  // Blanks around a number are ignored, and lines after the eleventh are not read as an error.
  lines[7] = " 50 ";
  lines.push_back("an extra line some BBSes write");
  for (const char* end : {"\r\n", "\n"}) {
    DropParse p = parseDoor32Sys(door32(lines, end));
    // The message on the right is evaluated only when the assertion fails. On success the variant
    // holds a caller, and asking it for the error would throw.
    ASSERT_TRUE(std::holds_alternative<DropCaller>(p)) << std::get<DropFileError>(p).message;
    EXPECT_EQ(std::get<DropCaller>(p).security, 50);
  }
  // No line end after the last line.
  std::string text = door32(kTelnetCaller);
  // Removes the two bytes of the final line end, so the node number runs up to the end of the
  // text.
  text.resize(text.size() - 2);
  EXPECT_TRUE(std::holds_alternative<DropCaller>(parseDoor32Sys(text)));
}

TEST(Door32Sys, EmulationCodesAndTheirTerminals) {
  // Codes 3 and 4 have no terminal type of their own here and are treated as ANSI. Code 5 is
  // refused, as the malformed cases show.
  const std::pair<const char*, Emulation> cases[] = {{"0", Emulation::Plain},
                                                     {"1", Emulation::Ansi},
                                                     {"2", Emulation::Avatar},
                                                     {"3", Emulation::Ansi},
                                                     {"4", Emulation::Ansi}};
  for (const auto& [code, emulation] : cases) {
    std::vector<std::string> lines = kTelnetCaller;
    lines[9] = code;
    DropParse p = parseDoor32Sys(door32(lines));
    ASSERT_TRUE(std::holds_alternative<DropCaller>(p)) << code;
    EXPECT_EQ(std::get<DropCaller>(p).emulation, emulation) << code;
  }
}

// An empty alias is replaced by the real name, whereas an empty real name is an error. Minutes
// above 65535 are lowered to that value, whereas a security level above it makes the whole file
// invalid.
TEST(Door32Sys, AnEmptyAliasIsTheRealNameAndHugeMinutesAreCapped) {
  std::vector<std::string> lines = kTelnetCaller;
  lines[6] = "";
  lines[8] = "100000";
  // std::get throws if the parser returned an error, so an unexpected failure still fails the test
  // without an assertion of its own.
  DropCaller c = std::get<DropCaller>(parseDoor32Sys(door32(lines)));
  EXPECT_EQ(c.alias, "Jane Doe");
  EXPECT_EQ(c.minutes, 65535);
}

// The record's speed field holds at most 65535. A telnet caller at 115200 would not fit and is
// written as 57600, while 65535 itself still passes unchanged. Zero is kept for local calls, so a
// remote caller without a speed gets 38400.
TEST(Door32Sys, SpeedsForTheSixteenBitField) {
  struct Case {
    const char* comm;
    const char* speed;
    std::uint16_t written;
  };
  const Case cases[] = {
      {"0", "38400", 0},      // local: always 0
      {"2", "0", 38400},      // remote without a speed: never 0
      {"2", "19200", 19200},  // as given
      {"2", "65535", 65535},  // the largest that fits
      {"2", "65536", 57600},  // above: 57600
      {"1", "115200", 57600},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = kTelnetCaller;
    lines[0] = c.comm;
    lines[2] = c.speed;
    DropCaller caller = std::get<DropCaller>(parseDoor32Sys(door32(lines)));
    EXPECT_EQ(exitInfoSpeed(caller), c.written) << c.comm << " " << c.speed;
  }
}

TEST(ExitInfoFromTemplate, CallerFieldsInTemplateBytesKept) {
  ExitInfo t;
  // Fills the template with a pattern that changes from byte to byte, so a byte that was cleared
  // or moved is likely to show. Two fields are then given plain values that can be checked by
  // name.
  for (std::size_t i = 0; i < ExitInfo::kSize; ++i) t.bytes[i] = static_cast<std::uint8_t>(i * 7);
  t.setFlags(0, 0x05);
  t.setDownloadKbAllowance(1234);
  std::vector<std::string> lines = kTelnetCaller;
  // Emulation 2 is AVATAR, so the result must have that flag on and ANSI off, whatever the pattern
  // left in those bits.
  lines[9] = "2";
  DropCaller c = std::get<DropCaller>(parseDoor32Sys(door32(lines)));
  // The date and time of this call are passed in but must not replace the dates that the template
  // already has.
  ExitInfo e = callerExitInfo(t, c, {"12-21-26", "02:49"});
  EXPECT_EQ(e.baudRate(), 57600);
  EXPECT_EQ(e.userName().str(), "Jane Doe");
  EXPECT_EQ(e.handle().str(), "JD");
  EXPECT_EQ(e.securityLevel(), 50);
  EXPECT_EQ(e.timeLeft(), 45);
  EXPECT_FALSE(e.hasAnsi());
  EXPECT_TRUE(e.hasAvatar());
  EXPECT_EQ(e.flags(0), 0x05);
  EXPECT_EQ(e.downloadKbAllowance(), 1234);
  // The template's dates stay, bytes of no caller field too.
  EXPECT_EQ(e.lastCallDate().str(), t.lastCallDate().str());
  EXPECT_EQ(e.firstCallDate().str(), t.firstCallDate().str());
  // Samples bytes spread over the record that belong to no caller field.
  for (std::size_t off : {std::size_t{2}, std::size_t{240}, std::size_t{600}, std::size_t{1492}})
    EXPECT_EQ(e.bytes[off], t.bytes[off]) << off;
}

TEST(ExitInfoFromTemplate, ACallerWithoutDatesGetsThisCallsDate) {
  // A fresh record has empty dates, which is the case where the date and time of this call are
  // filled in. Both the first and the last call then show the same day.
  ExitInfo t;
  DropCaller c = std::get<DropCaller>(parseDoor32Sys(door32(kTelnetCaller)));
  ExitInfo e = callerExitInfo(t, c, {"12-21-26", "02:49"});
  EXPECT_EQ(e.lastCallDate().str(), "12-21-26");
  EXPECT_EQ(e.lastCallTime().str(), "02:49");
  EXPECT_EQ(e.firstCallDate().str(), "12-21-26");
}

TEST(DorInfoFromTemplate, TemplateLinesAndCallerLines) {
  const std::string tmpl =
      "MY BBS\r\nANNA\r\nSYSOP\r\nCOM1\r\n0 "
      "BAUD,N,8,1\r\n0\r\nX\r\nY\r\nNOWHERE\r\n1\r\n1\r\n1\r\n-1\r\n";
  DropCaller c = std::get<DropCaller>(parseDoor32Sys(door32(kTelnetCaller)));
  EXPECT_EQ(callerDorInfo(tmpl, c),
            "MY BBS\r\nANNA\r\nSYSOP\r\nCOM1\r\n57600 BAUD,N,8,1\r\n0\r\nJANE\r\nDOE\r\n"
            "\r\n1\r\n50\r\n45\r\n-1\r\n");  // DOOR32.SYS tells no location: none
  std::vector<std::string> local = kTelnetCaller;
  local[0] = "0";
  local[5] = "Sysop";
  local[9] = "0";
  c = std::get<DropCaller>(parseDoor32Sys(door32(local)));
  EXPECT_EQ(callerDorInfo(tmpl, c),
            "MY BBS\r\nANNA\r\nSYSOP\r\nCOM0\r\n0 BAUD,N,8,1\r\n0\r\nSYSOP\r\n\r\n"
            "\r\n0\r\n50\r\n45\r\n-1\r\n");
}

// A telnet line is named by its handle, a serial one by its device path. The speed is added behind
// "@" only when it is not 0.
TEST(LineSetting, TelnetHandleAndSerialTty) {
  DropCaller c;
  c.comm = CommType::Telnet;
  c.handle = 7;
  EXPECT_EQ(lineSettingFor(c, "", 0), "telnet-fd:7");
  c.comm = CommType::Serial;
  EXPECT_EQ(lineSettingFor(c, "/dev/ttyS1", 115200), "serial:/dev/ttyS1@115200");
  EXPECT_EQ(lineSettingFor(c, "/dev/pts/4", 0), "serial:/dev/pts/4");
}

const std::string kDorInfo =
    "SOME BBS\r\nJOE\r\nSYSOP\r\nCOM2\r\n19200 BAUD,N,8,1\r\n0\r\nMARY\r\nJONES\r\n"
    "RIVERTOWN\r\n2\r\n30\r\n25\r\n-1\r\n";

TEST(DorInfoAlone, ReadsPortSpeedNameAndLimits) {
  // The node is passed in, since no line of this format gives it; it can be taken from the file
  // name with dorInfoNode.
  DropParse p = parseDorInfo(kDorInfo, 3);
  ASSERT_TRUE(std::holds_alternative<DropCaller>(p)) << std::get<DropFileError>(p).message;
  const DropCaller& c = std::get<DropCaller>(p);
  EXPECT_EQ(c.comm, CommType::Serial);
  EXPECT_EQ(c.port, 2);
  EXPECT_EQ(c.speed, 19200u);
  EXPECT_EQ(c.realName, "MARY JONES");
  EXPECT_EQ(c.location, "RIVERTOWN");
  EXPECT_EQ(c.emulation, Emulation::Avatar);
  EXPECT_EQ(c.security, 30);
  EXPECT_EQ(c.minutes, 25);
  EXPECT_EQ(c.node, 3);
}

TEST(DorInfoAlone, MalformedLinesAreNamed) {
  struct Case {
    std::string from, to;
    int line;
  };
  const Case cases[] = {{"COM2", "com2", 4},
                        {"COM2", "COM5", 4},
                        {"19200 BAUD", "FAST", 5},
                        {"\r\nMARY\r\n", "\r\n\r\n", 7},
                        {"\r\n2\r\n30", "\r\n9\r\n30", 10},
                        {"30\r\n25", "x\r\n25", 11},
                        {"25\r\n-1", "y\r\n-1", 12},
                        {"RIVERTOWN\r\n2\r\n30\r\n25\r\n-1\r\n", "RIVERTOWN\r\n", 10}};
  for (const Case& c : cases) {
    std::string text = kDorInfo;
    text.replace(text.find(c.from), c.from.size(), c.to);
    DropParse p = parseDorInfo(text, 1);
    ASSERT_TRUE(std::holds_alternative<DropFileError>(p)) << c.to;
    EXPECT_EQ(std::get<DropFileError>(p).line, c.line) << std::get<DropFileError>(p).message;
  }
}

TEST(DorInfoAlone, NodeFromTheFileName) {
  // The character behind DORINFO is the node: digits 1 to 9 stand for themselves, and letters go
  // on from A as 10 to Z as 35. Case does not matter. Zero, no character at all or another file
  // name gives no node.
  const std::pair<const char*, std::optional<int>> cases[] = {{"DORINFO1.DEF", 1},
                                                              {"dorinfo2.def", 2},
                                                              {"DORINFOA.DEF", 10},
                                                              {"DORINFOZ.DEF", 35},
                                                              {"DORINFO0.DEF", std::nullopt},
                                                              {"DORINFO.DEF", std::nullopt},
                                                              {"DOOR32.SYS", std::nullopt}};
  for (const auto& [name, node] : cases) EXPECT_EQ(dorInfoNode(name), node) << name;
}

// ---------------------------------------------------------------------------
// The caller's texts

struct TextCase {
  const char* name;
  std::string raw;
  std::size_t max;
  std::string expected;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class CallerText : public ::testing::TestWithParam<TextCase> {};

TEST_P(CallerText, IsCp437WithoutControlsAndCut) {
  EXPECT_EQ(callerText(GetParam().raw, GetParam().max), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CallerText,
    ::testing::Values(
        TextCase{"Plain", "Jane Doe", 35, "Jane Doe"},
        TextCase{"Utf8BecomesCp437", "Jos\xC3\xA9 M\xC3\xBCller", 35, "Jos\x82 M\x81ller"},
        TextCase{"Utf8WithoutACp437CharacterDropsIt", "Zo\xC3\xAB \xE2\x82\xAC", 35, "Zo\x89"},
        TextCase{"Cp437StaysCp437", "Jos\x82 M\x81ller", 35, "Jos\x82 M\x81ller"},
        // The name that retitled the caller's window and asked for a cursor
        // report.
        TextCase{"EscapesRemovedWhole", "\x1b]0;PWNED\x07\x1b[6nJane", 35, "Jane"},
        TextCase{"ControlBytesRemoved", std::string("Ja\0ne\x07\x7f \x1b", 9), 35, "Jane"},
        TextCase{"Utf8C1Removed",
                 "Ja\xC2\x9B"
                 "6nne",
                 35, "Ja6nne"},
        TextCase{"CutToTheField", std::string(50, 'n'), 35, std::string(35, 'n')},
        TextCase{"CutCountsCharactersNotUtf8Bytes",
                 std::string(30, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 35,
                 std::string(30, 'a') + "\x82\x82\x82\x82\x82"},
        TextCase{"Trimmed", "  Jane  ", 35, "Jane"}),
    [](const ::testing::TestParamInfo<TextCase>& p) { return std::string(p.param.name); });

TEST(DropFileErrors, QuoteAtMostSixtyCharactersWithControlsEscaped) {
  std::vector<std::string> lines = kTelnetCaller;
  lines[7] = std::string(20 * 1024 * 1024, '\x1b') + "x";  // a 20 MB security level
  DropParse p = parseDoor32Sys(door32(lines));
  ASSERT_TRUE(std::holds_alternative<DropFileError>(p));
  const std::string& m = std::get<DropFileError>(p).message;
  EXPECT_LT(m.size(), 60u * 4 + 100) << m.size();
  EXPECT_NE(m.find("'\\x1b\\x1b"), std::string::npos) << m;
  EXPECT_EQ(m.find('\x1b'), std::string::npos);
  EXPECT_NE(m.find("...'"), std::string::npos) << m;
}

// ---------------------------------------------------------------------------
// DOOR.SYS and the format by the contents

std::vector<std::string> doorSysLines() {
  std::vector<std::string> l(52, "");
  const std::pair<int, const char*> set[] = {{1, "COM1:"},
                                             {2, "38400"},
                                             {3, "8"},
                                             {4, "3"},
                                             {5, "38400"},
                                             {6, "Y"},
                                             {7, "N"},
                                             {8, "Y"},
                                             {9, "Y"},
                                             {10, "Bob Smith"},
                                             {11, "Springfield"},
                                             {12, "555-1212"},
                                             {13, "555-1313"},
                                             {14, "SECRET"},
                                             {15, "40"},
                                             {16, "12"},
                                             {17, "01/01/27"},
                                             {18, "3600"},
                                             {19, "60"},
                                             {20, "GR"},
                                             {21, "24"},
                                             {22, "N"},
                                             {23, "1,2"},
                                             {24, "1"},
                                             {25, "12/31/99"},
                                             {26, "42"},
                                             {27, "Z"},
                                             {36, "Bobby"}};
  for (const auto& [n, v] : set) l[static_cast<std::size_t>(n - 1)] = v;
  return l;
}

TEST(DoorSys, ReadsTheLinesTheDoorNeeds) {
  DropParse p = parseDropFile(door32(doorSysLines()), "CALLER.TXT");
  ASSERT_TRUE(std::holds_alternative<DropCaller>(p)) << std::get<DropFileError>(p).message;
  const DropCaller& c = std::get<DropCaller>(p);
  EXPECT_EQ(c.comm, CommType::Unnamed);
  EXPECT_EQ(c.speed, 38400u);
  EXPECT_EQ(c.node, 3);
  EXPECT_EQ(c.realName, "Bob Smith");
  EXPECT_EQ(c.alias, "Bobby");
  EXPECT_EQ(c.location, "Springfield");
  EXPECT_EQ(c.security, 40);
  EXPECT_EQ(c.minutes, 60);
  EXPECT_EQ(c.emulation, Emulation::Ansi);
  EXPECT_EQ(c.screenLength, 24);
  EXPECT_EQ(c.userRecord, 42u);
  ExitInfo e = callerExitInfo(ExitInfo{}, c, {"01-02-27", "10:00"});
  EXPECT_EQ(e.screenLength(), 24);
  EXPECT_EQ(e.userLocation().str(), "Springfield");
}

TEST(DoorSys, TheShortFormAndALocalCall) {
  std::vector<std::string> l = doorSysLines();
  l.resize(21);
  l[0] = "COM0:";
  l[19] = "NG";
  DropParse p = parseDropFile(door32(l, "\n"), "DOOR.SYS");
  ASSERT_TRUE(std::holds_alternative<DropCaller>(p)) << std::get<DropFileError>(p).message;
  const DropCaller& c = std::get<DropCaller>(p);
  EXPECT_EQ(c.comm, CommType::Local);
  EXPECT_EQ(c.emulation, Emulation::Plain);
  EXPECT_EQ(c.alias, "Bob Smith");
  EXPECT_EQ(c.userRecord, 0u);
}

TEST(DoorSys, MalformedLinesAreNamed) {
  const std::pair<std::size_t, const char*> cases[] = {
      {1, "COMX:"}, {2, "fast"}, {4, "0"},  {10, ""},         {15, "high"},
      {19, "-5"},   {20, "VT"},  {21, "x"}, {26, "forty-two"}};
  for (const auto& [line, text] : cases) {
    std::vector<std::string> l = doorSysLines();
    l[line - 1] = text;
    DropParse p = parseDoorSys(door32(l));
    ASSERT_TRUE(std::holds_alternative<DropFileError>(p)) << line;
    EXPECT_EQ(std::get<DropFileError>(p).line, static_cast<int>(line))
        << std::get<DropFileError>(p).message;
  }
  std::vector<std::string> l = doorSysLines();
  l.resize(20);
  DropParse p = parseDoorSys(door32(l));
  ASSERT_TRUE(std::holds_alternative<DropFileError>(p));
  EXPECT_EQ(std::get<DropFileError>(p).line, 21);
}

TEST(DropFormat, ByTheContentsNotTheName) {
  EXPECT_EQ(dropFormatOf(door32(kTelnetCaller)), DropFormat::Door32Sys);
  EXPECT_EQ(dropFormatOf(door32(doorSysLines())), DropFormat::DoorSys);
  EXPECT_EQ(dropFormatOf(kDorInfo), DropFormat::DorInfo);
  EXPECT_EQ(dropFormatOf("Hello\r\nWorld\r\n"), DropFormat::Door32Sys);
  // A DOOR32.SYS called DORINFO1.DEF is a DOOR32.SYS.
  DropParse p = parseDropFile(door32(kTelnetCaller), "DORINFO1.DEF");
  ASSERT_TRUE(std::holds_alternative<DropCaller>(p));
  EXPECT_EQ(std::get<DropCaller>(p).node, 2);
  DropParse none = parseDropFile("Hello\r\n\x1b[2J", "x");
  ASSERT_TRUE(std::holds_alternative<DropFileError>(none));
  EXPECT_EQ(std::get<DropFileError>(none).message,
            "line 1 (comm type): 'Hello' is not a number from 0 to 2");
}

TEST(DropFormat, ADorInfoWhoseNameNamesNoNodeIsAnError) {
  for (const char* name : {"DORINFO0.DEF", "DORINFO.DEF", "caller.def", "DORINFO1.DEF.bak"}) {
    DropParse p = parseDropFile(kDorInfo, name);
    ASSERT_TRUE(std::holds_alternative<DropFileError>(p)) << name;
    EXPECT_NE(std::get<DropFileError>(p).message.find("names none"), std::string::npos)
        << std::get<DropFileError>(p).message;
  }
  DropParse p = parseDropFile(kDorInfo, "dorinfo4.def");
  ASSERT_TRUE(std::holds_alternative<DropCaller>(p));
  EXPECT_EQ(std::get<DropCaller>(p).node, 4);
}

}  // namespace
}  // namespace kivo
