#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "door/door.h"
#include "door/door_files.h"
#include "door/door_fixture.h"
#include "door/door_run.h"
#include "doorkit/console.h"
#include "doorkit/time_limits.h"
#include "platform/keyboard.h"

namespace kivo {
namespace {

// The closing rule of a visit in KIVO.LOG; ReturnToTheBbs expects it as the log's last line,
// followed by CR LF.
const std::string kDashes(72, '-');

// ---------------------------------------------------------------------------
// The caller line and the door's screen

ExitInfo caller(std::string_view name, std::string_view location, std::uint16_t speed,
                std::uint16_t security) {
  // The minutes left are no part of this helper: callerLine takes them as its second argument, so
  // a test can choose them apart from the record.
  ExitInfo e;
  e.setUserName(name);
  e.setUserLocation(location);
  e.setBaudRate(speed);
  e.setSecurityLevel(security);
  return e;
}

// The name and the location come out with capital first letters, whether they were stored in upper
// or lower case.
TEST(CallerLine, FieldsStartInTheirColumns) {
  PString l = callerLine(caller("JOHN SMITH", "springfield", 2400, 100), 45);
  // Columns 2, 34, 55, 63 and 71 are the 0-based offsets 1, 33, 54, 62, 70.
  EXPECT_EQ(l.str(), " John Smith" + std::string(22, ' ') + "Springfield" + std::string(10, ' ') +
                         "B=2400  S=100   T=45     ");
  // 54 characters up to the speed, then 8 for B=, 8 for S= and 9 for T= make 79, so the line
  // leaves column 80 of the status row alone.
  EXPECT_EQ(l.length(), 79u);
}

// No field is cut to keep the columns. A field that is too long moves the ones after it, and
// padding only fills what is left.
TEST(CallerLine, ALongFieldPushesTheRestToTheRight) {
  const std::string name32(32, 'a');
  PString l = callerLine(caller(name32, "Town", 65535, 65535), -3);
  // The name fills columns 2-33, so the location follows it directly.
  EXPECT_EQ(l.view().substr(0, 38), " A" + std::string(31, 'a') + "Town ");
  // The largest 16-bit values take 7 characters with their letter and sign, so one blank still
  // parts them and S= and T= stay in their columns.
  EXPECT_EQ(l.view().substr(54), "B=65535 S=65535 T=-3     ");
  // 35 characters from offset 1 end at offset 35, so the location moves to offset 36, three past
  // its usual 33.
  const std::string name40(35, 'b');
  PString longer = callerLine(caller(name40, "Xy", 0, 0), 0);
  EXPECT_EQ(longer.view().substr(36, 2), "Xy");
}

class ScreenTest : public DoorTest {
 protected:
  // drawDoorScreen takes its colours from the RA configuration and the caller line from
  // EXITINFO.BBS, so both must be read before any test draws.
  void SetUp() override { readUpToExitInfo(); }
};

TEST_F(ScreenTest, StatusRowsAndTheWindow) {
  const RaConfig& c = kit.ra.raConfig;
  // A text attribute byte holds the background in its high four bits and the foreground in the low
  // four: black on grey is 7 << 4 | 0 = 0x70.
  const auto status = static_cast<std::uint8_t>(c.statusBackground() << 4 | c.statusForeground());
  // 0x07 is plain grey on black. With that as the sample's status colour, the cell checks below
  // could pass without the colours being applied.
  ASSERT_NE(status, 0x07);
  drawDoorScreen(door);
  EXPECT_EQ(kit.screen.rowText(1), " KIVO - Quorlink v1.33" + std::string(58, ' '));
  EXPECT_EQ(kit.screen.rowText(25).substr(0, 79), callerLine(kit.ra.exitInfo, 60).str());
  for (int column : {1, 40, 80}) {
    EXPECT_EQ(kit.screen.cell(column, 1).attr, status) << column;
    EXPECT_EQ(kit.screen.cell(column, 25).attr, status) << column;
  }
  // The window leaves out rows 1 and 25, so text that scrolls or a cleared window cannot wipe the
  // two status rows.
  EXPECT_EQ(kit.screen.windowTop(), 2);
  EXPECT_EQ(kit.screen.windowBottom(), 24);
  EXPECT_EQ(kit.screen.attribute(), 0x0F);  // white on black
  EXPECT_EQ(kit.screen.rowText(12), std::string(80, ' '));
}

// The status row follows the call: each change of the security level or of
// the minutes left redraws it, in its colours, without moving the cursor.
TEST_F(ScreenTest, TheCallerLineFollowsSecurityAndMinutes) {
  drawDoorScreen(door);
  // Taken from the first drawing, so that each later redraw is compared with it.
  const std::uint8_t status = kit.screen.cell(1, 25).attr;
  // Moves the cursor away from its place after drawing; a redraw that put it back there would
  // otherwise go unnoticed.
  writeLocal(kit, "text in the window");
  const int column = kit.screen.cursorColumn(), row = kit.screen.cursorRow();
  const std::uint8_t attribute = kit.screen.attribute();
  auto shown = [&] { return kit.screen.rowText(25).substr(0, 79); };

  struct Step {
    const char* what;
    std::function<void()> act;
    std::uint16_t security;
    int minutes;
  };
  // The steps build on each other. The minutes go from 60 to 59, 59, 58 and 58, and the level
  // stays at 250 once the second step has set it.
  const Step steps[] = {
      {"a minute charged", [&] { minuteTick(kit); }, 100, 59},
      {"the security box",
       [&] {
         // The keys are queued before getKey runs: Alt-S opens the box, and the box then reads the
         // rest.
         keys.pressExtended(scan::AltS);
         keys.type("\b\b\b250\r");  // the old digits rubbed out
         getKey(kit);
       },
       250, 59},
      {"a minute inside the security box",
       [&] {
         keys.pressExtended(scan::AltS);
         // Enter arrives 61 seconds later on the fake clock, so one full minute is charged while
         // the box is open. The level is left unedited and stays 250.
         keys.typeAt(clock.monotonicMs() + 61000, "\r");
         getKey(kit);
       },
       250, 58},
      {"the same values", [&] { refreshCallerLine(door); }, 250, 58},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(shown(), callerLine(kit.ra.exitInfo, step.minutes).str());
    EXPECT_EQ(kit.ra.exitInfo.securityLevel(), step.security);
    // The comparison above builds both sides from callerLine and would still hold if that left the
    // level out, so the text itself is searched too.
    EXPECT_NE(shown().find("S=" + std::to_string(step.security)), std::string::npos) << shown();
    // Both ends of the row, and the first columns of S= (63) and T= (71), the two fields that
    // change here.
    for (int c : {1, 63, 71, 80}) EXPECT_EQ(kit.screen.cell(c, 25).attr, status) << c;
    EXPECT_EQ(kit.screen.cursorColumn(), column);
    EXPECT_EQ(kit.screen.cursorRow(), row);
    EXPECT_EQ(kit.screen.attribute(), attribute);
  }
}

TEST_F(ScreenTest, NoCallerLineBeforeTheDoorScreen) {
  const std::string before = kit.screen.rowText(25);
  // The same tick redraws row 25 once drawDoorScreen has run; before that the row must stay as it
  // is.
  minuteTick(kit);
  EXPECT_EQ(kit.screen.rowText(25), before);
}

TEST_F(ScreenTest, MonochromeUsesBlackOnGrey) {
  // SetUp has already read the configuration, so the test sets both the record's field and the
  // terminal's flag by hand.
  kit.ra.raConfig.setMonochromeScreen(1);
  kit.term.localMonochrome = true;
  drawDoorScreen(door);
  EXPECT_EQ(kit.screen.cell(1, 1).attr, 0x70);
  EXPECT_EQ(kit.screen.cell(80, 25).attr, 0x70);
  EXPECT_EQ(kit.screen.attribute(), 0x07);
}

TEST_F(ScreenTest, ColourCodesFollowTheCallersTerminal) {
  // 10 is 8 + 2: the 8 is intensity, the leading 1 of the ANSI code, and DOS colour 2 is green,
  // ANSI 32. In the same way 15 is 8 + 7 and gives 1;37.
  door.state.config.setPrimaryColour(266);  // the low byte is 10
  door.state.config.setSecondaryColour(15);
  struct Case {
    bool ansi, avatar;
    const char* primary;
    const char* secondary;
  } cases[] = {
      {true, false, "\x1b[1;32;40m", "\x1b[1;37;40m"},
      {true, true, "\x16\x01\x0A", "\x16\x01\x0F"},
      {false, false, "", ""},
  };
  // AVATAR wins when both flags are on, and its code carries the attribute byte as it is. With
  // neither flag the codes are empty, so text built with them stays plain.
  for (const Case& c : cases) {
    kit.console.ansiEnabled = c.ansi;
    kit.console.avatarEnabled = c.avatar;
    makeColourCodes(door);
    EXPECT_EQ(door.state.primaryColourCode, c.primary);
    EXPECT_EQ(door.state.secondaryColourCode, c.secondary);
  }
}

// ---------------------------------------------------------------------------
// Start-up

TEST_F(DoorTest, StartUpOfALocalCall) {
  startUp(door);
  EXPECT_TRUE(kit.console.localMode);
  EXPECT_FALSE(kit.ra.keepTimeFields);
  EXPECT_EQ(door.state.transferLimit, 2000u);
  EXPECT_EQ(kit.ra.nodeNumber, 1);
  EXPECT_EQ(door.state.hotKeySet, "123456");
  EXPECT_EQ(door.state.primaryColourCode, colourCode(kit, 11, 0));
  EXPECT_EQ(kit.screen.rowText(1).substr(0, 22), " KIVO - Quorlink v1.33");
  EXPECT_EQ(kit.console.morePromptText, "More? [Y/n/=] ");
  EXPECT_TRUE(line.calls.empty());  // no line for a local call
  EXPECT_NE(doorLog().find("John Smith entered KIVO v1.33"), std::string::npos);
}

TEST_F(DoorTest, StartUpOpensTheLineAtTheCallersSpeed) {
  // The speed is changed in the file, not in kit, because startUp reads EXITINFO.BBS itself.
  ExitInfo e = nodeExitInfo();
  e.setBaudRate(2400);
  writeNodeExitInfo(e);
  startUp(door);
  EXPECT_FALSE(kit.console.localMode);
  EXPECT_EQ(line.calls.at(0), "init");
  // A3 is the FOSSIL speed byte in hex: the top bits 101 stand for 2400 baud, the low bits 00011
  // for no parity, one stop bit and 8 data bits.
  EXPECT_NE(std::find(line.calls.begin(), line.calls.end(), "speed A3"), line.calls.end());
  // The first thing the caller sees is the cleared screen, cursor at home.
  EXPECT_EQ(line.sent.substr(0, 7), "\x1b[2J\x1b[H");
}

TEST_F(DoorTest, StartUpWithSpeedZeroIsLocalWhateverThePortLineSays) {
  // The fourth line names COM2. FOSSIL ports count from 0, hence port 1 below.
  writeNode("DORINFO1.DEF", "KIVO SAMPLE BBS\r\nSAM\r\nSYSOP\r\nCOM2\r\n");
  ExitInfo e = nodeExitInfo();
  e.setBaudRate(0);
  writeNodeExitInfo(e);
  startUp(door);
  EXPECT_TRUE(kit.console.localMode);
  EXPECT_EQ(kit.fossil.port, 1);    // DORINFO1.DEF was read ...
  EXPECT_TRUE(line.calls.empty());  // ... but no line is opened
  EXPECT_TRUE(line.sent.empty());
}

TEST_F(DoorTest, StartUpInProtocolModeSendsTheCallerNothing) {
  // No LIMITS.CTL: a ratio step would log that it is missing.
  std::remove(drives.host("c/RA/LIMITS.CTL").c_str());
  ExitInfo e = nodeExitInfo();
  e.setBaudRate(2400);
  writeNodeExitInfo(e);
  env["DSZLOG"] = "C:\\RA\\DSZ.LOG";
  door.setup.arguments = {"/D"};
  // If the sample did not ask for ratios, the last check could not tell a skipped ratio step from
  // one that switched them off.
  ASSERT_TRUE(nodeConfig().useRatios());
  startUp(door);
  EXPECT_TRUE(door.state.protocolMode);
  EXPECT_TRUE(kit.ra.keepTimeFields);
  EXPECT_FALSE(kit.console.localMode);
  EXPECT_EQ(line.calls.at(0), "init");
  EXPECT_EQ(line.sent, "");  // no clear screen, no ratio text
  EXPECT_EQ(doorLog().find("limits.ctl"), std::string::npos) << doorLog();
  EXPECT_TRUE(door.state.config.useRatios());  // not read, so not switched off
}

TEST_F(DoorTest, StartUpShowsTheVersionBeforeAnythingCanFail) {
  // Without the RA variable start-up ends with code 0; the version must be on the screen by then,
  // as well as the error.
  env.erase("RA");
  EXPECT_EQ(endCodeOf([&] { startUp(door); }), 0);
  EXPECT_EQ(kit.screen.rowText(2).substr(0, 12), "KIVO - v1.33");
  EXPECT_TRUE(screenShows("\xFE ERROR: RA environment variable not found"));
}

// ---------------------------------------------------------------------------
// The menu

class MenuTest : public DoorTest {
 protected:
  // Does the needed start-up steps one by one instead of calling startUp, so that line.sent holds
  // no clear screen or ratio text when a test begins.
  void SetUp() override {
    readUpToExitInfo();
    readDorInfo(door);
    openLine();
    kit.console.localMode = false;
    kit.console.ansiEnabled = false;  // plain .ASC files, no colour codes
    // Must come after the flags are set: the codes are computed from them at this moment, here as
    // two empty strings.
    makeColourCodes(door);
    writeNode("TMENU.ASC", "MENU TEXT\r\n");
    writeNode("THELP.ASC", "HELP TEXT\r\n");
    writeNode("TSTAT.ASC", "STAT TEXT\r\n");
    door.state.config.setMenuFile("TMENU.A*");
    door.state.config.setHelpFile("THELP.A*");
    door.state.config.setStatisticsFile("TSTAT.A*");
  }
  int menusShown() const {
    int n = 0;
    // Stepping on by one after a match keeps find from returning the same menu again.
    for (std::size_t at = 0; (at = line.sent.find("MENU TEXT", at)) != std::string::npos; ++at) ++n;
    return n;
  }
  // A time on the fake clock. A key dated this way arrives only after the door has waited that
  // long, when the menu is already out.
  std::int64_t later(int ms) { return clock.monotonicMs() + ms; }
};

TEST_F(MenuTest, BlankHotKeysOrProtocolModeStartTheTransferAtOnce) {
  for (bool protocol : {false, true}) {
    door.state.hotKeySet = protocol ? "123456" : "      ";
    door.state.protocolMode = protocol;
    readMenuChoice(door);
    EXPECT_EQ(menuChoice(door), "1");
    // The set is cut down to "1" as well, so the choice lies in the first slot whatever the
    // configured keys were.
    EXPECT_EQ(door.state.hotKeySet, "1");
    EXPECT_EQ(line.sent, "");  // no menu
  }
}

TEST_F(MenuTest, KeysThatSelectAndKeysThatShowTheMenuAgain) {
  // A blank in the set, as in "12 456", switches that slot off. The space bar equals the blank but
  // must not select it, so the menu comes again.
  struct Case {
    const char* name;
    const char* hotKeys;
    std::string first;  // typed once the menu is shown
    std::string second;
    const char* choice;
    int menus;
  } cases[] = {
      {"a hot key", "123456", "4", "", "4", 1},
      {"lower case", "ABCDEF", "c", "", "C", 1},
      {"space bar at a blank slot", "12 456", " ", "5", "5", 2},
      {"a key that is no hot key", "123456", "x", "2", "2", 2},
      {"a local function key", "123456", std::string("\0\x3B", 2), "6", "6", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    line.sent.clear();
    door.state.hotKeySet = c.hotKeys;
    // NUL plus a scan code (3B is F1) is an extended key, which only the local keyboard can
    // produce; other first keys come over the line.
    if (c.first.size() == 2 && c.first[0] == '\0') {
      keys.pressExtendedAt(later(1000), static_cast<std::uint8_t>(c.first[1]));
    } else {
      line.typeAt(later(1000), c.first);
    }
    if (!c.second.empty()) line.typeAt(later(2000), c.second);
    readMenuChoice(door);
    EXPECT_EQ(menuChoice(door), c.choice);
    EXPECT_EQ(menusShown(), c.menus);
  }
}

TEST_F(MenuTest, AHotKeyDuringTheMenuStopsItAtOnce) {
  std::string menu;
  for (int i = 0; i < 200; ++i) menu += "MENU LINE " + std::to_string(i) + "\r\n";
  // A page longer than the 200 menu lines keeps a More prompt from taking the key.
  kit.console.pageLength = 1000;
  writeNode("TMENU.ASC", menu);
  door.state.hotKeySet = "123456";
  // The key is already waiting when the menu starts, so the last line must never be sent.
  line.type("3");
  readMenuChoice(door);
  EXPECT_EQ(menuChoice(door), "3");
  EXPECT_EQ(line.sent.find("MENU LINE 199"), std::string::npos);
}

TEST_F(MenuTest, AMissingMenuFileWaitsSilentlyForAKey) {
  door.state.config.setMenuFile("NOMENU.A*");
  door.state.hotKeySet = "123456";
  line.typeAt(later(5000), "3");
  readMenuChoice(door);
  EXPECT_EQ(menuChoice(door), "3");
  // The caller is not told of the missing file, and the key that comes five seconds later still
  // selects.
  EXPECT_EQ(line.sent, "");
}

TEST_F(MenuTest, HelpAndStatisticsFilesAndTheMenuComesBack) {
  door.state.hotKeySet = "123456";
  for (auto [key, text] : {std::pair{"3", "HELP TEXT"}, std::pair{"4", "STAT TEXT"}}) {
    line.sent.clear();
    menuChoice(door) = key;
    // nullopt means the door did not end, so its loop can go back to the menu.
    EXPECT_EQ(endCodeOf([&] { runMenuChoice(door); }), std::nullopt);
    EXPECT_NE(line.sent.find(text), std::string::npos) << key;
  }
}

TEST_F(MenuTest, TheLowerOfTwoSlotsWithOneKeyWins) {
  // H is in slots 3 and 6. If the sixth won, the door would end here instead of showing the help.
  door.state.hotKeySet = "12H45H";  // help and return both on H
  menuChoice(door) = "H";
  EXPECT_EQ(endCodeOf([&] { runMenuChoice(door); }), std::nullopt);
  EXPECT_NE(line.sent.find("HELP TEXT"), std::string::npos);
}

TEST_F(MenuTest, ReturnToTheBbs) {
  door.state.hotKeySet = "123456";
  kit.ra.exitInfo.setWantsClearScreen(false);
  kit.time.minutesLeft = 41;
  // Empties the log of what SetUp's reading may have written, so the whole file can be compared.
  writeNode("KIVO.LOG", "");
  menuChoice(door) = "6";
  EXPECT_EQ(endCodeOf([&] { runMenuChoice(door); }), 0);
  EXPECT_EQ(doorLog(), kDashes + "\r\n");
  // clearScreen (LF CR for this caller), then the closing line.
  EXPECT_EQ(line.sent, "\n\r\n\r\n\rKIVO v1.33 ");
  // The minutes left go back into the node's EXITINFO.BBS when the door ends.
  EXPECT_EQ(nodeExitInfo().timeLeft(), 41);
}

TEST_F(MenuTest, AChoiceInNoSlotDoesNothing) {
  door.state.hotKeySet = "123456";
  menuChoice(door) = "\xFE";
  EXPECT_EQ(endCodeOf([&] { runMenuChoice(door); }), std::nullopt);
  EXPECT_EQ(line.sent, "");
}

}  // namespace
}  // namespace kivo
