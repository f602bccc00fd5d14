#include "doorkit/sysop_keys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "doorkit/console.h"
#include "doorkit/kit_fixture.h"
#include "fakes/fake_drives.h"
#include "platform/fatal_io.h"
#include "platform/keyboard.h"

namespace kivo {
namespace {

using Calls = std::vector<std::string>;

// The exact bytes expected in line.sent. Tests that turn ansiEnabled off expect the same texts
// without these sequences.
const std::string kYellow = "\x1b[1;33;40m";
const std::string kGreen = "\x1b[0;32;40m";
const std::string kWhite = "\x1b[1;37;40m";
const std::string kLightRed = "\x1b[1;31;40m";
// The full trace of a hang-up in line.calls: DTR is pulsed twice and stays low. Comparing the
// whole list also proves that no purge came first.
const std::string kDtrDrop[] = {"dtr 1", "dtr 0", "dtr 1", "dtr 0"};

class SysopKeysTest : public KitTest {
 protected:
  // Foreground 15 on background 1 gives the box attribute 0x1F checked below, and 600 seconds is
  // the 600'000 ms of the inactivity case.
  SysopKeysTest() {
    kit.ra.raConfig.setInactivitySeconds(600);
    kit.ra.raConfig.setWindowForeground(15);
    kit.ra.raConfig.setWindowBackground(1);
    installSysopKeys(kit);
    // The hook reads comspec at the time of the lookup, so a test may set it after construction.
    // While it is empty, COMSPEC counts as not set.
    kit.hooks.environment = [this](std::string_view name) -> std::optional<std::string> {
      if (name == "COMSPEC" && !comspec.empty()) return comspec;
      return std::nullopt;
    };
  }

  // A key wait of a prompt: what a sysop key acts inside.
  std::uint8_t prompt() { return getKeyPattern(kit); }

  // Local keys that arrive `ms` from now. A key right behind an extended key
  // would be read as a scan code by the prompt's second call of the
  // handler, as on the PC, so the keys that answer a prompt come later.
  void later(const std::string& bytes, std::int64_t ms = 1000) {
    // typeAt takes a point on the clock, not a delay, hence the sum.
    keys.typeAt(clock.monotonicMs() + ms, bytes);
  }

  // A stand-in command interpreter that records its arguments, one a line.
  void standInComspec(const std::string& extra = "") {
    // The script prints the argument count first, so a start without arguments leaves exactly
    // "0\n" in "args". The file's mere existence shows that a shell ran. `extra` is run after the
    // arguments are recorded.
    comspec = drives.host("comspec.sh");
    drives.writeFile("comspec.sh", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" +
                                       drives.host("args") + "'\n" + extra);
    ::chmod(comspec.c_str(), 0755);
  }

  // Both ends are inclusive and rows count from 1, so (1, 25) is the whole screen.
  std::vector<std::string> screenRows(int from, int to) const {
    std::vector<std::string> rows;
    for (int r = from; r <= to; ++r) rows.push_back(kit.screen.rowText(r));
    return rows;
  }

  FakeDrives drives;
  std::string comspec;
};

// --- the handler's table --------------------------------------------------------

TEST_F(SysopKeysTest, KeysOffReadNothing) {
  // With the keys off the handler returns its "nothing" value, a space, and must leave the key
  // queued. The prompt then gets ';', which is 59.
  kit.sysop.sysopKeysEnabled = false;
  keys.type(";");
  EXPECT_EQ(handleSysopKey(kit), ' ');
  EXPECT_EQ(keys.pending(), 1u);
  EXPECT_EQ(prompt(), ';') << "F1's scan code arrives as an ordinary key";
}

TEST_F(SysopKeysTest, NothingWaitingReadsNothing) { EXPECT_EQ(handleSysopKey(kit), ' '); }

// Each code is typed as a bare byte straight to the handler, without the leading NUL of an
// extended key. The handler consumes it and returns it unchanged, and the checks after the loop
// show that nothing else moved.
TEST_F(SysopKeysTest, FunctionCursorAndUnknownKeysDoNothing) {
  openLine();
  kit.ra.exitInfo.setSecurityLevel(50);
  writeBoth(kit, "text");
  const Screen before = kit.screen;
  const std::string sentBefore = line.sent;
  std::vector<std::uint8_t> codes;
  for (std::uint8_t c = scan::F1; c <= scan::F10; ++c) codes.push_back(c);
  // 0 and 255 are the ends of the byte range, where a table lookup is most likely to go wrong.
  codes.insert(codes.end(), {scan::Up, scan::Down, scan::Left, scan::AltX, 0, 255});
  for (std::uint8_t c : codes) {
    keys.type(std::string(1, static_cast<char>(c)));
    EXPECT_EQ(handleSysopKey(kit), c);
  }
  EXPECT_EQ(kit.screen, before);
  EXPECT_EQ(line.sent, sentBefore);
  EXPECT_EQ(kit.time.minutesLeft, 60);
  EXPECT_EQ(kit.ra.exitInfo.securityLevel(), 50);
  EXPECT_EQ(kit.ra.exitInfo.snFlag(), 0);
  EXPECT_EQ(keys.pending(), 0u);
}

TEST_F(SysopKeysTest, AltNTogglesOnEachPress) {
  // Starting from 7, the presses give 0, 1, 0: a nonzero value is cleared, not inverted bit by
  // bit.
  kit.ra.exitInfo.setSnFlag(7);  // any other value counts as set
  std::vector<int> seen;
  for (int i = 0; i < 3; ++i) {
    keys.pressExtended(scan::AltN);
    later("x");
    EXPECT_EQ(prompt(), 'x');
    seen.push_back(kit.ra.exitInfo.snFlag());
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 0}));
}

TEST_F(SysopKeysTest, AltRLeavesTheLineUp) {
  openLine();
  // A stalled output would make a drain visible, as a wait and then a "purge" in line.calls, so
  // the empty list below rules out both.
  line.outputStalled = true;
  keys.pressExtended(scan::AltR);
  // The lambda never returns normally here: the call ends inside the key wait and 0 is the exit
  // code.
  EXPECT_EQ(endCodeOf([&] { prompt(); }), 0);
  EXPECT_TRUE(kit.console.localMode);
  EXPECT_TRUE(line.calls.empty()) << "no drain, no DTR drop";
  EXPECT_EQ(recordWrites, 1);
}

TEST_F(SysopKeysTest, AltHHangsUp) {
  openLine();
  keys.pressExtended(scan::AltH);
  EXPECT_EQ(endCodeOf([&] { prompt(); }), 0);
  EXPECT_EQ(line.calls, (Calls(std::begin(kDtrDrop), std::end(kDtrDrop))));
  EXPECT_EQ(recordWrites, 1);
}

TEST_F(SysopKeysTest, NulFromTheCallerThenAPlainKeyIsTakenAsAScanCode) {
  openLine();
  // getKey hands the caller's NUL on as key 0, just like the first half of a local extended key.
  // The next local byte is therefore looked up as a scan code, although it came from a different
  // side.
  line.type(std::string(1, '\0'));
  EXPECT_EQ(getKey(kit), 0);
  keys.type("#");  // 35: Alt-H
  EXPECT_EQ(endCodeOf([&] { callSysopKeyHandler(kit); }), 0);
  EXPECT_EQ(line.calls, (Calls(std::begin(kDtrDrop), std::end(kDtrDrop))));
}

// --- lock-out --------------------------------------------------------------------

TEST_F(SysopKeysTest, AltLLocksOutWithTheBuiltInText) {
  openLine();
  kit.ra.exitInfo.setSecurityLevel(100);
  writeBoth(kit, "menu");
  keys.pressExtended(scan::AltL);
  EXPECT_EQ(endCodeOf([&] { prompt(); }), 0);
  EXPECT_EQ(kit.ra.exitInfo.securityLevel(), 0);
  EXPECT_EQ(recordWrites, 1);
  // The colour is sent once, before the first line, and the second line inherits it. The leading
  // "\n\r" takes the text off the caller's "menu" line.
  EXPECT_EQ(line.sent, "menu\n\r" + kLightRed + "  ** LOCKING OUT USER **\n\r" +
                           "  ** SECURITY LOCK-OUT COMPLETE **\n\r");
  EXPECT_EQ(line.calls, (Calls(std::begin(kDtrDrop), std::end(kDtrDrop))));
}

TEST_F(SysopKeysTest, AltLShowsTheLockoutFileWhenThereIsOne) {
  drives.writeFile("LOCKOUT.ASC", "Go away.");
  openLine();
  // Without ANSI no colour sequence is sent, so line.sent can be compared with the file's text and
  // a line end alone.
  kit.console.ansiEnabled = false;
  keys.pressExtended(scan::AltL);
  EXPECT_EQ(endCodeOf([&] { prompt(); }), 0);
  EXPECT_EQ(line.sent, "Go away.\n\r");
  EXPECT_EQ(kit.ra.exitInfo.securityLevel(), 0);
}

// --- security level --------------------------------------------------------------

TEST_F(SysopKeysTest, SecurityLevelTextRules) {
  // Three outcomes: a number from 0 to 65535 is taken, a number outside that range gives the
  // fallback 100, and text that is no number gives 0. Leading spaces, a plus sign and '$' for hex
  // are accepted, but a trailing space is not. So "-1" keeps 100, while "-" and "12 " give 0.
  struct Case {
    std::string text;
    std::uint16_t level;
  } cases[] = {{"20", 20},         {"0", 0},
               {"65535", 65535},   {"  7", 7},
               {"+9", 9},          {"$FFFF", 65535},
               {"$10", 16},        {"70000", 100},
               {"65536", 100},     {"-1", 100},
               {"$FFFFFFFF", 100}, {"99999999999", 0},  // too big even for 32 bits: no number
               {"abc", 0},         {"", 0},
               {"12 ", 0},         {"-", 0}};
  for (const Case& c : cases) EXPECT_EQ(securityLevelFromText(c.text, 100), c.level) << c.text;
}

TEST_F(SysopKeysTest, AltSEditsTheLevelInABoxLocally) {
  openLine();
  kit.ra.exitInfo.setSecurityLevel(100);
  writeBoth(kit, "menu prompt");
  const std::vector<std::string> before = screenRows(1, 25);
  const std::uint8_t attribute = kit.screen.attribute();

  std::vector<std::string> box;
  std::uint8_t boxAttr = 0;
  int cursorColumn = 0, cursorRow = 0;
  keys.pressExtended(scan::AltS);
  // The field opens with the old level in it, so three backspaces clear "100". The new level
  // arrives in two parts, leaving a pause at "2" in which the box can be looked at.
  keys.type("\b\b\b2");
  keys.typeAt(2000, "0\r");
  keys.typeAt(3000, "k");
  // Runs whenever the kit is about to sleep. The first sleep with the box open comes after the "2"
  // and before the "0" at 2000 ms, and the guard keeps that first picture.
  kit.hooks.beforeSleep = [&] {
    if (!box.empty() || !kit.sysop.securityBoxOpen) return;
    // Offset 29 is column 30, so this cuts out columns 30 to 49, the width of the box.
    for (int r = 10; r <= 14; ++r) box.push_back(kit.screen.rowText(r).substr(29, 20));
    boxAttr = kit.screen.cell(30, 10).attr;
    cursorColumn = kit.screen.cursorColumn();
    cursorRow = kit.screen.cursorRow();
  };

  EXPECT_EQ(prompt(), 'k');
  EXPECT_EQ(kit.ra.exitInfo.securityLevel(), 20);
  const std::string rule(18, '\xCD');
  EXPECT_EQ(box, (std::vector<std::string>{
                     "\xC9\xCD\xCD\xCD\xCD Security: \xCD\xCD\xCD\xBB",
                     "\xBA" + std::string(18, ' ') + "\xBA",
                     "\xBA       2" + std::string(10, ' ') + "\xBA",
                     "\xBA" + std::string(18, ' ') + "\xBA",
                     "\xC8" + rule + "\xBC",
                 }));
  EXPECT_EQ(boxAttr, 0x1F) << "the window colours";
  // The digit stands in column 38 of the box's middle row, so the cursor waits in 39.
  EXPECT_EQ(cursorColumn, 39);
  EXPECT_EQ(cursorRow, 12);
  EXPECT_EQ(line.sent, "menu prompt") << "the edit never reaches the caller";
  EXPECT_FALSE(kit.console.localMode);
  EXPECT_EQ(screenRows(1, 25), before) << "the screen comes back";
  // "menu prompt" is 11 characters long, so the restored cursor is in column 12.
  EXPECT_EQ(kit.screen.cursorColumn(), 12);
  EXPECT_EQ(kit.screen.attribute(), attribute);
  EXPECT_FALSE(kit.sysop.screenSaved);
}

TEST_F(SysopKeysTest, LevelOutOfRangeKeepsTheOldOne) {
  kit.ra.exitInfo.setSecurityLevel(100);
  struct Case {
    std::string typed;
    std::uint16_t level;
  } cases[] = {{"70000", 100}, {"-1", 100}, {"65535", 65535}, {"x", 0}};
  // The level is set back to 100 on each pass because the three backspaces are meant for a
  // three-digit field. "x" gives 0, unlike the out-of-range numbers, which keep 100.
  for (const Case& c : cases) {
    kit.ra.exitInfo.setSecurityLevel(100);
    keys.pressExtended(scan::AltS);
    keys.type("\b\b\b" + c.typed + "\r");
    later("k");
    EXPECT_EQ(prompt(), 'k');
    EXPECT_EQ(kit.ra.exitInfo.securityLevel(), c.level) << c.typed;
  }
}

TEST_F(SysopKeysTest, AltHInsideTheBoxHangsUpTheLineAsItWasBeforeTheBox) {
  openLine();
  keys.pressExtended(scan::AltS);
  keys.pressExtended(scan::AltH);
  EXPECT_EQ(endCodeOf([&] { prompt(); }), 0);
  // The edit is local only, so the console has to be back on the line before the call ends, or the
  // hang-up would be skipped as in a local call.
  EXPECT_FALSE(kit.console.localMode);
  EXPECT_EQ(line.calls, (Calls(std::begin(kDtrDrop), std::end(kDtrDrop))));
}

TEST_F(SysopKeysTest, AltLInsideTheBoxLocksOutOnTheLine) {
  openLine();
  kit.ra.exitInfo.setSecurityLevel(100);
  keys.pressExtended(scan::AltS);
  keys.pressExtended(scan::AltL);
  EXPECT_EQ(endCodeOf([&] { prompt(); }), 0);
  EXPECT_EQ(kit.ra.exitInfo.securityLevel(), 0);
  // The lock-out text has to reach the caller even though the box was still open when the key
  // came.
  EXPECT_NE(line.sent.find("LOCKING OUT USER"), std::string::npos) << "the caller is told";
  EXPECT_EQ(line.calls, (Calls(std::begin(kDtrDrop), std::end(kDtrDrop))));
}

TEST_F(SysopKeysTest, ACallEndedWhileTheBoxIsOpenEndsOnTheLineAsItWas) {
  // The sysop leaves the box open: the inactivity time-out or the time
  // limit ends the call, and it is the caller's line that is dropped.
  struct Case {
    const char* name;
    std::int32_t minutesLeft;
    // Each case makes one limit fall first: with 60 minutes left the 600 seconds of inactivity run
    // out, and with 2 minutes left the time limit comes at 120'000 ms, well before them.
    std::int64_t endsAfterMs;
  } cases[] = {{"inactivity", 60, 600'000}, {"time limit", 2, 2 * 60'000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case ended its call, so the kit is set up again. Time is measured from `start`
    // so that what the first case used does not count.
    initDoorKit(kit);
    openLine();
    kit.time.minutesLeft = c.minutesLeft;
    const std::int64_t start = clock.elapsedMs();
    keys.pressExtended(scan::AltS);
    EXPECT_EQ(endCodeOf([&] { prompt(); }), 0);
    EXPECT_GE(clock.elapsedMs() - start, c.endsAfterMs);
    EXPECT_FALSE(kit.console.localMode);
    EXPECT_EQ(line.calls, (Calls(std::begin(kDtrDrop), std::end(kDtrDrop))));
  }
}

TEST_F(SysopKeysTest, AltRInsideTheBoxStillLeavesTheLineUp) {
  openLine();
  keys.pressExtended(scan::AltS);
  keys.pressExtended(scan::AltR);
  EXPECT_EQ(endCodeOf([&] { prompt(); }), 0);
  EXPECT_TRUE(line.calls.empty()) << "no drain, no DTR drop";
  EXPECT_EQ(recordWrites, 1);
}

TEST_F(SysopKeysTest, AltSAndAltJAreRefusedInsideTheBox) {
  standInComspec();
  kit.ra.exitInfo.setSecurityLevel(100);
  writeLocal(kit, "screen");
  const std::vector<std::string> before = screenRows(1, 25);
  // Each extended key on its own: one right behind another would be read
  // as its scan code.
  keys.pressExtended(scan::AltS);
  keys.pressExtendedAt(1000, scan::AltS);
  keys.pressExtendedAt(2000, scan::AltJ);
  keys.typeAt(3000, "\b\b\b5\r");
  keys.typeAt(4000, "k");
  EXPECT_EQ(prompt(), 'k');
  EXPECT_EQ(kit.ra.exitInfo.securityLevel(), 5);
  EXPECT_FALSE(drives.exists("args")) << "no shell was started";
  EXPECT_EQ(screenRows(1, 25), before);
  EXPECT_FALSE(kit.sysop.screenSaved);
  EXPECT_EQ(keys.pending(), 0u);
}

// --- chat ----------------------------------------------------------------------

TEST_F(SysopKeysTest, ChatEchoesBothSidesInTheirColours) {
  openLine();
  kit.ra.exitInfo.setWantChat(1);
  keys.pressExtended(scan::AltC);
  keys.typeAt(0, "a");
  line.typeAt(0, "b");
  keys.typeAt(1000, "c\b\r");
  line.typeAt(2000, "d\x1b");
  keys.typeAt(3000, "k");
  EXPECT_EQ(prompt(), 'k');
  // A colour is sent only when the typing side changes, so "c" gets yellow again but its backspace
  // does not. A backspace goes out as "\b \b" to wipe the character and Enter as "\r\n". The Esc
  // is the caller's, is echoed too, and ends the chat just as the sysop's does. The last sequence
  // brings the earlier colour back.
  EXPECT_EQ(line.sent, kWhite + "Start chatmode:\n\r" + kYellow + "a" + kGreen + "b" + kYellow +
                           "c\b \b\r\n" + kGreen + "d\x1b" + "\n\r" + kWhite +
                           "Sysop ended the chat\n\r" + "\x1b[0;37;40m");
  EXPECT_EQ(kit.ra.exitInfo.wantChat(), 0);
  EXPECT_FALSE(kit.sysop.chatActive);
}

TEST_F(SysopKeysTest, ChatUsesTheBbsTextsWhenPresent) {
  drives.writeFile("STARTCHT.ASC", "[hello]");
  drives.writeFile("ENDCHT.ASC", "[bye]");
  openLine();
  kit.console.ansiEnabled = false;
  keys.pressExtended(scan::AltC);
  keys.typeAt(1000, "x\x1b");
  keys.typeAt(2000, "k");
  EXPECT_EQ(prompt(), 'k');
  EXPECT_EQ(line.sent, "[hello]\n\rx\x1b\n\r[bye]\n\r");
}

TEST_F(SysopKeysTest, ChatFreezesTimeAndRefusesASecondChat) {
  kit.time.minutesLeft = 30;
  keys.pressExtended(scan::AltC);
  keys.typeAt(60'000, "a");
  // A second chat would print its heading again. Row 3 holding the closing text, right below the
  // typed "a", shows that the key was swallowed.
  keys.pressExtendedAt(120'000, scan::AltC);
  keys.typeAt(5 * 60'000, "\x1b");
  keys.typeAt(5 * 60'000 + 1000, "k");
  EXPECT_EQ(prompt(), 'k');
  // Five minutes pass in the chat and none is charged. The pauses between keys stay under the
  // 600-second inactivity limit.
  EXPECT_EQ(kit.time.minutesLeft, 30);
  EXPECT_FALSE(kit.time.timeFrozen);
  EXPECT_EQ(kit.screen.rowText(1).substr(0, 15), "Start chatmode:");
  EXPECT_EQ(kit.screen.rowText(3).substr(0, 20), "Sysop ended the chat");
  EXPECT_EQ(keys.pending(), 0u);
}

TEST_F(SysopKeysTest, ChatWrapsTheWordAfterColumn78) {
  keys.pressExtended(scan::AltC);
  // The 65 letters and " hello" fill columns 1 to 71, and "worldx" ends in column 78. The "y"
  // would land in 79, so the unfinished word is wiped from row 2 and continued on row 3.
  keys.typeAt(10, std::string(65, 'a') + " hello worldxy\x1b");
  keys.typeAt(1000, "k");
  EXPECT_EQ(prompt(), 'k');
  EXPECT_EQ(kit.screen.rowText(2), std::string(65, 'a') + " hello" + std::string(9, ' '));
  EXPECT_EQ(kit.screen.rowText(3).substr(0, 8), "worldxy ") << kit.screen.dump();
}

TEST_F(SysopKeysTest, ChatBreaksALineWithoutSpacesAtTheEdge) {
  keys.pressExtended(scan::AltC);
  // With no space to wrap at, the 78 letters stay where they are and only "b" and what follows
  // move down.
  keys.typeAt(10, std::string(78, 'a') + "bc\x1b");
  keys.typeAt(1000, "k");
  EXPECT_EQ(prompt(), 'k');
  EXPECT_EQ(kit.screen.rowText(2), std::string(78, 'a') + "  ");
  EXPECT_EQ(kit.screen.rowText(3).substr(0, 3), "bc ");
}

TEST_F(SysopKeysTest, ChatEndsTheCallWhenTheCallerIsGone) {
  openLine();
  keys.pressExtended(scan::AltC);
  // No key is queued after Alt-C, so the chat has to notice the lost carrier while idle.
  line.dropCarrierAtMs = 5000;
  EXPECT_EQ(endCodeOf([&] { prompt(); }), 0);
  EXPECT_EQ(recordWrites, 1);
  EXPECT_GE(clock.elapsedMs(), 5000);
}

// --- shell ---------------------------------------------------------------------

TEST_F(SysopKeysTest, ShellRunsComspecWithNoArgumentsAroundASuspendedDisplay) {
  standInComspec();
  openLine();
  writeBoth(kit, "prompt");
  // A window from row 2 leaves row 1 outside it as a status row. The shell's message is seen in
  // row 1 during the suspension, so both the window and that row have to be restored afterwards.
  kit.screen.setWindow(1, 2, 80, 24);
  writeLocal(kit, "inside the window");
  const std::vector<std::string> before = screenRows(1, 25);
  kit.time.minutesLeft = 30;
  Calls calls;
  std::vector<std::string> shellScreen;
  // Stands for the time spent in the shell: the clock moves five minutes while the display is
  // suspended, and minutesLeft must still be 30 at the end.
  kit.hooks.suspendLocal = [&] {
    calls.push_back("suspend");
    shellScreen = screenRows(1, 2);
    clock.advanceMinutes(5);  // the sysop stays in the shell for a while
  };
  kit.hooks.resumeLocal = [&] { calls.push_back("resume"); };
  keys.pressExtended(scan::AltJ);
  later("k", 5 * 60'000 + 1000);  // after the five minutes in the shell

  EXPECT_EQ(prompt(), 'k');
  EXPECT_EQ(drives.readFile("args"), "0\n") << "a command line of one space has no words";
  EXPECT_EQ(calls, (Calls{"suspend", "resume"}));
  EXPECT_EQ(shellScreen[0].substr(0, 22), "Type \"EXIT\" to return ");
  EXPECT_EQ(screenRows(1, 25)[0], before[0]) << "the status row is untouched";
  EXPECT_EQ(kit.screen.windowTop(), 2);
  EXPECT_EQ(kit.screen.windowBottom(), 24);
  EXPECT_EQ(kit.time.minutesLeft, 30) << "no minutes charged";
  EXPECT_FALSE(kit.time.timeFrozen);
  EXPECT_FALSE(kit.sysop.screenSaved);
  EXPECT_EQ(line.sent, "prompt\n\r" + kWhite + "Sysop shelled to DOS...\n\r" +
                           "Sysop returned from DOS...\n\r" + "\x1b[0;37;40m");
}

// While the shell runs the door serves its monitors: the last row tells
// them the shell is active, and that their keys cannot act; it is the
// door's own again afterwards.
TEST_F(SysopKeysTest, TheMonitorsSeeTheShellAndThatTheirKeysCannotAct) {
  openLine();
  standInComspec("sleep 0.4\n");
  const std::string lastRow = kit.screen.rowText(25);
  std::vector<std::string> rows;
  kit.hooks.whileChildRuns = [&] {
    rows.push_back(kit.screen.rowText(25));
    ::usleep(20 * 1000);
    return rows.size() == 3;  // a monitor's key came on the third turn
  };
  keys.pressExtended(scan::AltJ);
  later("k");
  EXPECT_EQ(prompt(), 'k');
  ASSERT_GE(rows.size(), 5u);
  EXPECT_EQ(rows[0].substr(0, 27), "The sysop's shell is active");
  EXPECT_EQ(rows.back().substr(0, 48), "Sysop keys cannot act while the sysop's shell ru");
  EXPECT_EQ(kit.screen.rowText(25), lastRow);
}

TEST_F(SysopKeysTest, MissingComspecIsNotReported) {
  openLine();
  // comspec is empty here, so there is no interpreter to start. The caller still gets the closing
  // message and the prompt goes on.
  keys.pressExtended(scan::AltJ);
  later("k");
  EXPECT_EQ(prompt(), 'k');
  EXPECT_NE(line.sent.find("Sysop returned from DOS..."), std::string::npos);
}

TEST_F(SysopKeysTest, ShellThatRemovesTheDirectoryEndsWithAnIoError) {
  const std::string home = std::filesystem::current_path().string();
  drives.makeDir("gone");
  std::filesystem::current_path(drives.host("gone"));
  // The rmdir removes the directory the test is standing in, so going back to it after the shell
  // fails.
  standInComspec("rmdir '" + drives.host("gone") + "'\n");
  std::string message;
  setFatalIoReporter([&](std::string_view m) { message = std::string(m); });
  keys.pressExtended(scan::AltJ);
  auto code = endCodeOf([&] { prompt(); });
  // The reporter holds a reference to the local `message` and the working directory is shared by
  // the whole process, so both are put back before the test ends.
  setFatalIoReporter({});
  std::filesystem::current_path(home);
  EXPECT_EQ(code, 3) << "path not found";
  EXPECT_EQ(message, fatalIoMessage(3));
}

TEST_F(SysopKeysTest, AltJDuringAChatShellsAndTheChatGoesOn) {
  standInComspec();
  keys.pressExtended(scan::AltC);
  // The chat's own key wait runs the handler too, so the shell starts from inside the chat. The
  // "z" and Esc at 2000 ms then go to the chat, not to the prompt.
  keys.pressExtendedAt(1000, scan::AltJ);
  keys.typeAt(2000, "z\x1b");
  keys.typeAt(3000, "k");
  EXPECT_EQ(prompt(), 'k');
  EXPECT_TRUE(drives.exists("args"));
  EXPECT_FALSE(kit.sysop.chatActive);
  EXPECT_FALSE(kit.time.timeFrozen);
}

}  // namespace
}  // namespace kivo
