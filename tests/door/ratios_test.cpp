// Download ratios: the arithmetic, the LIMITS.CTL line rules, readLimits'
// log lines and checkRatio's limit and text.
#include "door/ratios.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "door/door_fixture.h"

namespace kivo {
namespace {

// The first R downloads are free and each upload allows R more, so a caller is over when
// downloaded - R > R x uploaded. With R = -1 and no files that is 1 > 0, hence refused. The
// largest product, 32767 x 65535 = 2147385345, still fits in a signed 32-bit number.
TEST(RatioArithmetic, RForFreeAndRMoreForEachUpload) {
  struct Case {
    std::int16_t ratio;
    std::uint16_t uploaded, downloaded;
    bool over;
  } cases[] = {
      {5, 2, 15, false},  // 15 - 5 = 10 is not more than 2 x 5
      {5, 2, 16, true},
      {5, 0, 5, false},
      {5, 0, 6, true},
      {0, 0, 65535, false},  // 0: no limit
      {1, 65535, 65535, false},
      {10, 0, 65535, true},
      // Signed 32-bit arithmetic: no wrap with large totals.
      {32767, 65535, 65535, false},
      // A negative ratio refuses every caller.
      {-1, 0, 0, true},
      {-1, 65535, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(overRatio(c.ratio, c.uploaded, c.downloaded), c.over)
        << c.ratio << " " << c.uploaded << " " << c.downloaded;
  }
}

// The level is compared as text, so "010" is not level 10. The length of 7 counts the whole line
// with its blanks: "10" and five blanks apply, "10" and four do not.
TEST(LimitsLine, TheFirstWordIsTheLevelAndShortLinesDoNotCount) {
  struct Case {
    const char* line;
    std::uint16_t level;
    bool applies;
  } cases[] = {
      {"10 30 60 100 100 0 0 5 20", 10, true},
      {"   10 30 60 100 100 0 0 5 20", 10, true},
      {"010 30 60 100 100 0 0 5 20", 10, false},
      {"10 5", 10, false},  // fewer than 7 characters
      {"10    ", 10, false},
      {"10     ", 10, true},  // 7 characters
      {"100 60", 10, false},
      {"0 1 2 3", 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(limitsLineApplies(c.line, c.level), c.applies) << c.line;
  }
  // Runs of blanks, also at either end, make no empty words, so a word's number does not depend on
  // the spacing.
  EXPECT_EQ(limitWords("  a  b c ").size(), 3u);
}

class RatioTest : public DoorTest {
 protected:
  void SetUp() override {
    readUpToExitInfo();
    // Taken after the records are read, so newLog holds only what the test itself causes.
    logBefore = doorLog();
  }
  std::string newLog() const { return doorLog().substr(logBefore.size()); }
  std::string logBefore;
};

TEST_F(RatioTest, TheCallersLineGivesBothRatios) {
  // The sample caller has level 100: "100 60 90 500 1000 0 0 10 50".
  readLimits(door);
  // The eighth word is the files ratio and the ninth the kilobyte ratio.
  EXPECT_TRUE(door.state.config.useRatios());
  EXPECT_EQ(door.transfer.filesRatio, 10);
  EXPECT_EQ(door.transfer.kilobyteRatio, 50);
  EXPECT_EQ(newLog(), "");
}

TEST_F(RatioTest, TheCurrentDirectoryComesFirstAndTheFirstLineWins) {
  // The sample's RA directory has a LIMITS.CTL too. The 7 shows that this one was read, and that
  // its second line for level 100 was not.
  writeNode("limits.ctl", "100 1 2 3 4 5 6 7\r\n100 1 2 3 4 5 6 8 9\r\n");
  readLimits(door);
  EXPECT_EQ(door.transfer.filesRatio, 7);
  EXPECT_EQ(door.transfer.kilobyteRatio, 0);  // exactly 8 words
  EXPECT_TRUE(door.state.config.useRatios());
}

TEST_F(RatioTest, EachWayOfHavingNoRatioLogsOneLine) {
  struct Case {
    std::string local;  // limits.ctl in the current directory ("-": none)
    bool removeRa;
    std::string line;
  } cases[] = {
      {"-", true, "> limits.ctl not found, not using ratio's\r\n"},
      {"10 1 2 3 4 5 6 7 8\r\n", false,
       "> No security level found for this user in limits.ctl\r\n"},
      {"100 1 2 3 4 5 6\r\n", false, "> No ratio's set in limits.ctl for this user\r\n"},
  };
  const std::string raLimits = readC("RA/LIMITS.CTL");
  for (const Case& c : cases) {
    // The first case deletes this file, so each round puts it back before it starts.
    writeC("RA/LIMITS.CTL", raLimits);
    if (c.removeRa) ::unlink(drives.host("c/RA/LIMITS.CTL").c_str());
    if (c.local != "-") writeNode("limits.ctl", c.local);
    // readLimits switches the flag off in each of these cases, so it must be on again before the
    // next one.
    door.state.config.setUseRatios(true);
    logBefore = doorLog();
    readLimits(door);
    EXPECT_EQ(newLog(), c.line);
    EXPECT_FALSE(door.state.config.useRatios());
    ::unlink(drives.host("c/RA/NODE1/limits.ctl").c_str());
  }
}

TEST_F(RatioTest, CheckRatioCutsTheLimitAndShowsOnlyTheFirstText) {
  door.transfer.filesRatio = 5;
  door.transfer.kilobyteRatio = 5;
  ExitInfo& e = kit.ra.exitInfo;
  e.setUploads(2);
  e.setDownloads(15);
  e.setUploadKb(0);
  e.setDownloadKb(6);
  door.state.transferLimit = 2000;
  // Files: 15 - 5 = 10 is not more than 5 x 2. Kilobytes: 6 - 5 = 1 is more than 5 x 0, so this
  // ratio alone cuts the limit.
  checkRatio(door, true);  // over the kilobyte ratio only
  EXPECT_EQ(door.state.transferLimit, 1u);
  EXPECT_TRUE(screenShows("Kilobyte ratio"));
  EXPECT_FALSE(screenShows("File ratio"));

  // screenShows would still find the text of the check before.
  kit.screen.clearWindow();
  e.setDownloads(16);  // over both: only the files text
  door.state.transferLimit = 2000;
  checkRatio(door, true);
  EXPECT_EQ(door.state.transferLimit, 1u);
  EXPECT_TRUE(screenShows("File ratio"));
  EXPECT_FALSE(screenShows("Kilobyte ratio"));

  kit.screen.clearWindow();
  door.state.transferLimit = 2000;
  checkRatio(door, false);  // the start-up's check shows nothing
  EXPECT_EQ(door.state.transferLimit, 1u);
  EXPECT_FALSE(screenShows("ratio"));

  // Exactly at both ratios: 10 against 10 files and 0 against 0 kilobytes. That is not over, so
  // the limit stays at 2000.
  e.setDownloads(15);
  e.setDownloadKb(5);
  door.state.transferLimit = 2000;
  checkRatio(door, true);
  EXPECT_EQ(door.state.transferLimit, 2000u);
}

}  // namespace
}  // namespace kivo
