#include "door/door_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "door/door_fixture.h"
#include "support/strings.h"

namespace kivo {
namespace {

const std::string kDashes(72, '-');

// ---------------------------------------------------------------------------
// kivo.cfg

TEST(ConfigFileName, TheLastSlashCArgumentCounts) {
  // The argument must start with a slash and a C of either case; the rest is taken as it stands.
  // Of "/CFIRST.CFG" and "/csecond.cfg" the later wins. A bare "/C" gives an empty name, not the
  // default, while "-CX.CFG" and "C/X.CFG" do not match at all.
  struct Case {
    std::vector<std::string> args;
    const char* name;
  } cases[] = {
      {{}, "kivo.cfg"},
      {{"/D", "other"}, "kivo.cfg"},
      {{"/cD:\\DOORS\\DOOR2.CFG"}, "D:\\DOORS\\DOOR2.CFG"},  // case kept
      {{"/CFIRST.CFG", "/D", "/csecond.cfg"}, "second.cfg"},
      {{"/C"}, ""},
      {{"-CX.CFG", "C/X.CFG", "/"}, "kivo.cfg"},
  };
  for (const Case& c : cases) EXPECT_EQ(configFileName(c.args), c.name) << c.name;
}

TEST_F(DoorTest, ConfigFromTheCurrentDirectoryBuildsTheHotKeys) {
  DoorConfig c = nodeConfig();
  c.setHotKey(MenuFunction::ShowHelpFile, 'H');
  c.setHotKey(MenuFunction::ShowFileAreas, ' ');
  writeNodeConfig(c);
  readDoorConfig(door);
  EXPECT_EQ(door.state.config, c);
  // The position in the set stands for the menu function: 'H' replaces the third key and the space
  // the fifth. A space is a valid hot key, so the set must not be trimmed.
  EXPECT_EQ(door.state.hotKeySet, "12H4 6");
}

TEST_F(DoorTest, ConfigFoundInTheProgramDirectory) {
  drives.makeDir("prog");
  DoorConfig c = nodeConfig();
  // The colour marks the copy beside the program, so the checks can tell which file was read.
  c.setPrimaryColour(3);
  drives.writeFile("prog/kivo.cfg", bytesOf(c));
  drives.writeFile("prog/door2.cfg", bytesOf(c));
  // The current directory's copy has to go, or it could be read instead.
  std::remove(drives.host("c/RA/NODE1/KIVO.CFG").c_str());
  door.setup.programDirectory = drives.host("prog") + "/";
  readDoorConfig(door);
  EXPECT_EQ(door.state.config.primaryColour(), 3);

  // A relative "/C" name that exists only beside the program.
  door.setup.arguments = {"/cdoor2.cfg"};
  // The config is reset so that the colour 3 of the first read cannot satisfy the second check.
  door.state.config = DoorConfig{};
  readDoorConfig(door);
  EXPECT_EQ(door.state.config.primaryColour(), 3);
}

// The message quotes the name given with "/c", not the default one.
TEST_F(DoorTest, ConfigNotFoundStopsWithItsMessage) {
  std::remove(drives.host("c/RA/NODE1/KIVO.CFG").c_str());
  door.setup.arguments = {"/cnone.cfg"};
  EXPECT_EQ(endCodeOf([&] { readDoorConfig(door); }), 0);
  EXPECT_TRUE(screenShows("\xFE ERROR: Configfile none.cfg not found, run KIVOCFG.EXE"))
      << screenText();
}

// A record is 494 bytes long, so 493 is one byte short and stops the door. The second file has 494
// + 106 = 600 bytes, and what follows the record is ignored.
TEST_F(DoorTest, ConfigOf493BytesCannotBeReadAndOf600Can) {
  const std::string record = bytesOf(nodeConfig());
  writeNode("KIVO.CFG", record.substr(0, 493));
  EXPECT_EQ(endCodeOf([&] { readDoorConfig(door); }), 0);
  EXPECT_TRUE(
      screenShows("\xFE ERROR: problems reading configfile kivo.cfg, please re-install KIVO"))
      << screenText();

  writeNode("KIVO.CFG", record + std::string(106, '\x55'));
  EXPECT_EQ(endCodeOf([&] { readDoorConfig(door); }), std::nullopt);
  EXPECT_EQ(door.state.config, nodeConfig());
}

// ---------------------------------------------------------------------------
// DORINFO1.DEF

std::string dorInfoWith(std::string_view port) {
  // The port is the fourth line of the drop file, so three fixed lines must come before it.
  return "KIVO SAMPLE BBS\r\nSAM\r\nSYSOP\r\n" + std::string(port) + "\r\n38400 BAUD,N,8,1\r\n";
}

// COM0 means no caller on a line, hence local mode. COM1 to COM4 map to fossil ports 0 to 3, one
// less than the number in the name.
TEST_F(DoorTest, PortLineChoosesLocalModeOrTheFossilPort) {
  struct Case {
    const char* port;
    bool local;
    int fossil;
  } cases[] = {{"COM0", true, 0},
               {"COM1", false, 0},
               {"COM2", false, 1},
               {"COM3", false, 2},
               {"COM4", false, 3}};
  readDoorConfig(door);
  for (const Case& c : cases) {
    writeNode("DORINFO1.DEF", dorInfoWith(c.port));
    // Cleared so that the port of the previous round cannot pass for this one's result.
    kit.fossil.port = 0;
    readDorInfo(door);
    EXPECT_EQ(door.state.bbsPort, c.port);
    EXPECT_EQ(kit.console.localMode, c.local) << c.port;
    EXPECT_EQ(kit.fossil.port, c.fossil) << c.port;
  }
}

// The line has to match exactly: lower case, a space on either side, a number above 4 and an empty
// line are all refused.
TEST_F(DoorTest, PortLinesThatAreNotExactlyAPortStop) {
  readDoorConfig(door);
  const char* const files[] = {"com1", "COM1 ", "COM5", " COM1", ""};
  for (const char* port : files) {
    SCOPED_TRACE(std::string("'") + port + "'");
    writeNode("DORINFO1.DEF", dorInfoWith(port));
    // Without this the message from the round before would still be on the screen and satisfy the
    // check.
    kit.screen.clearWindow();
    EXPECT_EQ(endCodeOf([&] { readDorInfo(door); }), 0);
    EXPECT_TRUE(screenShows("\xFE ERROR: Invalid fossil port number (only 1-4 allowed)"));
  }
  // Only three lines.
  writeNode("DORINFO1.DEF", "A\r\nB\r\nC\r\n");
  // With the fourth line missing, the port is refused with the same message as an empty one.
  EXPECT_EQ(endCodeOf([&] { readDorInfo(door); }), 0);
  EXPECT_NE(doorLog().find("\xFE ERROR: Invalid fossil port number (only 1-4 allowed)\r\n"),
            std::string::npos);
}

TEST_F(DoorTest, MissingDropFileStops) {
  // The config has to be read first, because the error is also written to the log file it names.
  readDoorConfig(door);
  std::remove(drives.host("c/RA/NODE1/DORINFO1.DEF").c_str());
  EXPECT_EQ(endCodeOf([&] { readDorInfo(door); }), 0);
  EXPECT_TRUE(screenShows("\xFE ERROR: DorInfo1.Def not found"));
  EXPECT_EQ(doorLog(), "\xFE ERROR: DorInfo1.Def not found\r\n");
}

// ---------------------------------------------------------------------------
// The transfer program's files and the path list

FileArea area(std::string_view name, std::string_view path, std::uint16_t security,
              std::array<std::uint8_t, 4> flags = {0, 0, 0, 0}) {
  FileArea a;
  a.setName(name);
  a.setPath(path);
  a.setSecurity(security);
  // The bytes are flag groups in order, A first, and bit 0 is flag 1. So 0x04 in the first byte
  // asks for A3 and 0x01 in the second for B1.
  for (std::size_t i = 0; i < 4; ++i) a.setFlag(i, flags[i]);
  return a;
}

// An area is open when it has a name, its level is not above the caller's, and the caller holds
// every flag it asks for. At level 100 the caller passes 100 but not 101. Holding A3 is not enough
// for an area that wants A3 and B1.
TEST(AccessRule, NameLevelAndFlags) {
  ExitInfo caller;
  caller.setSecurityLevel(100);
  caller.setFlagsA(0x04);  // A3
  struct Case {
    FileArea area;
    bool accessible;
  } cases[] = {
      {area("Open", "C:\\F\\", 0), true},
      {area("Same level", "C:\\F\\", 100), true},
      {area("Higher", "C:\\F\\", 101), false},
      {area("", "C:\\F\\", 0), false},
      {area("A3", "C:\\F\\", 0, {0x04, 0, 0, 0}), true},
      {area("A3 and B1", "C:\\F\\", 0, {0x04, 0x01, 0, 0}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(areaAccessible(c.area, caller), c.accessible) << c.area.name().str();
  }
  // A caller with level 0 and no flags still gets the areas that ask for nothing.
  ExitInfo zero;
  EXPECT_TRUE(areaAccessible(area("Open", "X", 0), zero));
  EXPECT_FALSE(areaAccessible(area("Ten", "X", 10), zero));
}

TEST(PathList, EveryLineEndsInABackslash) {
  const std::string forty = "C:\\" + std::string(37, 'D');
  EXPECT_EQ(pathListLine(area("A", "C:\\FILES\\GAMES", 0)), "C:\\FILES\\GAMES\\");
  EXPECT_EQ(pathListLine(area("A", "C:\\FILES\\GAMES\\", 0)), "C:\\FILES\\GAMES\\");
  EXPECT_EQ(pathListLine(area("A", forty, 0)), forty + "\\");  // 41 characters
  EXPECT_EQ(pathListLine(area("A", "", 0)), "\\");
  // A host directory ends in "/", with or without one given.
  EXPECT_EQ(pathListLine(area("A", "/srv/files/games", 0)), "/srv/files/games/");
  EXPECT_EQ(pathListLine(area("A", "/srv/files/games/", 0)), "/srv/files/games/");
  EXPECT_EQ(pathListLine(area("A", "/", 0)), "/");
}

class PrepareTest : public DoorTest {
 protected:
  // prepareDoor is left to the tests, since they change files or settings before calling it.
  void SetUp() override {
    readUpToExitInfo();
    readDorInfo(door);
  }
  // This is the name the sample BIMODEM.CFG gives for the path list, so a test that changes it
  // there must read another file.
  std::string pathList() { return readNode("BIMPATH.LST"); }
};

TEST_F(PrepareTest, PathListHoldsTheAreasThisCallerMayUse) {
  // The sample caller: level 100, flags A1 A2 B1.
  const std::string forty = "C:\\" + std::string(37, 'D');
  // Three areas drop out: level 200 is above the caller's 100, one has no name, and one needs flag
  // C1. The others must appear in the order of the file, with a backslash added where it is
  // missing.
  std::string files;
  for (const FileArea& a : {
           area("General", "C:\\FILES\\GENERAL\\", 0),
           area("No backslash", "C:\\FILES\\GAMES", 10),
           area("Too high", "C:\\FILES\\SYSOP\\", 200),
           area("", "C:\\FILES\\EMPTY\\", 0),
           area("Needs C1", "C:\\FILES\\HIDDEN\\", 0, {0, 0, 0x01, 0}),
           area("Has A1 B1", "C:\\FILES\\AB\\", 0, {0x01, 0x01, 0, 0}),
           area("Forty", forty, 100),
       }) {
    files += bytesOf(a);
  }
  files += std::string(50, 'x');  // a record cut short holds no area
  writeC("RA/FILES.RA", files);
  prepareDoor(door);
  EXPECT_EQ(pathList(),
            "C:\\FILES\\GENERAL\\\r\nC:\\FILES\\GAMES\\\r\nC:\\FILES\\AB\\\r\n" + forty + "\\\r\n");
  EXPECT_EQ(door.state.filesRaName, "C:\\RA\\FILES.RA");
}

// The sysop raises the caller's level (Alt-S): the path list follows, so
// the areas he now sees also serve downloads; the change is logged once.
TEST_F(PrepareTest, ThePathListFollowsTheCallersLevel) {
  writeC("RA/FILES.RA", bytesOf(area("General", "C:\\FILES\\GENERAL\\", 0)) +
                            bytesOf(area("Sysop", "/srv/sysop", 200)));
  prepareDoor(door);
  EXPECT_EQ(pathList(), "C:\\FILES\\GENERAL\\\r\n");
  const std::string logBefore = doorLog();
  followCallerRights(door);  // nothing changed
  EXPECT_EQ(doorLog(), logBefore);
  kit.ra.exitInfo.setSecurityLevel(200);
  followCallerRights(door);
  EXPECT_EQ(pathList(), "C:\\FILES\\GENERAL\\\r\n/srv/sysop/\r\n");
  ASSERT_EQ(areaDirectories(door.state).size(), 2u);
  EXPECT_EQ(areaDirectories(door.state)[1], "/srv/sysop/");
  EXPECT_EQ(doorLog().substr(logBefore.size()),
            "> 10:00:00  Security level now 200, the path list holds 2 areas\r\n");
}

// FILES.RA is read in blocks: every record counts, across block boundaries,
// and the directories kept for booking transfers are those of the list, one
// for each line even when a path holds a line end of its own.
TEST_F(PrepareTest, ThousandsOfAreasGiveOneLineEach) {
  std::string files, expected;
  std::vector<PString> directories;
  for (int i = 0; i < 1500; ++i) {
    std::string path = "C:\\FILES\\A" + std::to_string(i);
    if (i == 700) path = "C:\\X\r\nC:\\Y";
    const int level = i % 3 == 0 ? 200 : 0;  // a third above the caller's level
    files += bytesOf(area("Area", path, static_cast<std::uint16_t>(level)));
    if (level > 100) continue;
    expected += path + "\\\r\n";
    directories.emplace_back(path + "\\");
  }
  writeC("RA/FILES.RA", files + std::string(125, 'x'));
  prepareDoor(door);
  EXPECT_EQ(pathList(), expected);
  EXPECT_EQ(areaDirectories(door.state), directories);
}

// The copy in the RA directory is still there, so this shows the order of the search. The stored
// name then has no directory.
TEST_F(PrepareTest, FilesRaInTheCurrentDirectoryWins) {
  writeNode("FILES.RA", bytesOf(area("Local", "C:\\LOCAL", 0)));
  prepareDoor(door);
  EXPECT_EQ(pathList(), "C:\\LOCAL\\\r\n");
  EXPECT_EQ(door.state.filesRaName, "FILES.RA");
}

// The log is compared as a whole: a blank line and the dashes come before the start line, whose
// date and time are those of the clock. Without "/D" the door is not in protocol mode and the time
// fields are not kept.
TEST_F(PrepareTest, HeaderLinesAndTheStartLine) {
  prepareDoor(door);
  EXPECT_EQ(doorLog(), "\r\n" + kDashes +
                           "\r\n> On Friday December 20, 1991 at 10:00:00 John Smith entered "
                           "KIVO v1.33\r\n");
  EXPECT_FALSE(door.state.protocolMode);
  EXPECT_FALSE(kit.ra.keepTimeFields);
  EXPECT_EQ(door.state.bimodemProgram, "C:\\RA\\PROTOCOL\\BIMODEM.COM");
  EXPECT_EQ(door.state.pathListName, "C:\\RA\\NODE1\\BIMPATH.LST");
}

// The text up to the first space is what gets looked up and stored, so parameters in the command
// do not make the program seem missing.
TEST_F(PrepareTest, OnlyTheFirstWordOfTheProgramMustExist) {
  door.state.config.setBimodemCommand("C:\\RA\\PROTOCOL\\BIMODEM.COM -X /Y");
  EXPECT_EQ(endCodeOf([&] { prepareDoor(door); }), std::nullopt);
  EXPECT_EQ(door.state.bimodemProgram, "C:\\RA\\PROTOCOL\\BIMODEM.COM");
}

// Each case spoils one thing and expects the stop that belongs to it, on the screen and in the
// log. The config and BIMODEM.CFG are saved before and put back after each round, or one failure
// would hide the next.
TEST_F(PrepareTest, StartUpFailuresOfTheTransferFilesAndTheAreas) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* message;
  } cases[] = {
      {"program", [&] { door.state.config.setBimodemCommand("C:\\NONE\\BIM.COM /X"); },
       "C:\\NONE\\BIM.COM not found !"},
      {"configuration", [&] { door.state.config.setBimodemConfigFile("C:\\NONE.CFG"); },
       "C:\\NONE.CFG not found !"},
      {"short configuration", [&] { writeNode("BIMODEM.CFG", std::string(544, '\0')); },
       "cannot read bimodem.cfg file"},
      {"FILES.RA", [&] { std::remove(drives.host("c/RA/FILES.RA").c_str()); },
       "Unable to find FILES.RA"},
      {"path list",
       [&] {
         BimodemConfig b = parseRecord<BimodemConfig>(readNode("BIMODEM.CFG"));
         // The spaces show that the name is trimmed before it is used and quoted in the message.
         b.setPathListFile("  C:\\NO\\DIR\\PATHS.LST  ");
         writeNode("BIMODEM.CFG", bytesOf(b));
       },
       "Cannot (re)write C:\\NO\\DIR\\PATHS.LST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = readNode("BIMODEM.CFG");
    const DoorConfig config = door.state.config;
    c.arrange();
    // Screen and log are both emptied, so a message found afterwards must come from this round.
    kit.screen.clearWindow();
    writeNode("KIVO.LOG", "");
    EXPECT_EQ(endCodeOf([&] { prepareDoor(door); }), 0);
    EXPECT_TRUE(screenShows(std::string("\xFE ERROR: ") + c.message)) << screenText();
    EXPECT_NE(doorLog().find(std::string("\xFE ERROR: ") + c.message + "\r\n"), std::string::npos);
    writeNode("BIMODEM.CFG", before);
    door.state.config = config;
    // The areas come back for the next case.
    if (!existsC("RA/FILES.RA")) writeC("RA/FILES.RA", bytesOf(area("A", "C:\\A", 0)));
  }
}

// The argument must be "/D" or "/d" and nothing more; "/DX" and "/D " do not count. Every match
// logs a line of its own, so {"/D", "x", "/d"} gives two.
TEST_F(PrepareTest, ProtocolModeByEverySlashD) {
  struct Case {
    std::vector<std::string> args;
    int lines;
  } cases[] = {{{"/D"}, 1}, {{"/d"}, 1}, {{"/DX"}, 0}, {{"/D "}, 0}, {{"/D", "x", "/d"}, 2}};
  // Protocol mode stops the door when this variable is missing.
  env["DSZLOG"] = "C:\\RA\\DSZ.LOG";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " x" + std::to_string(c.args.size()));
    writeNode("KIVO.LOG", "");
    door.state.protocolMode = false;
    // Set to true on purpose: without a match prepareDoor has to clear it, not just leave it.
    kit.ra.keepTimeFields = true;
    door.setup.arguments = c.args;
    prepareDoor(door);
    EXPECT_EQ(door.state.protocolMode, c.lines > 0);
    EXPECT_EQ(kit.ra.keepTimeFields, c.lines > 0);
    std::string expected;
    for (int i = 0; i < c.lines; ++i) expected += "> Using KIVO from PROTOCOL.RA\r\n";
    const std::string log = doorLog();
    // The start line comes first.
    std::size_t start = log.find("entered KIVO v1.33\r\n");
    ASSERT_NE(start, std::string::npos);
    // The text searched for is 20 characters long with its line end, so this is all that follows
    // the start line.
    EXPECT_EQ(log.substr(start + 20), expected);
  }
}

// The environment has no DSZLOG here. The mode line is logged before the error, and the stop
// behaves like errorExit without telling the caller: the log is closed with dashes, the request
// list deleted, the exit record unchanged and nothing sent.
TEST_F(PrepareTest, ProtocolModeWithoutDszlogStopsWithoutAWordToTheCaller) {
  writeNode("kivo.#$$", "GAME.ZIP\r\n");
  door.setup.arguments = {"/D"};
  ExitInfo before = nodeExitInfo();
  EXPECT_EQ(endCodeOf([&] { prepareDoor(door); }), 0);
  EXPECT_TRUE(screenShows("\xFE ERROR: Cannot find DSZLOG environment variable"));
  const std::string log = doorLog();
  EXPECT_NE(log.find("> Using KIVO from PROTOCOL.RA\r\n\xFE ERROR: Cannot find DSZLOG "
                     "environment variable\r\n" +
                     kDashes + "\r\n"),
            std::string::npos);
  EXPECT_FALSE(nodeHas("kivo.#$$"));
  EXPECT_EQ(nodeExitInfo(), before);
  EXPECT_TRUE(line.sent.empty());
}

}  // namespace
}  // namespace kivo
