// Download counters: raiseCounter over the twelve formats, the catalogue
// rewrite, the grouped update with its work file, and two processes raising
// one catalogue at once.
#include "door/counters.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "door/catalogue.h"
#include "door/door_fixture.h"
#include "door/door_run.h"
#include "fakes/fake_drives.h"
#include "platform/dos_directory.h"
#include "platform/fatal_io.h"

namespace kivo {
namespace {

CounterFormat format(std::uint16_t n) { return *counterFormatOf(n); }

// The content hash as journals and work files of older versions hold it:
// the length, '-' and a 64-bit FNV-1a in hex.
std::string olderContentHash(std::string_view text) {
  std::uint64_t h = 14695981039346656037ULL;
  for (char c : text) h = (h ^ static_cast<std::uint8_t>(c)) * 1099511628211ULL;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return std::to_string(text.size()) + "-" + hex;
}

TEST(ContentHash, BothFormsAreRead) {
  const std::string a = "GAME.ZIP     Space game\r\n", b = "GAME.ZIP     [01] Space game\r\n";
  EXPECT_NE(contentHash(a).find('+'), std::string::npos);
  EXPECT_NE(contentHash(a), contentHash(b));
  EXPECT_TRUE(contentHashMatches(contentHash(a), a));
  EXPECT_TRUE(contentHashMatches(olderContentHash(a), a));
  EXPECT_FALSE(contentHashMatches(contentHash(b), a));
  EXPECT_FALSE(contentHashMatches(olderContentHash(b), a));
  // The older form's digits under the new mark name nothing.
  std::string marked = olderContentHash(a);
  marked[marked.find('-')] = '+';
  EXPECT_FALSE(contentHashMatches(marked, a));
}

TEST(RaiseCounter, EveryFormatStartsAndRaisesItsCounter) {
  struct Case {
    std::uint16_t format;
    std::string fresh;   // 'GAME.ZIP     Space game' raised once
    std::string raised;  // that line raised again
  } cases[] = {
      {1, "[01] Space game", "[02] Space game"},     {2, "[001] Space game", "[002] Space game"},
      {3, "[0001] Space game", "[0002] Space game"}, {4, "<01> Space game", "<02> Space game"},
      {5, "<001> Space game", "<002> Space game"},   {6, "<0001> Space game", "<0002> Space game"},
      {7, "(01) Space game", "(02) Space game"},     {8, "(001) Space game", "(002) Space game"},
      {9, "(0001) Space game", "(0002) Space game"}, {10, "{01} Space game", "{02} Space game"},
      {11, "{001} Space game", "{002} Space game"},  {12, "{0001} Space game", "{0002} Space game"},
  };
  const std::string name = "GAME.ZIP     ";
  for (const Case& c : cases) {
    std::string once = raiseCounter(name + "Space game", format(c.format));
    EXPECT_EQ(once, name + c.fresh) << c.format;
    EXPECT_EQ(raiseCounter(once, format(c.format)), name + c.raised) << c.format;
  }
  EXPECT_FALSE(counterFormatOf(0));
  EXPECT_FALSE(counterFormatOf(13));
}

TEST(RaiseCounter, TheRulesAtTheEdges) {
  struct Case {
    std::uint16_t format;
    std::string line, expected;
  } cases[] = {
      {1, "GAME.ZIP     [07] Space game", "GAME.ZIP     [08] Space game"},
      {9, "TOOL.ZIP     (0099) Tool", "TOOL.ZIP     (0100) Tool"},
      // Past its digits the counter keeps counting.
      {1, "GAME.ZIP     [99] Space game", "GAME.ZIP     [100] Space game"},
      {1, "GAME.ZIP     [100] Space game", "GAME.ZIP     [101] Space game"},
      {1, "GAME.ZIP     [999999999999999999999] Big", "GAME.ZIP     [1000000000000000000000] Big"},
      // Fewer digits than the format holds: padded to the format.
      {3, "GAME.ZIP     [7] x", "GAME.ZIP     [0008] x"},
      // A bracket that opens no counter gets a counter in front.
      {1, "UTIL.ZIP     [ASP] Utility", "UTIL.ZIP     [01] [ASP] Utility"},
      {1, "UTIL.ZIP     [] Empty", "UTIL.ZIP     [01] [] Empty"},
      {1, "UTIL.ZIP     [12 open", "UTIL.ZIP     [01] [12 open"},
      {7, "DEMO.ZIP     Demo (1991)", "DEMO.ZIP     (01) Demo (1991)"},
      // Another style's counter is text to this one.
      {1, "DEMO.ZIP     (05) Demo", "DEMO.ZIP     [01] (05) Demo"},
      // Name column and counter only; and spaces around the description.
      {1, "GAME.ZIP     [05]", "GAME.ZIP     [06] "},
      {1, "GAME.ZIP        Spaced   ", "GAME.ZIP     [01] Spaced"},
      {1, "GAME.ZIP     [05]  Two spaces", "GAME.ZIP     [06]  Two spaces"},
      {1, "GAME.ZIP     [05]Glued", "GAME.ZIP     [06] Glued"},
      // A line shorter than the name column is padded to it.
      {1, "GAME.ZIP", "GAME.ZIP     [01] "},
      // A long name: its column is the name and one space.
      {1, "kernel-notes.tar.gz Notes", "kernel-notes.tar.gz [01] Notes"},
      {1, "kernel-notes.tar.gz [41] Notes", "kernel-notes.tar.gz [42] Notes"},
      {1, "kernel-notes.tar.gz", "kernel-notes.tar.gz [01] "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(raiseCounter(c.line, format(c.format)), c.expected) << c.line;
  }
}

// The key of a line: its 13-character column, or a long name whole, so
// a long name never matches a file whose name is its first 13 characters.
TEST(CatalogueRewrite, KeysOfShortAndLongNames) {
  struct Case {
    const char* line;
    const char* key;
  } cases[] = {
      {"GAME.ZIP     Space game", "GAME.ZIP"},
      {"game.zip", "GAME.ZIP"},
      {"kernel-notes.tar.gz [01] Notes", "KERNEL-NOTES.TAR.GZ"},
      {"kernel-notes.tar.gz", "KERNEL-NOTES.TAR.GZ"},
      {"ABCDEFGHIJKL.Z x", "ABCDEFGHIJKL.Z"},
      {"             | continued", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(catalogueKey(c.line), c.key) << c.line;
  const std::string text = "kernel-notes.tar.gz Notes\r\nkernel-notes. Not the same\r\n";
  EXPECT_EQ(raiseCatalogueCounters(text, {{"KERNEL-NOTES.TAR.GZ", 1}}, format(1)),
            "kernel-notes.tar.gz [01] Notes\r\nkernel-notes. Not the same\r\n");
  EXPECT_EQ(counterKey("/srv/files/linux/kernel-notes.tar.gz"), "KERNEL-NOTES.TAR.GZ");
  EXPECT_EQ(counterKey("C:\\FILES\\GAME.ZIP"), "GAME.ZIP");
}

TEST(CatalogueRewrite, RaisesEveryMatchingLineAndPassesTheRest) {
  const std::string longLine = "GAME.ZIP     " + std::string(300, 'L');
  const std::string text =
      "GAME.ZIP     Space game\r\n"
      "game.zip     lower-case name\n"
      "OTHER.ZIP    [01] Other\r\n" +
      longLine +
      "\r\n"
      "  GAME.ZIP   Shifted name\r"
      "GAME.ZIPX    Longer name\r\n"
      "GAME.ZIP     [09] Last line without end";
  const std::string out = raiseCatalogueCounters(text, {{"GAME.ZIP", 2}}, format(1));
  EXPECT_EQ(out,
            "GAME.ZIP     [02] Space game\r\n"
            "game.zip     [02] lower-case name\n"
            "OTHER.ZIP    [01] Other\r\n" +
                longLine +
                "\r\n"
                "  GAME.ZIP   [02] Shifted name\r"
                "GAME.ZIPX    Longer name\r\n"
                "GAME.ZIP     [11] Last line without end");
}

// Names are compared in upper case for a-z only (bytes above 127 as they
// are), trimmed of spaces; with many keys as with few.
TEST(CatalogueRewrite, NamesMatchOnlyAsTheirKeys) {
  const std::string text =
      "caf\xE9.zip     accented lower case\r\n"
      "CAF\xC9.ZIP     accented upper case\r\n"
      "ABCDEFGH.ZIPX  thirteen columns\r\n"
      " ab.c          one letter of a key too few\r\n"
      "\r\n\n\r";
  std::map<std::string, int> few = {{"CAF\xE9.ZIP", 1}, {"ABCDEFGH.ZIPX", 1}};
  std::map<std::string, int> many = few;
  for (int i = 0; i < 5000; ++i) many["K" + std::to_string(i) + ".ZIP"] = 1;
  many["AB.CD"] = 1;
  for (const auto* counts : {&few, &many}) {
    EXPECT_EQ(raiseCatalogueCounters(text, *counts, format(1)),
              "caf\xE9.zip     [01] accented lower case\r\n"
              "CAF\xC9.ZIP     accented upper case\r\n"
              "ABCDEFGH.ZIPX [01] thirteen columns\r\n"
              " ab.c          one letter of a key too few\r\n"
              "\r\n\n\r")
        << counts->size() << " keys";
  }
}

TEST(CatalogueRewrite, EndsAtTheFirstEndOfFileByte) {
  const std::string text =
      "GAME.ZIP     Space game\r\n\x1A"
      "GAME.ZIP     after the end\r\n";
  EXPECT_EQ(raiseCatalogueCounters(text, {{"GAME.ZIP", 1}}, format(1)),
            "GAME.ZIP     [01] Space game\r\n");
  EXPECT_EQ(raiseCatalogueCounters(text, {}, format(1)), "GAME.ZIP     Space game\r\n");
}

TEST(CounterPaths, DirectoryAndKey) {
  struct Case {
    std::string path, directory, key;
  } cases[] = {
      {"D:\\FILES\\GAME.ZIP", "D:\\FILES\\", "GAME.ZIP"},
      {"D:\\GAME.ZIP", "D:\\", "GAME.ZIP"},
      {"d:\\files\\game.zip", "D:\\files\\", "GAME.ZIP"},
      {"D:\\FILES\\README", "D:\\FILES\\", "README"},
      {"\\FILES\\GAME.ZIP", "\\FILES\\", "GAME.ZIP"},
      {"GAME.ZIP", "", "GAME.ZIP"},
      {"/srv/bbs/files/game.zip", "/srv/bbs/files/", "GAME.ZIP"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(counterDirectory(c.path), c.directory) << c.path;
    EXPECT_EQ(counterKey(c.path), c.key) << c.path;
  }
}

// The counter update of a door on the sample BBS (counters on, format 1).
class CounterUpdateTest : public DoorTest {
 protected:
  void SetUp() override {
    startUp(door);
    door.state.anyFileSent = true;
    logBefore = doorLog();
  }
  std::string catalogue(std::string_view area) const {
    return readC("FILES/" + std::string(area) + "/FILES.BBS");
  }
  void queue(const std::vector<std::string>& paths) {
    for (const std::string& p : paths) queueCounterUpdate(door, p);
  }
  std::string logBefore;
};

TEST_F(CounterUpdateTest, RaisesEachQueuedFileOnceAndDeletesTheWorkFile) {
  queue({"C:\\FILES\\GENERAL\\GAME.ZIP", "C:\\FILES\\UTILS\\ZIPTOOL.ZIP",
         "C:\\FILES\\GENERAL\\GAME.ZIP", "C:\\FILES\\GENERAL\\TOOLS.ARJ"});
  EXPECT_EQ(readNode("kiv@coun.##@"),
            "C:\\FILES\\GENERAL\\GAME.ZIP\r\nC:\\FILES\\UTILS\\ZIPTOOL.ZIP\r\n"
            "C:\\FILES\\GENERAL\\GAME.ZIP\r\nC:\\FILES\\GENERAL\\TOOLS.ARJ\r\n");
  updateDownloadCounters(door);
  EXPECT_EQ(catalogue("GENERAL"),
            "README.TXT   About this sample BBS\r\n"
            "GAME.ZIP     [05] Space game: dodge the asteroids\r\n"
            "TOOLS.ARJ    [01] Handy tools for every sysop\r\n");
  EXPECT_EQ(catalogue("UTILS"),
            "ZIPTOOL.ZIP  [13] Archive tool\r\nEDITOR.ZIP   Small text editor\r\n");
  EXPECT_FALSE(nodeHas("kiv@coun.##@"));
  EXPECT_FALSE(existsC("FILES/GENERAL/files.bak"));
  // Two dots per file (the sysop sees them on the local screen).
  EXPECT_TRUE(screenShows("Updating download counters, please wait........"));
}

TEST_F(CounterUpdateTest, NothingWithoutASentFileOrWithCountersOff) {
  queue({"C:\\FILES\\GENERAL\\GAME.ZIP"});
  const std::string before = catalogue("GENERAL");
  door.state.anyFileSent = false;
  updateDownloadCounters(door);
  EXPECT_EQ(catalogue("GENERAL"), before);
  EXPECT_FALSE(screenShows("Updating download counters"));

  door.state.config.setUseDownloadCounters(false);
  door.state.anyFileSent = true;
  updateDownloadCounters(door);
  EXPECT_EQ(catalogue("GENERAL"), before);
  removeFile("kiv@coun.##@");
  queue({"C:\\FILES\\GENERAL\\GAME.ZIP"});
  EXPECT_FALSE(nodeHas("kiv@coun.##@"));
}

TEST_F(CounterUpdateTest, AMissingWorkFileIsAnErrorExit) {
  EXPECT_EQ(endCodeOf([&] { updateDownloadCounters(door); }), 0);
  EXPECT_NE(doorLog().find("\xFE ERROR: Cannot update download counters ?!"), std::string::npos);
}

// A directory without a catalogue: one error line names it, the other
// catalogues are raised and nothing of it stays for the next run.
TEST_F(CounterUpdateTest, AMissingCatalogueIsLoggedAndTheOthersAreRaised) {
  queue({"C:\\FILES\\GENERAL\\GAME.ZIP", "C:\\FILES\\NOWHERE\\X.ZIP",
         "C:\\FILES\\GENERAL\\TOOLS.ARJ", "C:\\FILES\\UTILS\\ZIPTOOL.ZIP"});
  updateDownloadCounters(door);
  EXPECT_EQ(doorLog().substr(logBefore.size()),
            "\xFE ERROR: No catalogue C:\\FILES\\NOWHERE\\files.bbs, its download counters "
            "stay\r\n");
  EXPECT_EQ(catalogue("GENERAL"),
            "README.TXT   About this sample BBS\r\n"
            "GAME.ZIP     [04] Space game: dodge the asteroids\r\n"
            "TOOLS.ARJ    [01] Handy tools for every sysop\r\n");
  EXPECT_EQ(catalogue("UTILS"),
            "ZIPTOOL.ZIP  [13] Archive tool\r\nEDITOR.ZIP   Small text editor\r\n");
  EXPECT_FALSE(nodeHas("kiv@coun.##@"));
}

TEST_F(CounterUpdateTest, AFailurePartWayKeepsExactlyTheUncountedPaths) {
  queue({"C:\\FILES\\GENERAL\\GAME.ZIP", "C:\\FILES\\UTILS\\ZIPTOOL.ZIP",
         "C:\\FILES\\GENERAL\\TOOLS.ARJ", "C:\\FILES\\GAMES\\CHESS.ZIP"});
  drives.makeDir("c/FILES/UTILS/files.bak");  // its new catalogue cannot be written
  EXPECT_EQ(endCodeOf([&] { updateDownloadCounters(door); }), 0);
  EXPECT_NE(doorLog().find("\xFE ERROR: cannot rewrite/close files.bbs while updating counters"),
            std::string::npos);
  // GENERAL (both of its files) was counted; UTILS and GAMES were not.
  EXPECT_EQ(catalogue("GENERAL"),
            "README.TXT   About this sample BBS\r\n"
            "GAME.ZIP     [04] Space game: dodge the asteroids\r\n"
            "TOOLS.ARJ    [01] Handy tools for every sysop\r\n");
  EXPECT_EQ(readNode("kiv@coun.##@"),
            "C:\\FILES\\UTILS\\ZIPTOOL.ZIP\r\nC:\\FILES\\GAMES\\CHESS.ZIP\r\n");
  EXPECT_EQ(catalogue("UTILS"),
            "ZIPTOOL.ZIP  [12] Archive tool\r\nEDITOR.ZIP   Small text editor\r\n");
}

TEST_F(CounterUpdateTest, AFormatOutsideTheTwelveChangesNothing) {
  door.state.config.setCounterFormat(13);
  queue({"C:\\FILES\\GENERAL\\GAME.ZIP"});
  const std::string before = catalogue("GENERAL");
  updateDownloadCounters(door);
  EXPECT_EQ(catalogue("GENERAL"), before);
  EXPECT_EQ(doorLog().substr(logBefore.size()),
            "\xFE ERROR: Download counter format 13 is not 1 to 12, no counters updated\r\n");
  EXPECT_TRUE(nodeHas("kiv@coun.##@"));  // kept for a later run
}

// A door killed during its update left an intent in its work file; its
// next run counts the file exactly once, whether the rewrite landed or not,
// and whether another node changed the catalogue in between.
TEST_F(CounterUpdateTest, TheNextRunTakesUpAKilledUpdateExactlyOnce) {
  struct Case {
    const char* moment;
    bool landed;        // the new catalogue was in place
    bool journalEntry;  // the catalogue's journal holds the intent
    bool otherNode;     // another node added an upload entry afterwards
  } cases[] = {
      {"before the journal entry", false, false, false},
      {"before the rename", false, true, false},
      {"after the rename", true, true, false},
      {"before the rename, then another node", false, true, true},
      {"after the rename, then another node", true, true, true},
  };
  const std::string path = "C:\\FILES\\GENERAL\\GAME.ZIP";
  const std::string original = catalogue("GENERAL");
  const std::string raised = raiseCatalogueCounters(original, {{"GAME.ZIP", 1}}, format(1));
  // Left by this version, and by an older one that wrote the older hashes.
  for (auto hash : {&contentHash, &olderContentHash}) {
    const std::string before = hash(original), after = hash(raised);
    for (const Case& c : cases) {
      writeC("FILES/GENERAL/FILES.BBS", c.landed ? raised : original);
      writeNode("kiv@coun.##@", "*1234abcd " + before + " " + after +
                                    " C:\\FILES\\GENERAL\\files.bbs\r\n?" + path + "\r\n");
      if (c.journalEntry) {
        writeC("FILES/GENERAL/kiv@coun.jnl",
               "1234abcd 0123456789abcdef " + before + " " + after + " P\r\n");
      }
      if (c.otherNode) appendCatalogueEntry("C:\\FILES\\GENERAL\\", "NEW.ZIP", "A new upload");
      updateDownloadCounters(door);
      const std::string text = catalogue("GENERAL");
      EXPECT_NE(text.find("GAME.ZIP     [04] Space game"), std::string::npos) << c.moment << text;
      EXPECT_EQ(text.find("NEW.ZIP") != std::string::npos, c.otherNode) << c.moment << text;
      EXPECT_FALSE(nodeHas("kiv@coun.##@")) << c.moment;
      removeFile("C:\\FILES\\GENERAL\\kiv@coun.jnl");
      writeC("FILES/GENERAL/FILES.BBS", original);
    }
  }
}

// The catalogue of a killed update was removed since: its paths are
// reported with the missing catalogue, as any other path's are, and leave
// the work file.
TEST_F(CounterUpdateTest, AKilledUpdateWhoseCatalogueIsGoneIsLoggedOnce) {
  const std::string path = "C:\\FILES\\GONE\\X.ZIP";
  writeNode("kiv@coun.##@", "*1234abcd 1-0 2-0 C:\\FILES\\GONE\\files.bbs\r\n?" + path + "\r\n");
  updateDownloadCounters(door);
  EXPECT_EQ(doorLog().substr(logBefore.size()),
            "\xFE ERROR: No catalogue C:\\FILES\\GONE\\files.bbs, its download counters "
            "stay\r\n");
  EXPECT_FALSE(nodeHas("kiv@coun.##@"));
}

// An intent of a node that never comes back: the next writer of the
// catalogue marks it landed (or drops it), and keeps the verdict.
TEST(CounterJournal, AWriterSettlesWhatADeadUpdateLeft) {
  FakeDrives drives;
  drives.addDrive('C', "c");
  drives.makeDir("c/FILES");
  const std::string old = "GAME.ZIP     Space game\r\n";
  const std::string fresh = "GAME.ZIP     [01] Space game\r\n";
  for (auto hash : {&contentHash, &olderContentHash}) {
    const std::string landed = "aaaa node1 " + hash(old) + " " + hash(fresh) + " P";
    const std::string lost = "bbbb node2 " + hash("x") + " " + hash("y") + " P";
    drives.writeFile("c/FILES/FILES.BBS", fresh);
    drives.writeFile("c/FILES/kiv@coun.jnl", landed + "\r\n" + lost + "\r\n");
    settleCounterJournal("C:\\FILES\\FILES.BBS");
    EXPECT_EQ(drives.readFile("c/FILES/kiv@coun.jnl"),
              landed.substr(0, landed.size() - 1) + "L\r\n");
  }
}

// A new catalogue that cannot be written whole, because files.bak cannot be
// created or the disk is full: the old catalogue stays as it was, no
// half-written files.bak is left, and the work file keeps the path.
TEST_F(CounterUpdateTest, AFailedRewriteLeavesTheOldCatalogueWhole) {
  const std::string before = catalogue("GENERAL");
  const std::string bak = "FILES/GENERAL/files.bak";
  const std::string message = "cannot rewrite/close files.bbs while updating counters";

  // files.bak cannot be created.
  queue({"C:\\FILES\\GENERAL\\GAME.ZIP"});
  ASSERT_EQ(::mkdir(drives.host("c/" + bak).c_str(), 0755), 0);
  EXPECT_EQ(endCodeOf([&] { updateDownloadCounters(door); }), 0);
  EXPECT_NE(doorLog().find("\xFE ERROR: " + message), std::string::npos);
  EXPECT_EQ(catalogue("GENERAL"), before);
  EXPECT_EQ(readNode("kiv@coun.##@"), "C:\\FILES\\GENERAL\\GAME.ZIP\r\n");
  ASSERT_EQ(::rmdir(drives.host("c/" + bak).c_str()), 0);

  // The disk fills up while files.bak is written: a child whose files may
  // not grow past half the old catalogue.
  pid_t pid = ::fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = before.size() / 2;
    // The door log and EXITINFO.BBS are larger already: no door log, and
    // the record written back on the way out fails quietly.
    door.state.config.setLogFile("");
    setFatalIoReporter([](std::string_view) {});
    int code = ::setrlimit(RLIMIT_FSIZE, &limit) == 0 ? 0 : 2;
    if (code == 0) {
      kit.screen.clearWindow();
      endCodeOf([&] { updateDownloadCounters(door); });
      code = screenShows("ERROR: cannot rewrite/close files.b") ? 0 : 1;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(catalogue("GENERAL"), before);
  EXPECT_FALSE(existsC(bak));
  EXPECT_EQ(readNode("kiv@coun.##@"), "C:\\FILES\\GENERAL\\GAME.ZIP\r\n");
}

// The new catalogue takes the old one's place in one step: another node
// reading FILES.BBS while counters are raised finds it whole every time,
// never missing and never half written.
TEST_F(CounterUpdateTest, AReaderNeverFindsTheCatalogueMissingOrHalfWritten) {
  constexpr int kRaises = 100;
  const std::string host = drives.host("c/FILES/GENERAL/FILES.BBS");
  const std::string head = "README.TXT   About this sample BBS\r\nGAME.ZIP     [";
  const std::string tail =
      "] Space game: dodge the asteroids\r\nTOOLS.ARJ    Handy tools for every sysop\r\n";
  pid_t pid = ::fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    int code = 0;
    try {
      for (int i = 0; i < kRaises; ++i)
        updateCatalogueCounter(door, "C:\\FILES\\GENERAL\\GAME.ZIP");
    } catch (...) {
      code = 1;
    }
    ::_exit(code);
  }
  int reads = 0, broken = 0, status = 0;
  std::string last;
  for (;;) {
    bool done = ::waitpid(pid, &status, WNOHANG) == pid;
    std::ifstream in(host, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ++reads;
    bool whole = in.is_open() && text.size() >= head.size() + tail.size() &&
                 text.compare(0, head.size(), head) == 0 &&
                 text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    if (!whole) {
      ++broken;
      last = text;
    }
    if (done) break;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(broken, 0) << "of " << reads << " reads, last: " << last;
  EXPECT_NE(catalogue("GENERAL").find("GAME.ZIP     [103] Space game"), std::string::npos);
}

TEST_F(CounterUpdateTest, TheReplacedCatalogueKeepsItsPermissions) {
  const std::string host = drives.host("c/FILES/GENERAL/FILES.BBS");
  ASSERT_EQ(::chmod(host.c_str(), 0640), 0);
  updateCatalogueCounter(door, "C:\\FILES\\GENERAL\\GAME.ZIP");
  struct stat st {};
  ASSERT_EQ(::stat(host.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_NE(catalogue("GENERAL").find("[04] Space game"), std::string::npos);
}

TEST_F(CounterUpdateTest, TwoProcessesRaisingOneCatalogueLoseNoCount) {
  constexpr int kEach = 25;
  std::vector<pid_t> children;
  for (int child = 0; child < 2; ++child) {
    pid_t pid = ::fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
      int code = 0;
      try {
        for (int i = 0; i < kEach; ++i)
          updateCatalogueCounter(door, "C:\\FILES\\GENERAL\\GAME.ZIP");
      } catch (...) {
        code = 1;
      }
      ::_exit(code);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The sample starts at [03].
  EXPECT_NE(catalogue("GENERAL").find("GAME.ZIP     [53] Space game"), std::string::npos)
      << catalogue("GENERAL");
}

// One node adds upload entries to a catalogue while another raises a
// counter in it: no entry and no count is lost to the other's rewrite.
TEST_F(CounterUpdateTest, UploadEntriesAndCounterRaisesAtOnceLoseNothing) {
  constexpr int kEach = 25;
  std::vector<pid_t> children;
  for (int child = 0; child < 2; ++child) {
    pid_t pid = ::fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
      int code = 0;
      try {
        for (int i = 0; i < kEach; ++i) {
          if (child == 0) {
            appendCatalogueEntry("C:\\FILES\\GENERAL\\", "UP" + std::to_string(i) + ".ZIP",
                                 "Upload number " + std::to_string(i));
          } else {
            updateCatalogueCounter(door, "C:\\FILES\\GENERAL\\GAME.ZIP");
          }
        }
      } catch (...) {
        code = 1;
      }
      ::_exit(code);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string text = catalogue("GENERAL");
  EXPECT_NE(text.find("GAME.ZIP     [28] Space game"), std::string::npos) << text;
  for (int i = 0; i < kEach; ++i) {
    std::string entry = "UP" + std::to_string(i) + ".ZIP";
    entry.resize(13, ' ');
    entry += "Upload number " + std::to_string(i) + "\r\n";
    EXPECT_NE(text.find(entry), std::string::npos) << entry << text;
  }
}

}  // namespace
}  // namespace kivo
