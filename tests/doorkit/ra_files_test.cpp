/*
 * Checks how the configuration, the caller's exit record and the list of users on line are read,
 * and how the exit record is written back. The tests place files in the RA directory or the
 * current node directory, call a reader, then look at the kit, the screen or the bytes on disk.
 * readExitInfo copies the caller's minutes into the kit, where they change during the call, and
 * writeExitInfo puts them back into the existing file. A failed read or write shows a message and
 * ends the program: configuration errors use the kit's current exit code, exit record errors set
 * it to 1.
 */
#include "doorkit/ra_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "doorkit/ra_fixture.h"
#include "fakes/small_file_system.h"
#include "platform/dosfile.h"

namespace kivo {
namespace {

using raFilesDetail::bellClockValue;
using raFilesDetail::bellQuietAt;
using raFilesDetail::storedMinutes;
using raFilesDetail::textFilePathWithSlash;

// Every byte a different pattern value, so a byte moved or lost shows.
template <class R>
R patterned(std::uint8_t seed) {
  R r;
  // 7 shares no factor with 256, so the values repeat only after 256 bytes. A record moved by a
  // few bytes therefore differs from the expected one at each position.
  for (std::size_t i = 0; i < R::kSize; ++i) r.bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return r;
}

// Fields not set here keep the record's initial values. The test with the flags off relies on that
// for the screen flags and the text path.
RaConfig sampleConfig(std::string_view systemName) {
  RaConfig c;
  c.setSystemName(systemName);
  c.setBellStartTime("08:00");
  c.setBellEndTime("22:00");
  c.setMorePrompt("Weiter? [J/n/=]");
  return c;
}

// ---------------------------------------------------------------------------
// RA directory

TEST_F(RaFilesTest, RaDirectoryGetsItsBackslash) {
  // Only a final backslash counts as an ending, so a path written with forward slashes gets a
  // backslash as well.
  struct Case {
    const char* value;
    const char* directory;
  } cases[] = {{"C:\\RA", "C:\\RA\\"}, {"C:\\RA\\", "C:\\RA\\"}, {"/srv/bbs/ra", "/srv/bbs/ra\\"}};
  for (const Case& c : cases) {
    env["RA"] = c.value;
    readRaDirectory(kit);
    EXPECT_EQ(kit.ra.raDirectory, c.directory) << c.value;
  }
}

TEST_F(RaFilesTest, RaMissingOrEmptyStopsWithTheKitExitCode) {
  for (bool set : {false, true}) {
    SCOPED_TRACE(set ? "empty" : "unset");
    if (set) {
      env["RA"] = "";
    } else {
      env.erase("RA");
    }
    // Without this, the second pass could find the message that the first one left on the screen.
    kit.screen.clearWindow();
    EXPECT_EQ(endCodeOf([&] { readRaConfig(kit); }), 0);
    EXPECT_TRUE(screenShows("\xFE ERROR: RA environment variable not found")) << screenText();
  }
}

// ---------------------------------------------------------------------------
// CONFIG.RA

TEST_F(RaFilesTest, ConfigInTheCurrentDirectoryWinsOverTheRaDirectory) {
  // Both files are valid and differ in the system name, which tells which of them was read.
  writeC("RA/CONFIG.RA", bytesOf(sampleConfig("From RA")));
  writeC("NODE1/CONFIG.RA", bytesOf(sampleConfig("From node")));
  readRaConfig(kit);
  EXPECT_EQ(kit.ra.raConfig.systemName(), "From node");
}

TEST_F(RaFilesTest, ConfigFromTheRaDirectoryWithItsDerivedSettings) {
  RaConfig c = sampleConfig("Sample");
  c.setMonochromeScreen(1);
  // 2 shows that a value other than 1 also counts as on.
  c.setDirectVideo(2);
  c.setSnowCheck(1);
  c.setTextFilePath("C:\\RA\\TXT");
  writeC("RA/CONFIG.RA", bytesOf(c));
  readRaConfig(kit);
  EXPECT_EQ(kit.ra.raConfig.systemName(), "Sample");
  EXPECT_TRUE(kit.term.localMonochrome);
  EXPECT_TRUE(kit.ra.directVideo);
  EXPECT_TRUE(kit.ra.snowCheck);
  // The backslash is added to the record in memory, so code that uses this path can append a file
  // name directly.
  EXPECT_EQ(kit.ra.raConfig.textFilePath(), "C:\\RA\\TXT\\");
  EXPECT_EQ(kit.console.morePromptText, "Weiter? [J/n/=]");
}

TEST_F(RaFilesTest, ConfigFlagsOffLeaveTheDefaults) {
  writeC("RA/CONFIG.RA", bytesOf(sampleConfig("Sample")));
  readRaConfig(kit);
  EXPECT_FALSE(kit.term.localMonochrome);
  EXPECT_FALSE(kit.ra.directVideo);
  EXPECT_FALSE(kit.ra.snowCheck);
  EXPECT_EQ(kit.ra.raConfig.textFilePath(), "\\");  // the root of the current drive
}

// Neither directory has the file. The message gives the path in the RA directory, although the
// current directory is searched too.
TEST_F(RaFilesTest, ConfigNotFoundNamesTheRaDirectory) {
  EXPECT_EQ(endCodeOf([&] { readRaConfig(kit); }), 0);
  EXPECT_TRUE(screenShows("\xFE ERROR: C:\\RA\\CONFIG.RA not found")) << screenText();
}

TEST_F(RaFilesTest, ShortConfigCannotBeReadAndTheMessageNamesTheRaDirectory) {
  // Opened from the current directory, reported under the RA directory.
  writeC("NODE1/CONFIG.RA", bytesOf(sampleConfig("Short")).substr(0, RaConfig::kSize - 1));
  // One byte less than a record already counts as a failed read, and its message differs from the
  // one for a missing file.
  EXPECT_EQ(endCodeOf([&] { readRaConfig(kit); }), 0);
  EXPECT_TRUE(screenShows("\xFE ERROR: Cannot read C:\\RA\\CONFIG.RA")) << screenText();
}

TEST_F(RaFilesTest, ConfigStopsUseTheCurrentKitExitCode) {
  // The other tests end with 0 because that is the kit's code at the start. 7 shows that a
  // configuration error passes on whatever code is set.
  kit.exit.kitExitCode = 7;
  EXPECT_EQ(endCodeOf([&] { readRaConfig(kit); }), 7);
}

TEST(TextFilePath, GetsItsBackslashWithinSixtyCharacters) {
  const std::string fifty9(59, 'P');
  const std::string sixty(60, 'P');
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "\\"},     {"C:\\TXT", "C:\\TXT\\"}, {"C:\\TXT\\", "C:\\TXT\\"}, {fifty9, fifty9 + "\\"},
      {sixty, sixty},  // the backslash does not fit the field
  };
  // 59 characters plus the backslash just fill the field of 60. A path of 60 stays as it is,
  // without a backslash, and loses no character.
  for (const Case& c : cases) EXPECT_EQ(textFilePathWithSlash(c.in), c.out) << c.in;
}

// ---------------------------------------------------------------------------
// Bell window

TEST(BellWindow, ClockValues) {
  // The value is hours times 100 plus minutes, so 22:01 becomes 2201 and values compare in time
  // order. A part that is not a number counts as 0: "xx:30" gives 30.
  EXPECT_EQ(bellClockValue("08:00"), 800);
  EXPECT_EQ(bellClockValue("22:01"), 2201);
  EXPECT_EQ(bellClockValue("xx:30"), 30);
  EXPECT_EQ(bellClockValue(""), 0);
}

// Both ends belong to the window in which the bell sounds. If the start is later than the end, the
// window runs over midnight: 2359 sounds because it is not before 2200, 600 because it is not
// after 600, while 601 meets neither condition and is quiet.
TEST(BellWindow, Boundaries) {
  struct Case {
    std::uint16_t now, start, end;
    bool quiet;
  } cases[] = {
      // 08:00 to 22:00
      {759, 800, 2200, true},
      {800, 800, 2200, false},
      {1500, 800, 2200, false},
      {2200, 800, 2200, false},
      {2201, 800, 2200, true},
      // Over midnight, 22:00 to 06:00: sounds at night, quiet by day.
      {2159, 2200, 600, true},
      {2200, 2200, 600, false},
      {2359, 2200, 600, false},
      {0, 2200, 600, false},
      {600, 2200, 600, false},
      {601, 2200, 600, true},
      {1200, 2200, 600, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bellQuietAt(c.now, c.start, c.end), c.quiet)
        << c.now << " in " << c.start << "-" << c.end;
  }
}

TEST_F(RaFilesTest, BellWindowIsComputedWhenTheConfigIsRead) {
  RaConfig c = sampleConfig("Bell");
  c.setBellStartTime("22:00");
  c.setBellEndTime("06:00");
  writeC("RA/CONFIG.RA", bytesOf(c));
  struct Case {
    int hour, minute;
    bool quiet;
  } cases[] = {{23, 30, false}, {5, 59, false}, {6, 1, true}, {12, 0, true}};
  for (const Case& k : cases) {
    clock.setTime(k.hour, k.minute);
    // The config is read again for each time because bellQuiet is worked out during the read. 5:59
    // becomes 559, still within the end of 600; 6:01 becomes 601 and is quiet.
    readRaConfig(kit);
    EXPECT_EQ(kit.term.bellQuiet, k.quiet) << k.hour << ":" << k.minute;
  }
}

// ---------------------------------------------------------------------------
// EXITINFO.BBS

TEST_F(RaFilesTest, ExitInfoSetsTerminalPageLengthAndMinutes) {
  ExitInfo e;
  e.setUserName("Joe Caller");
  e.setHasAnsi(true);
  e.setHasAvatar(true);
  e.setScreenLength(43);
  e.setTimeLeft(40000);  // wide: not a negative count
  e.setMinutesUsed(12);
  writeC("NODE1/EXITINFO.BBS", bytesOf(e));
  readExitInfo(kit);
  EXPECT_EQ(kit.ra.exitInfo, e);
  EXPECT_TRUE(kit.console.ansiEnabled);
  EXPECT_TRUE(kit.console.avatarEnabled);
  EXPECT_EQ(kit.console.pageLength, 43);
  // Read as a signed 16-bit number, 40000 would come out as -25536 and the caller would seem to
  // have no time left.
  EXPECT_EQ(kit.time.minutesLeft, 40000);
  EXPECT_EQ(kit.time.minutesSpent, 12);
}

TEST_F(RaFilesTest, ExitInfoWithoutAnsiOrAvatar) {
  writeC("NODE1/EXITINFO.BBS", bytesOf(ExitInfo{}));
  readExitInfo(kit);
  EXPECT_FALSE(kit.console.ansiEnabled);
  EXPECT_FALSE(kit.console.avatarEnabled);
}

TEST_F(RaFilesTest, ExitInfoFailuresEndWithCodeOne) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    const char* message;
  } cases[] = {
      {"missing", std::nullopt, "\xFE ERROR: Could not open exitinfo.bbs"},
      {"short", std::string(ExitInfo::kSize - 1, 'x'), "\xFE ERROR: Could not read exitinfo.bbs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new set-up and a cleared window keep one case from passing on the message of the one
    // before. The missing case has to run first, since the short file stays on the drive.
    initDoorKit(kit);
    kit.screen.clearWindow();
    if (c.file) writeC("NODE1/EXITINFO.BBS", *c.file);
    EXPECT_EQ(endCodeOf([&] { readExitInfo(kit); }), 1);
    EXPECT_EQ(kit.exit.kitExitCode, 1);
    EXPECT_TRUE(screenShows(c.message)) << screenText();
  }
}

TEST_F(RaFilesTest, ExitInfoHeldExclusivelyElsewhereCannotBeOpened) {
  writeC("NODE1/EXITINFO.BBS", bytesOf(ExitInfo{}));
  File other;
  // This open shares with everyone, so the refusal comes from the mode readExitInfo asks for.
  // other must stay open until that call has returned.
  ASSERT_EQ(other.open("EXITINFO.BBS", Access::Read, Share::DenyNone), 0);
  // Deny all conflicts with any other open.
  EXPECT_EQ(endCodeOf([&] { readExitInfo(kit); }), 1);
}

// Offsets that writeExitInfo may change: timeLeft, minutesUsed, returnTime.
bool writtenField(std::size_t i) {
  // The ranges are half open: two bytes for each minute count and six for returnTime.
  return (i >= ExitInfo::kTimeLeft && i < ExitInfo::kTimeLeft + 2) ||
         (i >= ExitInfo::kMinutesUsed && i < ExitInfo::kMinutesUsed + 2) ||
         (i >= ExitInfo::kReturnTime && i < ExitInfo::kReturnTime + 6);
}

TEST_F(RaFilesTest, ExitInfoRoundTripChangesOnlyItsFieldsAndKeepsTheTail) {
  // The pattern also fills fields that this test never sets, so the byte comparison shows whether
  // they survive the read and the write.
  ExitInfo e = patterned<ExitInfo>(3);
  e.setTimeLeft(30);
  e.setMinutesUsed(5);
  const std::string tail = "TAIL OF A LONGER FILE\x1A\x00\xFF";
  const std::string original = bytesOf(e) + tail;
  writeC("NODE1/EXITINFO.BBS", original);
  clock.setTime(13, 45, 59);
  readExitInfo(kit);
  // The kit's counters now differ from the 30 and 5 in the record, so the values found on disk
  // show which of the two were written.
  kit.time.minutesLeft = 21;
  kit.time.minutesSpent = 14;
  writeExitInfo(kit);

  const std::string after = readC("NODE1/EXITINFO.BBS");
  // An equal size means the record was written over its old place: the file was neither cut to the
  // record's length nor extended.
  ASSERT_EQ(after.size(), original.size());
  EXPECT_EQ(after.substr(ExitInfo::kSize), tail);
  for (std::size_t i = 0; i < ExitInfo::kSize; ++i) {
    if (!writtenField(i)) {
      ASSERT_EQ(after[i], original[i]) << "offset " << i;
    }
  }
  ExitInfo back = exitInfoOnDisk();
  EXPECT_EQ(back.timeLeft(), 21);
  EXPECT_EQ(back.minutesUsed(), 14);
  // The seconds are dropped and not rounded: 13:45:59 stays 13:45.
  EXPECT_EQ(back.returnTime(), "13:45");
}

TEST_F(RaFilesTest, KeepTimeFieldsWritesTheTimesAsRead) {
  ExitInfo e;
  e.setTimeLeft(30);
  e.setMinutesUsed(5);
  writeC("NODE1/EXITINFO.BBS", bytesOf(e));
  readExitInfo(kit);
  // With this flag set, the kit's 90 and 7 are ignored and the record's own 30 and 5 go back to
  // disk. returnTime is still updated from the clock.
  kit.ra.keepTimeFields = true;
  kit.time.minutesLeft = 90;  // the sysop added time
  kit.time.minutesSpent = 7;
  writeExitInfo(kit);
  ExitInfo r = exitInfoOnDisk();
  EXPECT_EQ(r.timeLeft(), 30);
  EXPECT_EQ(r.minutesUsed(), 5);
  EXPECT_EQ(r.returnTime(), "10:00");
}

TEST(StoredMinutes, LimitedToSixteenBits) {
  struct Case {
    std::int32_t in;
    std::uint16_t out;
  } cases[] = {{-5, 0}, {0, 0}, {1, 1}, {32768, 32768}, {65535, 65535}, {70000, 65535}};
  // The value is clamped, not cut to 16 bits: a plain cast would turn -5 into 65531 and 70000 into
  // 4464.
  for (const Case& c : cases) EXPECT_EQ(storedMinutes(c.in), c.out) << c.in;
}

TEST_F(RaFilesTest, ACallerEndingWithNoMinutesGetsZeroNotAWrappedCount) {
  writeC("NODE1/EXITINFO.BBS", bytesOf(ExitInfo{}));
  readExitInfo(kit);
  // Stored without the limit, -2 would become 65534 minutes, a gift of about 45 days.
  kit.time.minutesLeft = -2;
  writeExitInfo(kit);
  EXPECT_EQ(exitInfoOnDisk().timeLeft(), 0);
}

// The record is written back in place, over its own bytes: a disk with no
// byte left does not stop it.
TEST_F(RaFilesTest, ExitInfoIsWrittenBackOnAFullDisk) {
  drives.makeDir("c/FULL");
  SmallFileSystem disk(drives.host("c/FULL"), 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  ExitInfo e;
  e.setUserName("Joe Caller");
  // The record has to be on the disk before the filler takes the rest, so that its own bytes
  // already have their space.
  writeC("FULL/EXITINFO.BBS", bytesOf(e));
  {
    // Each block is flushed, so a full disk puts the stream into a failed state and ends the loop.
    // The inner scope closes the file before the probe.
    std::ofstream filler(drives.host("c/FULL/FILLER"), std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
  }
  std::ofstream probe(drives.host("c/FULL/PROBE"), std::ios::binary);
  // Checks the precondition: if one more byte still fitted, the write below would succeed without
  // proving anything.
  ASSERT_FALSE(probe.write("x", 1).flush()) << "the disk should be full";
  // The record is looked for in the current directory, so the full disk has to become current
  // before the read.
  drives.setCurrentDirectory(drives.host("c/FULL"));
  readExitInfo(kit);
  kit.time.minutesLeft = 42;
  writeExitInfo(kit);
  EXPECT_EQ(kit.exit.kitExitCode, 0);
  const std::string back = readC("FULL/EXITINFO.BBS");
  ASSERT_EQ(back.size(), ExitInfo::kSize);
  ExitInfo r;
  for (std::size_t i = 0; i < ExitInfo::kSize; ++i) r.bytes[i] = static_cast<std::uint8_t>(back[i]);
  EXPECT_EQ(r.timeLeft(), 42);
  EXPECT_EQ(r.userName(), "Joe Caller");
}

TEST_F(RaFilesTest, ExitInfoThatCannotBeWrittenEndsWithCodeOne) {
  // There is no read first and no file in the node directory. The writer needs an existing file
  // and must not make one, since a new file would hold nothing the caller's session had supplied.
  EXPECT_EQ(endCodeOf([&] { writeExitInfo(kit); }), 1);
  EXPECT_EQ(kit.exit.kitExitCode, 1);
  EXPECT_TRUE(screenShows("\xFE ERROR: Problems writing exitinfo.bbs")) << screenText();
  EXPECT_FALSE(existsC("NODE1/EXITINFO.BBS"));  // not created
}

TEST_F(RaFilesTest, TheInstalledWriterRunsOnTerminateCall) {
  ExitInfo e;
  e.setTimeLeft(30);
  writeC("NODE1/EXITINFO.BBS", bytesOf(e));
  readExitInfo(kit);
  installExitInfoWriter(kit);
  kit.time.minutesLeft = 12;
  // The hook is called directly. nullopt means that it returned and did not end the program, so
  // whoever ends the call can carry on after it.
  EXPECT_EQ(endCodeOf([&] { kit.hooks.writeExitInfo(); }), std::nullopt);
  EXPECT_EQ(exitInfoOnDisk().timeLeft(), 12);
}

// ---------------------------------------------------------------------------
// USERON.BBS

std::string userOn(const std::vector<std::string>& names) {
  // Records follow each other without gaps, so a name's place in the list, counted from 1, is its
  // node number. An empty name still takes a full record and keeps the numbers after it right. The
  // name is set after the pattern, which would otherwise overwrite it.
  std::string all;
  for (const std::string& n : names) {
    UserOnRecord r = patterned<UserOnRecord>(static_cast<std::uint8_t>(n.size()));
    r.setName(n);
    all.append(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size());
  }
  return all;
}

// Sets by hand the directory, the multi-line flag and the caller's name, which findNodeNumber
// needs, so these tests read no config or exit record first.
class NodeNumberTest : public RaFilesTest {
 protected:
  NodeNumberTest() {
    kit.ra.raDirectory = "C:\\RA\\";
    kit.ra.raConfig.setMultiLine(1);
    kit.ra.exitInfo.setUserName("Joe Caller");
  }
};

TEST_F(NodeNumberTest, TheLastMatchingLineWinsWithoutRegardToCase) {
  writeC("RA/USERON.BBS", userOn({"Sysop", "JOE CALLER", "", "Ann", "joe caller", "Bob"}));
  // Records 2 and 5 both match, so the search must not stop at the first hit. The empty third
  // record counts as a place.
  EXPECT_EQ(findNodeNumber(kit), 5);
}

TEST_F(NodeNumberTest, NoMatchGivesZero) {
  writeC("RA/USERON.BBS", userOn({"Sysop", "Ann"}));
  // 0 means that the list was searched in vain, which a caller can tell from the 1 given when
  // there is no list to search.
  EXPECT_EQ(findNodeNumber(kit), 0);
}

TEST_F(NodeNumberTest, SingleLineOrNoFileGivesOne) {
  EXPECT_EQ(findNodeNumber(kit), 1);  // no file
  writeC("RA/USERON.BBS", userOn({"Ann", "Joe Caller"}));
  // The file now has the caller in record 2, so a result of 1 shows that the flag decides and the
  // list is not used.
  kit.ra.raConfig.setMultiLine(0);
  EXPECT_EQ(findNodeNumber(kit), 1);
}

TEST_F(NodeNumberTest, APartialRecordAtTheEndKeepsTheMatchFound) {
  writeC("RA/USERON.BBS", userOn({"Ann", "Joe Caller"}) + std::string(30, 'x'));
  // The 30 bytes left over do not make a record. They end the search, and the match in record 2
  // stands.
  EXPECT_EQ(findNodeNumber(kit), 2);
}

}  // namespace
}  // namespace kivo
