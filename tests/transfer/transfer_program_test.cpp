// kivo-transfer: its command line, where it finds files (and where it will
// not), the simulated transfer with its limits and outcomes, and the
// results it writes.
#include "transfer/transfer_program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fakes/fake_clock.h"
#include "fakes/fake_drives.h"
#include "fakes/small_file_system.h"
#include "platform/outside_text.h"

namespace kivo {
namespace {

// A record's text field as written: up to the first NUL, without the
// padding spaces.
std::string storedText(std::string_view field) {
  // With no NUL in the field, find gives npos and substr keeps the whole field, so a field filled
  // to its last byte is read in full.
  field = field.substr(0, field.find('\0'));
  const std::size_t end = field.find_last_not_of(' ');
  // A field that is empty or all spaces has no last non-space character and gives an empty string.
  // Only the tail is trimmed, so spaces inside a description stay.
  return std::string(field.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

TEST(TransferArguments, TheDoorsCommandLine) {
  std::string problem;
  // The option letter may be in either case, as "/l2" shows, and a word without a slash is set
  // aside instead of refused. The hex escape in "\x10interfac" ends at the "i", which is no hex
  // digit; a file name starting with 0-9 or a-f would be swallowed into the escape and need a
  // split literal.
  auto a = parseTransferArguments({"/CC:\\RA\\NODE1\\BIMODEM.CFG", "/B2400", "/l2", "/S512000",
                                   "/T42", "/\x10interfac.$$$", "/U@kivo.#$$", "extra"},
                                  problem);
  ASSERT_TRUE(a) << problem;
  EXPECT_EQ(a->configFile, "C:\\RA\\NODE1\\BIMODEM.CFG");
  EXPECT_EQ(a->bitsPerSecond, 2400u);
  EXPECT_EQ(a->port, 2);
  EXPECT_EQ(a->byteLimit, 512000u);
  EXPECT_EQ(a->minutes, 42);
  EXPECT_EQ(a->resultsFile, "interfac.$$$");
  // The "@" after /U decides where the text goes: with it the text names a list file, without it
  // the text is itself a request, as GAME.ZIP below.
  EXPECT_EQ(a->requestLists, std::vector<std::string>{"kivo.#$$"});
  EXPECT_EQ(a->ignored, std::vector<std::string>{"extra"});

  auto b = parseTransferArguments({"/cX.CFG", "/UGAME.ZIP"}, problem);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->sendNames, std::vector<std::string>{"GAME.ZIP"});
  // A missing /S leaves the limit without a value, which a caller can tell from a limit of zero.
  // The results file, by contrast, falls back to a default name.
  EXPECT_FALSE(b->byteLimit);
  EXPECT_EQ(b->resultsFile, "interfac.$$$");
}

TEST(TransferArguments, MalformedOptionsAreRefused) {
  // Each row breaks one rule: no /C, an empty /C, a rate that is no number, port 5, a negative
  // size, and then four options with nothing after the letter or the "@". From the third row on a
  // valid /CX comes first, so the missing configuration cannot be the cause of the refusal.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"/B2400"},
           {"/C"},
           {"/CX", "/Bfast"},
           {"/CX", "/L5"},
           {"/CX", "/S-1"},
           {"/CX", "/T"},
           {"/CX", "/U@"},
           {"/CX", "/\x10"},
       }) {
    // Declared inside the loop so that a message left by an earlier row cannot satisfy the check
    // that this row explains itself.
    std::string problem;
    EXPECT_FALSE(parseTransferArguments(args, problem)) << args.back();
    EXPECT_FALSE(problem.empty());
  }
}

// An extension of "*" also matches a name that has none, so "G?ME.*" takes plain GAME. A pattern
// ending in a dot matches only a name without extension: README but not README.TXT.
TEST(RequestMatching, DosWildcardsWithoutRegardToCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"GAME.ZIP", "game.zip", true}, {"*.ZIP", "Game.Zip", true},
      {"G?ME.*", "GAME.ARJ", true},   {"G?ME.*", "GAME", true},
      {"README.", "README", true},    {"README.", "README.TXT", false},
      {"*.ZIP", "GAME.ARJ", false},   {"GAME.ZIP", "GAME.ZIPX", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(requestMatches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  }
  // This check looks at the request text alone, without any directory. A backslash, a slash, a
  // drive colon or an empty text is enough for a refusal, while wildcards pass.
  for (const char* refused : {"..\\X.ZIP", "C:GAME.ZIP", "A/B", ""}) {
    EXPECT_FALSE(isServableRequest(refused)) << refused;
  }
  EXPECT_TRUE(isServableRequest("*.*"));
}

TEST(DosNames, EightDotThree) {
  for (const char* ok : {"A", "GAME.ZIP", "README", "12345678.123", "X-1_2.A"})
    EXPECT_TRUE(isDosFileName(ok)) << ok;
  // The limits are one to eight characters before the dot and one to three after it; NINECHARS has
  // nine and ZIPX four. "A." fails because a dot needs an extension after it, although "README."
  // is a valid pattern in a request.
  for (const char* bad :
       {"", ".ZIP", "NINECHARS.ZIP", "A.ZIPX", "A.", "A.B.C", "A B.ZIP", "A*.ZIP"})
    EXPECT_FALSE(isDosFileName(bad)) << bad;
}

TEST(ResultStamp, CivilDateAndTimeOfWallSeconds) {
  TransferResult r;
  // 693231909 is 8023 whole days and 44709 seconds, and 44709 = 12 x 3600 + 25 x 60 + 9.
  r.stamp(693231909);  // 1991-12-20 12:25:09
  EXPECT_EQ(r.day(), 20);
  EXPECT_EQ(r.month(), 12);
  EXPECT_EQ(r.hour(), 12);
  EXPECT_EQ(r.minute(), 25);
  EXPECT_EQ(r.second(), 9);
  // Exactly 11016 days, so every part of the time is zero. The year 2000 divides by 400 and
  // therefore has a 29 February, which a plain century rule would miss.
  r.stamp(951782400);  // 2000-02-29 00:00:00
  EXPECT_EQ(r.day(), 29);
  EXPECT_EQ(r.month(), 2);
  EXPECT_EQ(r.hour(), 0);
}

// A tree: drive C: with two download areas, an upload directory and an
// inbox; and files outside every area.
class TransferProgramTest : public ::testing::Test {
 protected:
  FakeDrives drives;
  FakeClock clock;
  std::vector<std::string> reports;
  TransferHooks hooks;

  TransferProgramTest() {
    drives.addDrive('C', "c");
    for (const char* d :
         {"c/FILES/ONE", "c/FILES/TWO", "c/FILES/UP", "c/INBOX", "c/NODE", "c/SECRET"}) {
      drives.makeDir(d);
    }
    // Relative names such as interfac.$$$ and kivo.#$$ resolve against this directory, and run()
    // reads the results back from it.
    drives.setCurrentDirectory(drives.host("c/NODE"));
    // The sizes matter to the byte and minute limits tested below: 2048, 5000 and, for CHESS.ZIP,
    // 1500 bytes.
    drives.writeFile("c/FILES/ONE/GAME.ZIP", std::string(2048, 'g'));
    drives.writeFile("c/FILES/ONE/TOOLS.ARJ", std::string(5000, 't'));
    drives.writeFile("c/FILES/ONE/.HIDDEN", "dot");
    drives.writeFile("c/FILES/TWO/game.zip", std::string(100, 'G'));  // same name: ONE wins
    drives.writeFile("c/FILES/TWO/CHESS.ZIP", std::string(1500, 'c'));
    drives.writeFile("c/SECRET/PASSWD.TXT", "secret");
    ::symlink(drives.host("c/SECRET/PASSWD.TXT").c_str(),
              drives.host("c/FILES/TWO/LINK.TXT").c_str());
    ::symlink(drives.host("c/FILES/TWO/CHESS.ZIP").c_str(),
              drives.host("c/FILES/TWO/ALIAS.ZIP").c_str());
    // The order of the lines is the order of the search, which is why GAME.ZIP is served from ONE.
    drives.writeFile("c/NODE/PATHS.LST", "C:\\FILES\\ONE\\\r\nC:\\FILES\\TWO\\\r\n");
    hooks.report = [this](std::string_view l) { reports.emplace_back(l); };
  }

  // The defaults force no outcome and run at 1000 characters per second. Records hold ten times
  // that figure, so the expected lists show 10000, or 100 for a rate of 10.
  BimodemConfig config(char outcome = ' ', std::uint16_t rate = 1000) {
    BimodemConfig b;
    b.setPathListFile("C:\\NODE\\PATHS.LST");
    b.setTransferSignature();
    b.setTransferMode(TransferMode::Simulated);
    b.setSimulatedRate(rate);
    b.setUploadDirectory("C:\\FILES\\UP\\");
    b.setInboxDirectory("C:\\INBOX\\");
    b.setSimulatedOutcome(outcome);
    return b;
  }
  // Writes the raw bytes of the configuration as the file. It must come before run(), whose /C
  // option names this path.
  void writeConfig(const BimodemConfig& b) {
    drives.writeFile("c/NODE/BIMODEM.CFG",
                     std::string(reinterpret_cast<const char*>(b.bytes.data()), b.bytes.size()));
  }
  // Runs the program with the configuration first and the results file last, expects exit code 0
  // and cuts the results into records. Tests that call it several times expect only the records of
  // the latest run, so the program has to replace the results file and not append to it.
  std::vector<TransferResult> run(std::vector<std::string> args) {
    args.insert(args.begin(), "/CC:\\NODE\\BIMODEM.CFG");
    args.push_back("/\x10interfac.$$$");
    EXPECT_EQ(runTransferProgram(args, clock, hooks), 0);
    std::string bytes = drives.readFile("c/NODE/interfac.$$$");
    EXPECT_EQ(bytes.size() % TransferResult::kSize, 0u);
    std::vector<TransferResult> out;
    // The bound leaves out a trailing partial record, so a file of the wrong size fails the check
    // above without a read past its end.
    for (std::size_t pos = 0; pos + TransferResult::kSize <= bytes.size();
         pos += TransferResult::kSize) {
      TransferResult r;
      for (std::size_t i = 0; i < TransferResult::kSize; ++i)
        r.bytes[i] = static_cast<std::uint8_t>(bytes[pos + i]);
      out.push_back(r);
    }
    return out;
  }
  // Direction, status, a space, the path, a space and the rate. A good transfer has a blank
  // status, hence the two spaces in "S  C:\\FILES"; an aborted one reads "SA C:\\FILES".
  static std::string summary(const TransferResult& r) {
    return std::string(1, r.direction()) + std::string(1, r.status()) + " " +
           storedText(r.fileName()) + " " + std::to_string(r.rate());
  }
  static std::vector<std::string> summaries(const std::vector<TransferResult>& rs) {
    std::vector<std::string> out;
    for (const TransferResult& r : rs) out.push_back(summary(r));
    return out;
  }
};

TEST_F(TransferProgramTest, SendsWhatIsRequestedFromTheListedDirectoriesOnly) {
  writeConfig(config());
  // The closing *.ZIP matches GAME.ZIP, CHESS.ZIP and ALIAS.ZIP again, yet four records are
  // expected in all: a file already sent is not sent twice. NONE.ZIP matches nothing and leaves no
  // record.
  drives.writeFile("c/NODE/kivo.#$$",
                   "GAME.ZIP\r\n*.ARJ\r\nC*.*\r\nLINK.TXT\r\nALIAS.ZIP\r\n.HIDDEN\r\nPASSWD.TXT\r\n"
                   "..\\SECRET\\PASSWD.TXT\r\nNONE.ZIP\r\n*.ZIP\r\n");
  auto records = run({"/U@kivo.#$$"});
  EXPECT_EQ(summaries(records), (std::vector<std::string>{
                                    "S  C:\\FILES\\ONE\\GAME.ZIP 10000",
                                    "S  C:\\FILES\\ONE\\TOOLS.ARJ 10000",
                                    "S  C:\\FILES\\TWO\\CHESS.ZIP 10000",
                                    // A link that stays in the listed directory is served.
                                    "S  C:\\FILES\\TWO\\ALIAS.ZIP 10000",
                                }));
  // The link that leaves the areas, the dot-file, the outside file and the
  // path were not served.
  bool refusedPath = false;
  for (const std::string& r : reports)
    refusedPath |= r.find("refused request ..\\SECRET") != std::string::npos;
  EXPECT_TRUE(refusedPath);
  EXPECT_EQ(records[0].month(), 12);  // the fake clock's date: 20 December 1991
  EXPECT_EQ(records[0].day(), 20);
}

// The door's files beside a catalogue while it raises counters are never
// offered, whatever the request.
TEST_F(TransferProgramTest, TheDoorsCounterFilesAreNoDownloads) {
  writeConfig(config());
  for (const char* name : {"FILES.BAK", "kiv@coun.jnl", "KIV@COUN.JN$"})
    drives.writeFile("c/FILES/TWO/" + std::string(name), "bookkeeping");
  // Asks by wildcard and by exact name, since a filter on wildcard matches alone would let the
  // exact requests through. ALIAS.ZIP comes before CHESS.ZIP though it was created later, so
  // matches within a directory go by name.
  auto records = run({"/U*.*", "/UFILES.BAK", "/Ukiv@coun.jnl"});
  EXPECT_EQ(summaries(records), (std::vector<std::string>{
                                    "S  C:\\FILES\\ONE\\GAME.ZIP 10000",
                                    "S  C:\\FILES\\ONE\\TOOLS.ARJ 10000",
                                    "S  C:\\FILES\\TWO\\ALIAS.ZIP 10000",
                                    "S  C:\\FILES\\TWO\\CHESS.ZIP 10000",
                                }));
}

TEST_F(TransferProgramTest, NeverMoreThanTheByteLimit) {
  writeConfig(config());
  // GAME.ZIP and TOOLS.ARJ together make 7048 bytes, over the 4000 allowed, so the second is
  // recorded as aborted. CHESS.ZIP would still fit, 2048 + 1500 = 3548, but has no record: the
  // batch ends at the first file cut off.
  auto records = run({"/UGAME.ZIP", "/UTOOLS.ARJ", "/UCHESS.ZIP", "/S4000"});
  EXPECT_EQ(summaries(records), (std::vector<std::string>{
                                    "S  C:\\FILES\\ONE\\GAME.ZIP 10000",
                                    "SA C:\\FILES\\ONE\\TOOLS.ARJ 10000",
                                }));
}

TEST_F(TransferProgramTest, StopsWhenTheMinutesAreUp) {
  writeConfig(config(' ', 10));  // 10 cps: GAME.ZIP takes 205 s, TOOLS.ARJ 500 s
  drives.writeFile("c/INBOX/UP.ZIP", "upload");
  // Five minutes are 300 s. GAME.ZIP uses 205 of them and the remaining 95 are too few for the 500
  // of TOOLS.ARJ, so neither CHESS.ZIP nor the upload gets a turn.
  auto records = run({"/UGAME.ZIP", "/UTOOLS.ARJ", "/UCHESS.ZIP", "/T5"});
  EXPECT_EQ(summaries(records), (std::vector<std::string>{
                                    "S  C:\\FILES\\ONE\\GAME.ZIP 100",
                                    "SA C:\\FILES\\ONE\\TOOLS.ARJ 100",
                                }));
  EXPECT_TRUE(drives.exists("c/INBOX/UP.ZIP"));  // no time left to receive it
}

TEST_F(TransferProgramTest, UploadsMoveIntoTheUploadDirectoryWithTheirDescriptions) {
  writeConfig(config());
  drives.writeFile("c/INBOX/new.zip", std::string(3000, 'n'));
  drives.writeFile("c/INBOX/PLAIN.TXT", "no description");
  // Eleven characters before the dot make this no DOS name. It is recorded with status D and stays
  // in the inbox.
  drives.writeFile("c/INBOX/TOOLONGNAME.ZIP", "x");
  drives.writeFile("c/INBOX/OLD.ZIP", "again");
  // Lower case on purpose: the host file system may hold both spellings, so the clash with OLD.ZIP
  // is found only by a comparison that ignores case.
  drives.writeFile("c/FILES/UP/old.zip", "already here");
  // The spellings differ from those in the inbox, so descriptions too are matched without regard
  // to case. The list itself is not taken as an upload.
  drives.writeFile("c/INBOX/files.bbs", "NEW.ZIP      A new game for you\r\nold.zip      Dup\r\n");
  ::symlink(drives.host("c/SECRET/PASSWD.TXT").c_str(), drives.host("c/INBOX/LINKED.TXT").c_str());
  auto records = run({});

  // Upper-case names sort before lower-case ones, which puts new.zip last, at index 3, although it
  // is stored as NEW.ZIP.
  EXPECT_EQ(summaries(records), (std::vector<std::string>{
                                    "RD C:\\FILES\\UP\\OLD.ZIP 10000",
                                    "R  C:\\FILES\\UP\\PLAIN.TXT 10000",
                                    "RD C:\\FILES\\UP\\TOOLONGNAME.ZIP 10000",
                                    "R  C:\\FILES\\UP\\NEW.ZIP 10000",
                                }));
  EXPECT_EQ(storedText(records[3].description()), "A new game for you");
  EXPECT_EQ(storedText(records[1].description()), "");
  EXPECT_EQ(drives.readFile("c/FILES/UP/NEW.ZIP"), std::string(3000, 'n'));
  EXPECT_EQ(drives.readFile("c/FILES/UP/old.zip"), "already here");  // never replaced
  EXPECT_TRUE(drives.exists("c/INBOX/OLD.ZIP"));
  EXPECT_TRUE(drives.exists("c/INBOX/TOOLONGNAME.ZIP"));
  EXPECT_FALSE(drives.exists("c/INBOX/new.zip"));
  EXPECT_FALSE(drives.exists("c/FILES/UP/LINKED.TXT"));  // a link is no upload
  EXPECT_TRUE(drives.exists("c/INBOX/files.bbs"));       // the descriptions stay
}

TEST_F(TransferProgramTest, NamesFromOutsideReachTheReportsCleaned) {
  BimodemConfig b = config();
  b.setUploadDirectory("");
  writeConfig(b);
  drives.writeFile(
      "c/INBOX/A\x1b]0;owned\x07\xc2\x9b"
      "2JB.ZIP",
      "x");
  run({});
  bool found = false;
  for (const std::string& r : reports) {
    EXPECT_EQ(cleanHostText(r), r);
    found = found || r == "not received A2JB.ZIP: no upload directory";
  }
  EXPECT_TRUE(found);
}

// An upload that would leave less than the minimum free on the upload
// directory's file system is refused ("A") and nothing of it is kept; the
// file system is a tmpfs of 4 MB.
TEST_F(TransferProgramTest, AnUploadThatWouldFillTheDiskIsRefused) {
  constexpr std::uint64_t kMb = 1024 * 1024;
  struct Case {
    std::uint32_t minimumKb;
    std::vector<std::string> expected;
  } cases[] = {
      {0, {"R  C:\\FILES\\UP\\A_BIG.ZIP 10000", "R  C:\\FILES\\UP\\B_SMALL.ZIP 10000"}},
      {2048, {"RA C:\\FILES\\UP\\A_BIG.ZIP 10000", "R  C:\\FILES\\UP\\B_SMALL.ZIP 10000"}},
      {4096, {"RA C:\\FILES\\UP\\A_BIG.ZIP 10000", "RA C:\\FILES\\UP\\B_SMALL.ZIP 10000"}},
  };
  // Of 4096 KB, A_BIG takes 2560 and B_SMALL 1024. With a minimum of 2048, A_BIG would leave 1536
  // and is refused, while B_SMALL leaves 3072 and is received. Had any large part of A_BIG stayed
  // on the disk, B_SMALL would be refused as well. With a minimum of 4096 any file is too much.
  for (const Case& c : cases) {
    // Built anew for each case, so uploads received in one case take no space in the next.
    SmallFileSystem disk(drives.host("c/FILES/UP"), 4 * kMb);
    // Mounting needs rights the test run may not have, so the test is skipped instead of failing.
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    drives.writeFile("c/INBOX/A_BIG.ZIP", std::string(5 * kMb / 2, 'b'));
    drives.writeFile("c/INBOX/B_SMALL.ZIP", std::string(kMb, 's'));
    BimodemConfig b = config();
    b.setMinimumFreeKb(c.minimumKb);
    writeConfig(b);
    EXPECT_EQ(summaries(run({})), c.expected) << c.minimumKb;
    for (const char* name : {"A_BIG.ZIP", "B_SMALL.ZIP"}) {
      const bool received = drives.exists("c/FILES/UP/" + std::string(name));
      // Exactly one of the two places holds the file: a refused upload is not lost and a received
      // one is not left behind.
      EXPECT_NE(received, drives.exists("c/INBOX/" + std::string(name))) << name;
    }
    ::unlink(drives.host("c/INBOX/A_BIG.ZIP").c_str());
    ::unlink(drives.host("c/INBOX/B_SMALL.ZIP").c_str());
  }
}

// A aborts both directions, and unlike an abort by a limit it still lets the upload have its
// record. D touches only the received file, V gives both a rate of 0 yet moves the upload, and a
// NUL acts like the blank.
TEST_F(TransferProgramTest, ConfiguredOutcomes) {
  struct Case {
    char outcome;
    std::vector<std::string> records;
    bool moved;
  } cases[] = {
      {'A', {"SA C:\\FILES\\ONE\\GAME.ZIP 10000", "RA C:\\FILES\\UP\\UP.ZIP 10000"}, false},
      {'D', {"S  C:\\FILES\\ONE\\GAME.ZIP 10000", "RD C:\\FILES\\UP\\UP.ZIP 10000"}, false},
      {'V', {"S  C:\\FILES\\ONE\\GAME.ZIP 0", "R  C:\\FILES\\UP\\UP.ZIP 0"}, true},
      {'\0', {"S  C:\\FILES\\ONE\\GAME.ZIP 10000", "R  C:\\FILES\\UP\\UP.ZIP 10000"}, true},
  };
  for (const Case& c : cases) {
    ::unlink(drives.host("c/FILES/UP/UP.ZIP").c_str());
    // V and NUL move the upload away, so it is written again for each case. The stored copy is
    // removed just before, because a leftover would turn the next upload into a duplicate.
    drives.writeFile("c/INBOX/UP.ZIP", "up");
    writeConfig(config(c.outcome));
    EXPECT_EQ(summaries(run({"/UGAME.ZIP"})), c.records) << c.outcome;
    EXPECT_EQ(drives.exists("c/FILES/UP/UP.ZIP"), c.moved) << c.outcome;
  }
}

TEST_F(TransferProgramTest, WithoutAUsableConfigurationNoResultsAreWritten) {
  // Exit code 1 stands for a configuration that cannot be used, here a missing file and then a
  // short one; code 2 stands for a command line that cannot be parsed.
  std::vector<std::string> args = {"/CC:\\NODE\\NONE.CFG", "/\x10interfac.$$$"};
  EXPECT_EQ(runTransferProgram(args, clock, hooks), 1);
  drives.writeFile("c/NODE/SHORT.CFG", std::string(544, '\0'));
  args[0] = "/CC:\\NODE\\SHORT.CFG";
  EXPECT_EQ(runTransferProgram(args, clock, hooks), 1);
  EXPECT_EQ(runTransferProgram({"/B2400"}, clock, hooks), 2);
  // Checked after all three runs, so it covers each of them. The last run names no results file,
  // and the default name is this same one.
  EXPECT_FALSE(drives.exists("c/NODE/interfac.$$$"));
}

}  // namespace
}  // namespace kivo
