// The file request entries, the transfer program's command line, its limits
// and the auto-start string; the request entry's own prompts.
#include "door/transfer_launch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/door_fixture.h"
#include "door/door_run.h"
#include "door/file_request.h"
#include "doorkit/fossil.h"

namespace kivo {
namespace {

TEST(RequestEntry, TheWorkedExamples) {
  struct Case {
    const char* typed;
    const char* entry;
  } cases[] = {
      {"game", "GAME.ZIP"},         {"verylongname", "VERYLONG.ZIP"},
      {"tools.*", "TOOLS.*"},       {"*", "*.ZIP"},
      {"readme.1st", "README.1ST"}, {"averylongname.txt", "LONGNAME.TXT"},
      {"eightchr", "EIGHTCHR.ZIP"}, {"?", "?.ZIP"},
  };
  // Names are cut to eight characters in two ways: "verylongname" has no dot and keeps its first
  // eight, while "averylongname.txt" keeps the eight just before its dot.
  for (const Case& c : cases) EXPECT_EQ(requestEntry(c.typed, ".ZIP"), c.entry) << c.typed;
  EXPECT_EQ(requestEntry("game", ".LZH"), "GAME.LZH");
  // With an empty default not even a dot is added.
  EXPECT_EQ(requestEntry("game", ""), "GAME");
}

// On a Linux file base a name is taken whole and in its case.
TEST(RequestEntry, LongNamesOnALinuxFileBase) {
  struct Case {
    const char* typed;
    const char* entry;
  } cases[] = {
      {"kernel-notes.tar.gz", "kernel-notes.tar.gz"},
      {"verylongname", "verylongname.ZIP"},
      {"Tetris.*", "Tetris.*"},
      {"*", "*.ZIP"},
  };
  for (const Case& c : cases) EXPECT_EQ(requestEntry(c.typed, ".ZIP", true), c.entry) << c.typed;
  // The results record holds 79 characters of path: the shortest area
  // directory leaves the rest to the name.
  EXPECT_EQ(longestRequestName({"/srv/files/games/", "C:\\F\\"}), 74u);
  EXPECT_EQ(longestRequestName({}), 79u);
}

TEST(RequestEntry, EightyTwoCharactersMayBeTyped) {
  const PString allowed = fileRequestCharacters();
  EXPECT_EQ(allowed.length(), 82u);
  for (char c : std::string_view(".+*_@^=><!\"#$%&()?- aZ09")) {
    EXPECT_NE(allowed.view().find(c), std::string_view::npos) << c;
  }
  // Without the backslash, slash and colon an entry can name no drive or directory, only a file.
  // Blanks are allowed above because they part several names.
  for (char c : std::string_view("\\:/,;[]|'`~{}")) {
    EXPECT_EQ(allowed.view().find(c), std::string_view::npos) << c;
  }
}

TEST(TransferCommandLine, TheWorkedExample) {
  TransferCommand c;
  c.program = "C:\\RA\\PROTOCOL\\BIMODEM.COM";
  c.configFile = "C:\\RA\\PROTOCOL\\BIMODEM.CFG";
  c.baudRate = 2400;
  c.bbsPort = "COM2";
  // /S is in bytes, 500 x 1024 = 512000, and /T is three minutes less than the 45 left.
  c.byteLimit = byteLimitOf(500);
  c.minutes = transferMinutes(45);
  c.withRequestList = true;
  EXPECT_EQ(transferParameters(c),
            "/C C:\\RA\\PROTOCOL\\BIMODEM.COM /CC:\\RA\\PROTOCOL\\BIMODEM.CFG /B2400 /L2 /S512000 "
            "/T42 /\x10interfac.$$$ /U@kivo.#$$");
  // The other end of each value: without a list /U is left out, COM0 becomes /L1, and a limit of 0
  // becomes /S1.
  c.withRequestList = false;
  c.baudRate = 0;
  c.bbsPort = "COM0";
  c.byteLimit = byteLimitOf(0);
  EXPECT_EQ(transferParameters(c),
            "/C C:\\RA\\PROTOCOL\\BIMODEM.COM /CC:\\RA\\PROTOCOL\\BIMODEM.CFG /B0 /L1 /S1 /T42 "
            "/\x10interfac.$$$");
}

TEST(TransferCommandLine, LimitsAndMinutes) {
  EXPECT_EQ(byteLimitOf(0), 1u);
  EXPECT_EQ(byteLimitOf(1), 1024u);
  EXPECT_EQ(byteLimitOf(65535), 67107840u);
  // 4194304 x 1024 is exactly 2 to the 32nd, so the result stops at the largest 32-bit value.
  EXPECT_EQ(byteLimitOf(4194304), 4294967295u);  // would wrap to 0 in 32 bits
  struct {
    std::int32_t left, passed;
  } minutes[] = {{3, 1}, {4, 1}, {5, 2}, {45, 42}, {0, 1}, {-10, 1}, {40000, 39997}};
  // Three minutes are held back, but at least one is passed on: 5 gives 2, while 3 and anything
  // below give 1.
  for (auto m : minutes) EXPECT_EQ(transferMinutes(m.left), m.passed) << m.left;
}

// A caret with a letter of either case, or with [, gives the control character, a doubled caret
// one plain caret. Before a digit or at the end it stays as typed.
TEST(AutoStart, CaretNotationForControlCharacters) {
  EXPECT_EQ(autoStartString(""), "");
  // The literal is split after \x18 because B and 0 are hex digits and would be read as part of
  // the escape.
  EXPECT_EQ(autoStartString("^XB00"),
            "\x18"
            "B00");
  EXPECT_EQ(autoStartString("^[[0m^^x"), "\x1B[0m^x");
  EXPECT_EQ(autoStartString("a^"), "a^");
  EXPECT_EQ(autoStartString("^1"), "^1");
  EXPECT_EQ(autoStartString("^m^j"), "\r\n");
}

// The request entry's prompts up to the request list, on a line.
class FileRequestTest : public DoorTest {
 protected:
  // Static because it supplies the base constructor's argument, when no object exists yet to call
  // a member on.
  static SampleOptions onLine() {
    SampleOptions o;
    o.speed = 2400;
    return o;
  }
  FileRequestTest() : DoorTest(onLine()) {}
  void SetUp() override {
    startUp(door);
    // Drops what start-up sent, so a test sees the request entry's output from its first byte.
    line.sent.clear();
  }
};

TEST_F(FileRequestTest, SpacesOnlyReturnToTheMenu) {
  line.type("   \r");
  enterFileRequest(door);
  // The entry field is 78 blanks and an end mark; the CR then takes the cursor back to its first
  // column, and what is typed appears in the primary colour.
  const std::string intro =
      door.state.secondaryColourCode.str() +
      "Enter the name(s) of the file(s) that you want to download: ('?' for help)\n\r"
      "(Seperate multiple files with spaces, Wildcards ok, Entension .ZIP default);\n\r" +
      std::string(78, ' ') + "<\r>" + door.state.primaryColourCode.str();
  EXPECT_EQ(line.sent.substr(0, intro.size()), intro);
  EXPECT_FALSE(nodeHas("kivo.#$$"));
  EXPECT_FALSE(door.transfer.requestListFromEntry);
}

TEST_F(FileRequestTest, KeysOutsideTheSetAreIgnoredAndAQuestionMarkShowsTheHelp) {
  // The sample help asks for Enter at its end.
  kit.console.pageLength = 1000;  // the whole help file without More prompts
  line.type("\\:/ ? \r");
  // Dated five seconds on, for the Enter prompt at the end of the help.
  line.typeAt(clock.monotonicMs() + 5000, "\r");
  auto code = endCodeOf([&] { enterFileRequest(door); });
  ASSERT_EQ(code, std::nullopt) << line.sent;
  // Only " ? " was taken; it shows the help file and comes back.
  EXPECT_NE(line.sent.find("<\r>" + door.state.primaryColourCode.str() + " ? \n\r"),
            std::string::npos);
  EXPECT_EQ(line.sent.find("Helpfile not found"), std::string::npos);
  EXPECT_FALSE(nodeHas("kivo.#$$"));

  // A mask that matches no file; the entry tells the caller and goes on.
  door.state.config.setHelpFile("C:\\RA\\TEXTFILES\\NOHELP.A*");
  line.sent.clear();
  line.type("?\r");
  enterFileRequest(door);
  EXPECT_NE(line.sent.find("Helpfile not found\n\r"), std::string::npos);
}

// The line after the transfer program: what the caller's side still sends
// (its program's closing bytes, its cancel) is dropped until the line has
// been quiet; a key typed after that is kept for the prompts.
class SettleTest : public DoorTest {
 protected:
  void SetUp() override {
    openLine();
    kit.console.localMode = false;
  }
  // Takes only what has arrived by the fake clock's present time; bytes dated later stay out of
  // it.
  std::string pendingBytes() {
    std::string left;
    while (byteWaiting(kit)) left += static_cast<char>(receiveByte(kit));
    return left;
  }
};

TEST_F(SettleTest, WhatComesUntilTheLineIsQuietIsDroppedAndAKeyAfterItKept) {
  struct Arrival {
    std::int64_t atMs;
    std::string bytes;
  };
  struct Case {
    const char* what;
    std::vector<Arrival> arrivals;
    std::string kept;
  } cases[] = {
      {"nothing comes", {}, ""},
      {"closing OO, then a key", {{0, "OO"}, {kSettleQuietMs * 3, "x"}}, "x"},
      {"a cancel late in the quiet time restarts it",
       {{0, "OO"}, {kSettleQuietMs - 100, std::string(10, '\x18')}, {kSettleQuietMs * 4, "y"}},
       "y"},
  };
  // The cases share one line and clock. Reading the kept bytes at the end empties the line for the
  // next case, and arrival times count from each case's own start.
  for (const Case& c : cases) {
    const std::int64_t start = clock.monotonicMs();
    for (const Arrival& a : c.arrivals) line.typeAt(start + a.atMs, a.bytes);
    settleLineAfterTransfer(kit);
    const std::int64_t took = clock.monotonicMs() - start;
    // In the third case the bytes at 100 ms before the end of the quiet time start it anew, so the
    // wait ends near twice that time, well before the key at four times.
    EXPECT_GE(took, kSettleQuietMs) << c.what;
    EXPECT_LT(took, kSettleLimitMs) << c.what;
    // Everything still to come is the key, once its time is there.
    clock.delay(kSettleQuietMs * 4);
    EXPECT_EQ(pendingBytes(), c.kept) << c.what;
  }
}

TEST_F(SettleTest, ACallerThatNeverStopsSendingHoldsTheDoorOnlyForTheLimit) {
  const std::int64_t start = clock.monotonicMs();
  // A byte every 100 ms is closer together than the quiet time, so only the limit can end the
  // wait. The stream goes on for four limits, which leaves bytes over at the end.
  for (std::int64_t t = 0; t < 4 * kSettleLimitMs; t += 100) line.typeAt(start + t, "\x18");
  settleLineAfterTransfer(kit);
  const std::int64_t took = clock.monotonicMs() - start;
  EXPECT_GE(took, kSettleLimitMs);
  EXPECT_LT(took, kSettleLimitMs + kSettleQuietMs);
  EXPECT_GT(line.pendingInput(), 0u);
}

TEST_F(SettleTest, ALostCarrierEndsTheWaitAtOnce) {
  line.type("OO");
  line.carrier = false;
  const std::int64_t start = clock.monotonicMs();
  settleLineAfterTransfer(kit);
  // The fake clock has not moved at all: with no carrier there is no waiting, though two bytes
  // were there.
  EXPECT_EQ(clock.monotonicMs(), start);
}

}  // namespace
}  // namespace kivo
