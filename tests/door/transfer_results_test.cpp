// The transfer results (interfac.$$$): log lines, catalogue entries,
// descriptions, totals and the DSZLOG file, on the sample BBS.
#include "door/transfer_results.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "door/door_files.h"
#include "door/door_fixture.h"
#include "door/door_run.h"
#include "door/transfer_output.h"
#include "doorkit/terminate.h"
#include "fakes/test_archives.h"

namespace kivo {
namespace {

// One result record in plain fields. The defaults make a completed download of the sample's
// GAME.ZIP, so Rec{} alone can be booked. Direction is seen from the door: S for sent, R for
// received. A blank status is a completed file, A an aborted one and D a duplicate.
struct Rec {
  char direction = 'S';
  std::string path = "C:\\FILES\\GENERAL\\GAME.ZIP";
  char status = ' ';
  // Tenths of a character per second: 16500 is logged as 1650 Cps. A rate of 0 marks a file that
  // was only verified, which is logged but not counted.
  std::int16_t rate = 16500;
  std::string description;
  std::uint8_t day = 3, month = 3, hour = 14, minute = 5, second = 9;
};

TransferResult resultOf(const Rec& r) {
  TransferResult t;
  t.setDay(r.day);
  t.setMonth(r.month);
  t.setHour(r.hour);
  t.setMinute(r.minute);
  t.setSecond(r.second);
  t.setDirection(r.direction);
  t.setFileName(r.path);
  t.setStatus(r.status);
  t.setDescription(r.description);
  t.setRate(r.rate);
  return t;
}

std::string bytesOfRecords(const std::vector<Rec>& recs) {
  std::string out;
  for (const Rec& r : recs) {
    TransferResult t = resultOf(r);
    // The records lie back to back with nothing before or between them, so whatever remains after
    // the last whole one is a cut-off record.
    out.append(reinterpret_cast<const char*>(t.bytes.data()), t.bytes.size());
  }
  return out;
}

// The lines of a DOS text file.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find("\r\n", pos);
    // A last line without CR LF runs to the end of the text. pos then lands past the size and ends
    // the loop; a text that does end in CR LF gives no empty last line.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

// The lines a text gained after `before`.
std::vector<std::string> newLines(const std::string& before, const std::string& after) {
  // Relies on the log only growing: were `after` shorter than `before`, substr would throw
  // out_of_range.
  return linesOf(after.substr(before.size()));
}

class ResultsTest : public DoorTest {
 protected:
  // Passes the options on, so that a derived fixture can choose the caller's speed before the
  // sample files are written.
  explicit ResultsTest(SampleOptions o = {}) : DoorTest(o) {}
  void SetUp() override {
    // The full start-up, because booking needs the caller's file areas and the node number. The
    // copies are taken after it, so its own log lines do not count as results.
    startUp(door);
    logBefore = doorLog();
    bbsBefore = readC("RA/RA.LOG");
    callerBefore = kit.ra.exitInfo;
    line.sent.clear();
  }
  // Replaces the file in the node directory, under the name the transfer program is given on its
  // command line.
  void results(const std::vector<Rec>& recs) { writeNode("interfac.$$$", bytesOfRecords(recs)); }
  std::vector<std::string> doorLines() const { return newLines(logBefore, doorLog()); }
  std::vector<std::string> bbsLines() const { return newLines(bbsBefore, readC("RA/RA.LOG")); }
  std::string catalogue(std::string_view area) const {
    return readC("FILES/" + std::string(area) + "/FILES.BBS");
  }

  std::string logBefore, bbsBefore;
  ExitInfo callerBefore;
};

TEST_F(ResultsTest, ACompletedDownloadIsLoggedCountedAndQueued) {
  results({Rec{}});
  processTransferResults(door);

  // The times come from the record, not from the clock. 2 K is the file's 2048 bytes divided by
  // 1024.
  EXPECT_EQ(doorLines(), (std::vector<std::string>{
                             "> 14:05:09  Downloaded: C:\\FILES\\GENERAL\\GAME.ZIP",
                             "> 14:05:09  2 K / 1650 Cps.",
                         }));
  EXPECT_EQ(bbsLines(),
            (std::vector<std::string>{
                "> 03-Mar 14:05:09 RA01 Download [Bimodem] C:\\FILES\\GENERAL\\GAME.ZIP",
                "> 03-Mar 14:05:09 RA01 Efficiency 1650 Cps. (2048 bytes)",
            }));
  // The 2 K are booked in three places: added to both download totals and taken off the allowance.
  // The upload total stays.
  const ExitInfo& e = kit.ra.exitInfo;
  EXPECT_EQ(e.downloads(), callerBefore.downloads() + 1);
  EXPECT_EQ(e.downloadKb(), callerBefore.downloadKb() + 2);
  EXPECT_EQ(e.extraDownloadKb(), callerBefore.extraDownloadKb() + 2);
  EXPECT_EQ(e.downloadKbAllowance(), callerBefore.downloadKbAllowance() - 2);
  EXPECT_EQ(e.uploads(), callerBefore.uploads());
  EXPECT_TRUE(door.state.anyFileSent);
  // Completed downloads are listed here for the download counters, which protocol mode leaves out.
  EXPECT_EQ(readNode("kiv@coun.##@"), "C:\\FILES\\GENERAL\\GAME.ZIP\r\n");
  // The results file is removed once processed, so another run cannot book the same files twice.
  EXPECT_FALSE(nodeHas("interfac.$$$"));
}

TEST_F(ResultsTest, LogStyleOneAndTheNodeNumber) {
  // Style 1 has only the time, as in the door's own log; style 0 puts the date before it and the
  // node after it.
  kit.ra.raConfig.setLogStyle(1);
  results({Rec{}});
  processTransferResults(door);
  EXPECT_EQ(bbsLines(), (std::vector<std::string>{
                            "> 14:05:09  Download [Bimodem] C:\\FILES\\GENERAL\\GAME.ZIP",
                            "> 14:05:09  Efficiency 1650 Cps. (2048 bytes)",
                        }));

  kit.ra.raConfig.setLogStyle(0);
  // The node is "RA0" followed by the plain number, not a number padded to two digits: 1 gives
  // RA01 and 12 gives RA012.
  kit.ra.nodeNumber = 12;
  // Taken again, or the two lines of the first half would be counted as new.
  bbsBefore = readC("RA/RA.LOG");
  Rec late;
  late.day = 25;
  late.month = 12;
  late.hour = 9;
  late.minute = 0;
  late.second = 10;
  late.rate = 9;  // 0 cps: an integer division
  results({late});
  processTransferResults(door);
  EXPECT_EQ(bbsLines(),
            (std::vector<std::string>{
                "> 25-Dec 09:00:10 RA012 Download [Bimodem] C:\\FILES\\GENERAL\\GAME.ZIP",
                "> 25-Dec 09:00:10 RA012 Efficiency 0 Cps. (2048 bytes)",
            }));
}

TEST_F(ResultsTest, AnUploadWithItsOwnDescriptionIsCatalogued) {
  // 3000 bytes are 2 K, since the division drops the rest.
  writeC("FILES/UPLOADS/NEWGAME.ZIP", std::string(3000, 'x'));
  const std::string before = catalogue("UPLOADS");
  results({Rec{'R', "C:\\FILES\\UPLOADS\\NEWGAME.ZIP", ' ', 2000, "A brand new game"}});
  processTransferResults(door);

  // The entry is appended to the area's FILES.BBS. The name is padded to 12 characters and
  // followed by one blank, which puts the description at column 14.
  EXPECT_EQ(catalogue("UPLOADS"), before + "NEWGAME.ZIP  A brand new game\r\n");
  EXPECT_EQ(doorLines(), (std::vector<std::string>{
                             "> 14:05:09  Uploaded C:\\FILES\\UPLOADS\\NEWGAME.ZIP",
                             "> 14:05:09  2 K / 200 Cps.",
                             "> 14:05:09  Descr.: A brand new game",
                         }));
  EXPECT_EQ(bbsLines().front(),
            "> 03-Mar 14:05:09 RA01 Upload [Bimodem] C:\\FILES\\UPLOADS\\NEWGAME.ZIP");
  EXPECT_EQ(door.state.filesReceived, 1);
  EXPECT_EQ(kit.ra.exitInfo.uploads(), callerBefore.uploads() + 1);
  EXPECT_EQ(kit.ra.exitInfo.uploadKb(), callerBefore.uploadKb() + 2);
  EXPECT_EQ(kit.ra.exitInfo.downloads(), callerBefore.downloads());
  EXPECT_FALSE(door.state.anyFileSent);
  // Uploads do not go into the list of sent files.
  EXPECT_FALSE(nodeHas("kiv@coun.##@"));
}

TEST_F(ResultsTest, AnUploadOfALongNameIsCataloguedInItsOwnDirectory) {
  // The whole name, not one cut to 8.3 that names no file.
  writeC("FILES/UPLOADS/LONGFILENAME.TEXT", "long");
  const std::string before = catalogue("UPLOADS");
  results({Rec{'R', "C:\\FILES\\UPLOADS\\LONGFILENAME.TEXT", ' ', 100, "A long named file"}});
  processTransferResults(door);
  EXPECT_EQ(catalogue("UPLOADS"), before + "LONGFILENAME.TEXT A long named file\r\n");
  EXPECT_FALSE(existsC("FILES/UPLOADS/LONG/FILES.BBS"));
}

TEST_F(ResultsTest, TheRecordsDescriptionIsCutCleanedAndTrimmed) {
  // The text is cut to 46 characters before it is trimmed. The two blanks in front go afterwards,
  // which leaves 44 and not 46.
  const std::string fifty = "  Twelve chars" + std::string(36, 'y');  // 50 characters
  // Control characters become blanks one for one, so byte 26 and the blank after it leave two. The
  // escape byte goes the same way and only its harmless rest "[1m" stays. The first NUL ends the
  // text.
  std::string dirty = " Line\nbreak\x1A end\x1B[1m";
  // Appended on its own, because a NUL inside the literal would end the string there.
  dirty += '\0';
  dirty += "after the NUL";
  struct Case {
    std::string stored;
    std::string expected;
  } cases[] = {
      {fifty, ("Twelve chars" + std::string(36, 'y')).substr(0, 44)},
      {dirty, "Line break  end [1m"},
  };
  for (const Case& c : cases) {
    TransferResult t = resultOf(Rec{'R', "C:\\X", ' ', 10, c.stored});
    EXPECT_EQ(resultDescription(t).str(), c.expected);
  }
  // Only spaces, or a NUL at the start: none given.
  EXPECT_EQ(resultDescription(resultOf(Rec{'R', "C:\\X", ' ', 10, std::string(46, ' ') + "late"})),
            "");
  EXPECT_EQ(resultDescription(resultOf(Rec{'R', "C:\\X", ' ', 10, std::string(1, '\0') + "x"})),
            "");
}

TEST(ResultTexts, PathNameTimeAndMonth) {
  TransferResult t = resultOf(Rec{'S', " C:\\FILES\\A.ZIP junk", ' ', 10, "", 1, 13, 7, 8, 59});
  EXPECT_EQ(resultPath(t), "C:\\FILES\\A.ZIP");
  t.setFileName(std::string("C:\\B.ZIP") + '\0' + "C:\\HIDDEN");
  EXPECT_EQ(resultPath(t), "C:\\B.ZIP");
  EXPECT_EQ(resultNameText("D:\\FILES\\README"), "README");
  EXPECT_EQ(resultNameText("D:\\FILES\\GAME.ZIP"), "GAME.ZIP");
  EXPECT_EQ(resultNameText("/srv/files/kernel-notes.tar.gz"), "kernel-notes.tar.gz");
  EXPECT_EQ(resultNameText("C:GAME.ZIP"), "GAME.ZIP");
  EXPECT_EQ(resultTimeText(t), "07:08:59");
  EXPECT_EQ(resultDayText(t), "01");
  t.setHour(123);
  EXPECT_EQ(resultTimeText(t), "123:08:59");
  EXPECT_EQ(monthName(1), "Jan");
  EXPECT_EQ(monthName(12), "Dec");
  EXPECT_EQ(monthName(0), "???");
  EXPECT_EQ(monthName(13), "???");
}

TEST(ResultTexts, KilobytesAndSaturatingTotals) {
  struct {
    std::int64_t size;
    std::uint64_t k;
  } sizes[] = {{0, 1}, {100, 1}, {2047, 1}, {2048, 2}, {5368709120LL, 5242880}};
  // Rounded down, but never less than 1, so even an empty file costs a kilobyte. The last size, 5
  // x 1024 x 1024 x 1024, needs more than 32 bits.
  for (auto c : sizes) EXPECT_EQ(kilobytesOf(c.size), c.k) << c.size;
  // 65000 + 600 = 65600 would wrap to 64 in 16 bits; the total stops at 65535. Likewise
  // subtraction stops at 0, since 1 - 2 would wrap to 65535.
  EXPECT_EQ(saturatingAdd(65000, 600), 65535);
  EXPECT_EQ(saturatingAdd(65000, 5242880), 65535);
  EXPECT_EQ(saturatingAdd(1, 2), 3);
  EXPECT_EQ(saturatingSubtract(1, 2), 0);
  EXPECT_EQ(saturatingSubtract(10, 2), 8);
  EXPECT_EQ(saturatingSubtract(10, 5242880), 0);
}

TEST_F(ResultsTest, OtherOutcomesGetTheirLinesAndNoTotals) {
  // Only SEEN.ZIP needs to exist here: it gives the 1 K in the log and is catalogued. The
  // duplicate gets neither a size line nor an entry.
  writeC("FILES/UPLOADS/SEEN.ZIP", std::string(100, 'x'));
  const std::string catalogueBefore = catalogue("UPLOADS");
  // The ways a record can miss the totals: aborted, duplicate, rate 0 in both directions, and a
  // status letter the door does not know, which gets its first line and nothing else.
  results({
      Rec{'S', "C:\\FILES\\GENERAL\\GAME.ZIP", 'A', 900},
      Rec{'R', "C:\\FILES\\UPLOADS\\DUP.ZIP", 'D', 900},
      Rec{'S', "C:\\FILES\\GENERAL\\TOOLS.ARJ", ' ', 0},
      Rec{'R', "C:\\FILES\\UPLOADS\\SEEN.ZIP", ' ', 0, "Seen it before, verified"},
      Rec{'S', "C:\\FILES\\GENERAL\\README.TXT", 'X', 900},
  });
  processTransferResults(door);
  EXPECT_EQ(doorLines(), (std::vector<std::string>{
                             "> 14:05:09  Downloaded: C:\\FILES\\GENERAL\\GAME.ZIP",
                             "> 14:05:09  ABORTED THE TRANSFER",
                             "> 14:05:09  Uploaded C:\\FILES\\UPLOADS\\DUP.ZIP",
                             "> 14:05:09  PROBLEMS WITH UPLOADING/DUPLICATE",
                             "> 14:05:09  Downloaded: C:\\FILES\\GENERAL\\TOOLS.ARJ",
                             "> 14:05:09  4 K / 0 Cps.",
                             "> 14:05:09  ONLY VIRIFIED",
                             "> 14:05:09  Uploaded C:\\FILES\\UPLOADS\\SEEN.ZIP",
                             "> 14:05:09  1 K / 0 Cps.",
                             "> 14:05:09  Descr.: Seen it before, verified",
                             "> 14:05:09  ONLY VIRIFIED",
                             "> 14:05:09  Downloaded: C:\\FILES\\GENERAL\\README.TXT",
                         }));
  // The BBS log gets completed transfers only, so none of these five shows there.
  EXPECT_TRUE(bbsLines().empty());
  // The whole record is compared, so a change in any field would fail, not just one in the totals.
  EXPECT_EQ(kit.ra.exitInfo, callerBefore);
  // Neither an aborted nor a verified file counts as sent.
  EXPECT_FALSE(door.state.anyFileSent);
  // A verified upload is still catalogued.
  EXPECT_EQ(catalogue("UPLOADS"), catalogueBefore + "SEEN.ZIP     Seen it before, verified\r\n");
}

TEST_F(ResultsTest, AFileThatCannotBeOpenedCountsOneKilobyte) {
  // The name lies in an allowed area but the sample has no such file. The size is then taken as 0,
  // which counts as 1 K, and the download is still booked after the error line.
  results({Rec{'S', "C:\\FILES\\GENERAL\\GONE.ZIP"}});
  processTransferResults(door);
  EXPECT_EQ(doorLines(), (std::vector<std::string>{
                             "\xFE ERROR: Could not locate C:\\FILES\\GENERAL\\GONE.ZIP",
                             "> 14:05:09  Downloaded: C:\\FILES\\GENERAL\\GONE.ZIP",
                             "> 14:05:09  1 K / 1650 Cps.",
                         }));
  EXPECT_EQ(kit.ra.exitInfo.downloadKb(), callerBefore.downloadKb() + 1);
}

TEST_F(ResultsTest, TotalsSaturateAndBigFilesCountIn64Bits) {
  // A sparse file of 5 GB.
  const std::string big = drives.host("c/FILES/GENERAL/BIG.ISO");
  drives.writeFile("c/FILES/GENERAL/BIG.ISO", "");
  // truncate sets the length without writing data, so the 5 GB take hardly any disk space.
  ASSERT_EQ(::truncate(big.c_str(), 5368709120LL), 0);
  // Each total starts near its end: the allowance would drop below 0, and the other two would pass
  // 65535.
  kit.ra.exitInfo.setDownloadKbAllowance(1);
  kit.ra.exitInfo.setDownloadKb(65000);
  kit.ra.exitInfo.setDownloads(65535);
  results({Rec{'S', "C:\\FILES\\GENERAL\\BIG.ISO"}});
  processTransferResults(door);
  EXPECT_EQ(kit.ra.exitInfo.downloadKbAllowance(), 0);
  EXPECT_EQ(kit.ra.exitInfo.downloadKb(), 65535);
  EXPECT_EQ(kit.ra.exitInfo.downloads(), 65535);
  EXPECT_EQ(bbsLines().back(), "> 03-Mar 14:05:09 RA01 Efficiency 1650 Cps. (5368709120 bytes)");
  EXPECT_EQ(doorLines().back(), "> 14:05:09  5242880 K / 1650 Cps.");
}

TEST_F(ResultsTest, ARecordCutShortIsOneErrorLineAfterTheWholeOnes) {
  std::string bytes = bytesOfRecords({Rec{}});
  // One whole record, then the first 100 bytes of a second. The whole one is booked as usual,
  // which makes two log lines and one error line.
  bytes += bytesOfRecords({Rec{'S', "C:\\FILES\\GENERAL\\TOOLS.ARJ"}}).substr(0, 100);
  writeNode("interfac.$$$", bytes);
  processTransferResults(door);
  std::vector<std::string> lines = doorLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2],
            "\xFE ERROR: interfac.$$$ ends inside a record, its last 100 bytes were not "
            "processed");
  EXPECT_EQ(kit.ra.exitInfo.downloads(), callerBefore.downloads() + 1);
  // The file is removed in spite of the rest, so the cut-off record is not met again on the next
  // run.
  EXPECT_FALSE(nodeHas("interfac.$$$"));
}

TEST_F(ResultsTest, NoResultsFileMeansNothingAtAllButAnEmptyDszLog) {
  env["DSZLOG"] = "C:\\RA\\NODE1\\DSZ.LOG";
  // Left over from an earlier transfer. The file is emptied even when there are no results, or its
  // old lines would pass for new ones.
  writeNode("DSZ.LOG", "old lines\r\n");
  processTransferResults(door);
  EXPECT_TRUE(doorLines().empty());
  EXPECT_EQ(readNode("DSZ.LOG"), "");
  EXPECT_EQ(kit.ra.exitInfo, callerBefore);
}

TEST_F(ResultsTest, ProtocolModeWritesDszLogAndLeavesDownloadTotals) {
  // Set after startUp, so only the processing of the results runs in protocol mode.
  door.state.protocolMode = true;
  env["DSZLOG"] = "C:\\RA\\NODE1\\DSZ.LOG";
  writeC("FILES/UPLOADS/UP.ZIP", std::string(1024, 'u'));
  writeC("FILES/GENERAL/README", "no extension");
  results({
      Rec{},
      Rec{'S', "C:\\FILES\\GENERAL\\README"},
      Rec{'R', "C:\\FILES\\UPLOADS\\UP.ZIP", ' ', 1000, "An upload in protocol mode"},
  });
  processTransferResults(door);
  // Just the two downloads are listed, in record order and without their path. A name without an
  // extension gets a dot at its end.
  EXPECT_EQ(readNode("DSZ.LOG"), " KIVO DL-B GAME.ZIP\r\n KIVO DL-B README.\r\n");
  // Only the upload reaches the BBS log.
  std::vector<std::string> bbs = bbsLines();
  ASSERT_EQ(bbs.size(), 2u);
  EXPECT_NE(bbs[0].find("Upload [Bimodem] C:\\FILES\\UPLOADS\\UP.ZIP"), std::string::npos);
  // In protocol mode the four download fields keep their values, while uploads are booked as in a
  // normal call.
  const ExitInfo& e = kit.ra.exitInfo;
  EXPECT_EQ(e.downloads(), callerBefore.downloads());
  EXPECT_EQ(e.downloadKb(), callerBefore.downloadKb());
  EXPECT_EQ(e.extraDownloadKb(), callerBefore.extraDownloadKb());
  EXPECT_EQ(e.downloadKbAllowance(), callerBefore.downloadKbAllowance());
  EXPECT_EQ(e.uploads(), callerBefore.uploads() + 1);
  EXPECT_EQ(door.state.filesReceived, 1);
  // The flag is still set, although the downloads were left out of the totals.
  EXPECT_TRUE(door.state.anyFileSent);
  EXPECT_FALSE(nodeHas("kiv@coun.##@"));  // no counters in protocol mode
}

TEST_F(ResultsTest, ADszLogThatCannotBeCreatedEndsTheDoor) {
  env["DSZLOG"] = "C:\\NO\\SUCH\\DIR\\DSZ.LOG";
  results({Rec{}});
  // The DSZLOG file is created before the first record is read, so a failure there ends the door
  // with the results untouched.
  EXPECT_EQ(endCodeOf([&] { processTransferResults(door); }), 0);
  EXPECT_EQ(doorLines().front(), "\xFE ERROR: Cannot rewrite C:\\NO\\SUCH\\DIR\\DSZ.LOG");
  EXPECT_TRUE(nodeHas("interfac.$$$"));  // nothing was processed
}

// On a line, where the caller answers the description prompt.
class ResultsOnLineTest : public ResultsTest {
 protected:
  // Static for use in the base initializer. With a speed of 2400 the call is remote, so the
  // description prompts go over the line.
  static SampleOptions onLine() {
    SampleOptions o;
    o.speed = 2400;
    return o;
  }
  ResultsOnLineTest() : ResultsTest(onLine()) {}
};

TEST_F(ResultsOnLineTest, AnUploadWithoutDescriptionAsksForOneOfTenCharacters) {
  writeC("FILES/UPLOADS/ASKED.ZIP", "data");
  results({Rec{'R', "C:\\FILES\\UPLOADS\\ASKED.ZIP", ' ', 500}});
  // Nine characters, then ten; a line feed and a byte 26 cannot be typed.
  line.type(
      "123456789\r1234\n\x1A"
      "567890\r");
  const std::string before = catalogue("UPLOADS");
  processTransferResults(door);

  const std::string& s = line.sent;
  // The field is 47 blanks and an end mark, and the CR puts the cursor back at its start. It is
  // drawn for each of the two questions.
  const std::string field = std::string(47, ' ') + "<\r>";
  std::size_t first = s.find("Please enter a description for: ASKED.ZIP\n\r");
  ASSERT_NE(first, std::string::npos) << s;
  std::size_t longer = s.find("Please enter a LONGER description for: ASKED.ZIP\n\r");
  ASSERT_NE(longer, std::string::npos) << s;
  EXPECT_LT(first, longer);
  EXPECT_NE(s.find(field, first), std::string::npos);
  EXPECT_NE(s.find(field, longer), std::string::npos);
  // Nine characters are refused, ten are enough. The line feed would have split the catalogue
  // line, and byte 26 ends a DOS text file, so neither may get into the entry.
  EXPECT_EQ(catalogue("UPLOADS"), before + "ASKED.ZIP    1234567890\r\n");
  EXPECT_EQ(doorLines().back(), "> 14:05:09  Descr.: 1234567890");
}

// An upload with a FILE_ID.DIZ: the caller is shown it; Enter keeps it
// with its further lines, a typed text replaces it (still ten characters).
TEST_F(ResultsOnLineTest, AnUploadsOwnDizIsOfferedAsItsDescription) {
  const std::string diz = "\x1b[1;32mSpace game\x1b[0m v3\r\nThe sequel\r\n";
  ASSERT_TRUE(kivo::testing::writeArchive(drives.host("c/FILES/UPLOADS/KEPT.ZIP"),
                                          kivo::testing::Kind::Zip, {{"FILE_ID.DIZ", diz}}));
  ASSERT_TRUE(kivo::testing::writeArchive(drives.host("c/FILES/UPLOADS/TYPED.ZIP"),
                                          kivo::testing::Kind::Zip, {{"FILE_ID.DIZ", diz}}));
  results({Rec{'R', "C:\\FILES\\UPLOADS\\KEPT.ZIP", ' ', 500},
           Rec{'R', "C:\\FILES\\UPLOADS\\TYPED.ZIP", ' ', 500}});
  line.type("\rshort\rMy own text here\r");
  const std::string before = catalogue("UPLOADS");
  processTransferResults(door);
  const std::string& s = line.sent;
  EXPECT_NE(s.find("The file describes itself (FILE_ID.DIZ):"), std::string::npos) << s;
  EXPECT_NE(s.find("  Space game v3"), std::string::npos) << s;
  EXPECT_NE(s.find("Press Enter to keep it, or type a description for: KEPT.ZIP"),
            std::string::npos);
  EXPECT_NE(s.find("Please enter a LONGER description for: TYPED.ZIP"), std::string::npos);
  EXPECT_EQ(catalogue("UPLOADS"), before +
                                      "KEPT.ZIP     Space game v3\r\n"
                                      "             | The sequel\r\n"
                                      "TYPED.ZIP    My own text here\r\n");
}

TEST_F(ResultsOnLineTest, ACallLostAtThePromptStillBooksEverything) {
  writeC("FILES/UPLOADS/LOST.ZIP", std::string(4096, 'l'));
  results({
      Rec{'R', "C:\\FILES\\UPLOADS\\LOST.ZIP", ' ', 500},
      Rec{},
  });
  // With this set, a lost carrier only marks the call's end as pending instead of ending the door
  // at the prompt, so the loop over the records can finish.
  kit.exit.deferCallEnd = true;
  // The carrier goes ten bytes into the new output, in the middle of the first prompt. The
  // download comes after the upload on purpose: it must still be booked.
  line.dropCarrierAfterSent = line.sent.size() + 10;
  const std::string before = catalogue("UPLOADS");
  EXPECT_EQ(endCodeOf([&] { processTransferResults(door); }), std::nullopt);

  EXPECT_TRUE(kit.exit.callEndPending);
  EXPECT_EQ(recordWrites, 0);  // the call has not ended yet
  // The upload is catalogued without a description, both files are booked.
  EXPECT_EQ(catalogue("UPLOADS"), before + "LOST.ZIP     \r\n");
  EXPECT_EQ(kit.ra.exitInfo.uploads(), callerBefore.uploads() + 1);
  EXPECT_EQ(kit.ra.exitInfo.downloads(), callerBefore.downloads() + 1);
  EXPECT_EQ(readNode("kiv@coun.##@"), "C:\\FILES\\GENERAL\\GAME.ZIP\r\n");
  // Nothing more went to the dead line.
  EXPECT_LE(line.sent.size(), *line.dropCarrierAfterSent);
}

TEST(RequestMatch, EntriesAgainstSentNames) {
  struct Case {
    const char* entry;
    const char* name;
    bool matches;
  };
  // Case does not matter. A question mark stands for exactly one character, so "?.ZIP" takes A.ZIP
  // but not GAME.ZIP, while a star takes a name of any length.
  const Case cases[] = {
      {"GAME.ZIP", "GAME.ZIP", true},
      {"GAME.ZIP", "game.zip", true},
      {"GAME.ZIP", "GAME.ARJ", false},
      {"*.ZIP", "CHESS.ZIP", true},
      {"TOOLS.*", "TOOLS.ARJ", true},
      {"?.ZIP", "GAME.ZIP", false},
      {"?.ZIP", "A.ZIP", true},
      // "NAME." also stands for the name without an extension.
      {"README.", "README", true},
      {"README.", "README.TXT", false},
      {".", "README", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(requestMatchesName(c.entry, c.name), c.matches) << c.entry << " / " << c.name;
  }
}

TEST_F(ResultsTest, EachRequestThatMatchedNoSentFileIsToldAndLogged) {
  // The list that the transfer program was given, one entry on each line.
  writeNode("kivo.#$$", "GAME.ZIP\r\n*.TXT\r\nCHESS.ZIP\r\n");
  results({Rec{}, Rec{'S', "C:\\FILES\\GAMES\\CHESS.ZIP", 'A'}});
  // Must run before the report: the names of the sent files come from the results, and their file
  // is gone afterwards.
  processTransferResults(door);
  const std::size_t logged = doorLines().size();
  // The sample call is local, so the line is opened here to catch what the caller is told.
  openLine();
  line.sent.clear();
  // This log line carries the time of the report, not that of a record, so the clock is set apart
  // from the records' 14:05:09.
  clock.setTime(15, 0, 1);

  reportUnmatchedRequests(door);

  // An aborted file was still the one the name asked for.
  EXPECT_EQ(doorLines().size(), logged + 1);
  EXPECT_EQ(doorLines().back(), "> 15:00:01  No file sent for *.TXT");
  EXPECT_EQ(line.sent, "\n\r" + door.state.secondaryColourCode.str() + "No file was sent for " +
                           door.state.primaryColourCode.str() + "*.TXT\n\r");
}

TEST_F(ResultsTest, WithoutARequestListNothingIsReported) {
  // A file was sent, but without kivo.#$$ there are no entries to compare it with.
  results({Rec{}});
  processTransferResults(door);
  const std::string log = doorLog();
  openLine();
  line.sent.clear();
  reportUnmatchedRequests(door);
  EXPECT_EQ(doorLog(), log);
  EXPECT_EQ(line.sent, "");
}

// ---------------------------------------------------------------------------
// Hostile results: only files directly inside the caller's areas (sent) or
// the upload directory (received) are booked.

class HostileResultsTest : public ResultsTest {
 protected:
  void SetUp() override {
    // Start-up runs first, so the caller's areas are worked out from the plain sample, before the
    // links and extra drives exist.
    ResultsTest::SetUp();
    drives.makeDir("c/FILES/GENERAL/SUB");
    drives.writeFile("c/FILES/GENERAL/SUB/X.ZIP", "x");
    // Beside the drive directories, so no DOS path reaches it except through a link; a host path
    // still does.
    drives.makeDir("outside");
    drives.writeFile("outside/X.ZIP", "x");
    drives.writeFile("outside/EVIL.ZIP", "x");
    drives.writeFile("c/FILES/UPLOADS/NEW.ZIP", "new");
    drives.writeFile("c/FILES/GENERAL/" + kLongName, "long");
    drives.addDrive('D', "c/FILES");  // the same areas under another letter
    drives.addDrive('E', "e");        // another disk with the same layout
    drives.makeDir("e/GENERAL");
    drives.writeFile("e/GENERAL/GAME.ZIP", "e");
    // The link's own name lies in an allowed area while its target does not, so looking at the
    // path text alone would accept it.
    ASSERT_EQ(::symlink(drives.host("outside/X.ZIP").c_str(),
                        drives.host("c/FILES/GENERAL/OUT.ZIP").c_str()),
              0);
    // A relative target is found from the link's directory, so this one stays inside the area and
    // is booked under the link's own name.
    ASSERT_EQ(::symlink("GAME.ZIP", drives.host("c/FILES/GENERAL/LATEST.ZIP").c_str()), 0);
    // Here the directory is the link: C:\FILES\LINKED looks like part of the tree but leads
    // outside it.
    ASSERT_EQ(::symlink(drives.host("outside").c_str(), drives.host("c/FILES/LINKED").c_str()), 0);
  }
  // 62 characters: with C:\FILES\GENERAL\ the path fills all 79 bytes.
  const std::string kLongName = std::string(58, 'L') + ".ZIP";
};

TEST_F(HostileResultsTest, OnlyFilesDirectlyInsideTheirDirectoryAreBooked) {
  ASSERT_EQ(areaDirectories(door.state),
            (std::vector<PString>{"C:\\FILES\\GENERAL\\", "C:\\FILES\\GAMES\\",
                                  "C:\\FILES\\UTILS\\", "C:\\FILES\\UPLOADS\\"}));
  const std::vector<PString> areas = areaDirectories(door.state);
  const std::vector<PString> uploads = {"C:\\FILES\\UPLOADS\\"};
  const std::string outside = drives.host("outside");
  struct Case {
    const char* what;
    bool upload;
    std::string field;   // the 79 bytes of fileName (NUL padded when shorter)
    std::string booked;  // empty: refused
  } cases[] = {
      // Downloads
      {"a file of an area", false, "C:\\FILES\\GENERAL\\GAME.ZIP", "C:\\FILES\\GENERAL\\GAME.ZIP"},
      {"another case", false, "c:\\files\\general\\game.zip", "C:\\FILES\\GENERAL\\game.zip"},
      {"a name not there", false, "C:\\FILES\\GENERAL\\GONE.ZIP", "C:\\FILES\\GENERAL\\GONE.ZIP"},
      {"'..' inside the tree", false, "C:\\FILES\\UTILS\\..\\GENERAL\\GAME.ZIP",
       "C:\\FILES\\GENERAL\\GAME.ZIP"},
      {"'..' out of the tree", false, "C:\\FILES\\GENERAL\\..\\..\\RA\\CONFIG.RA", ""},
      {"the area's own host path", false, drives.host("c/FILES/GENERAL") + "/GAME.ZIP",
       "C:\\FILES\\GENERAL\\GAME.ZIP"},
      {"a host path outside", false, outside + "/X.ZIP", ""},
      {"the areas under another drive letter", false, "D:\\GENERAL\\GAME.ZIP",
       "C:\\FILES\\GENERAL\\GAME.ZIP"},
      {"another drive", false, "E:\\GENERAL\\GAME.ZIP", ""},
      {"a drive that is not there", false, "Q:\\GENERAL\\GAME.ZIP", ""},
      {"an area the caller may not use", false, "C:\\FILES\\SYSOP\\GAME.ZIP", ""},
      {"the upload directory", false, "C:\\FILES\\UPLOADS\\NEW.ZIP", "C:\\FILES\\UPLOADS\\NEW.ZIP"},
      {"a directory only", false, "C:\\FILES\\GENERAL\\", ""},
      {"a directory by name", false, "C:\\FILES\\GENERAL\\SUB", ""},
      {"the drive only", false, "C:\\", ""},
      {"a name with a directory", false, "C:\\FILES\\GENERAL\\SUB\\X.ZIP", ""},
      {"a name only", false, "GAME.ZIP", ""},
      {"a link out of the area", false, "C:\\FILES\\GENERAL\\OUT.ZIP", ""},
      {"a link inside the area", false, "C:\\FILES\\GENERAL\\LATEST.ZIP",
       "C:\\FILES\\GENERAL\\LATEST.ZIP"},
      {"a directory link out of the tree", false, "C:\\FILES\\LINKED\\X.ZIP", ""},
      {"a NUL inside the name", false, std::string("C:\\FILES\\GENERAL\\GA\0ME.ZIP", 26), ""},
      {"a control byte inside the name", false, "C:\\FILES\\GENERAL\\GA\x01ME.ZIP", ""},
      {"spaces after the path", false, "C:\\FILES\\GENERAL\\GAME.ZIP  trailing words",
       "C:\\FILES\\GENERAL\\GAME.ZIP"},
      {"all 79 bytes, no NUL", false, "C:\\FILES\\GENERAL\\" + kLongName,
       "C:\\FILES\\GENERAL\\" + kLongName},
      {"a longer path cut at 79: a name not there", false,
       "C:\\FILES\\GENERAL\\" + std::string(70, 'N') + ".ZIP",
       "C:\\FILES\\GENERAL\\" + std::string(62, 'N')},
      {"a longer path cut at 79 in a subdirectory", false,
       "C:\\FILES\\GENERAL\\SUB\\" + std::string(70, 'N') + ".ZIP", ""},
      {"an empty field", false, "", ""},
      // Uploads
      {"a file of the upload directory", true, "C:\\FILES\\UPLOADS\\NEW.ZIP",
       "C:\\FILES\\UPLOADS\\NEW.ZIP"},
      {"an upload in a download area", true, "C:\\FILES\\GENERAL\\GAME.ZIP", ""},
      {"an upload to a host path", true, outside + "/EVIL.ZIP", ""},
      {"the upload directory only", true, "C:\\FILES\\UPLOADS\\", ""},
      {"an upload with '..'", true, "C:\\FILES\\UPLOADS\\..\\UPLOADS\\NEW.ZIP",
       "C:\\FILES\\UPLOADS\\NEW.ZIP"},
  };
  for (const Case& c : cases) {
    TransferResult r;
    std::string field = c.field.substr(0, TransferResult::kFileNameLength);
    field.resize(TransferResult::kFileNameLength, '\0');
    for (std::size_t i = 0; i < field.size(); ++i)
      r.bytes[TransferResult::kFileName + i] = static_cast<std::uint8_t>(field[i]);
    EXPECT_EQ(bookedResultPath(r, c.upload ? uploads : areas), PString(c.booked)) << c.what;
  }
}

// Refused records log one error line each and change nothing: no
// catalogue, counter, total or work file; a cut-off last record is only
// reported.
TEST_F(HostileResultsTest, ARefusedRecordLogsOneLineAndChangesNothing) {
  const std::string outside = drives.host("outside");
  // Two refusals for each direction, as sent and received files have their own error text.
  std::string bytes = bytesOfRecords({
      Rec{'S', outside + "/X.ZIP"},
      Rec{'R', outside + "/EVIL.ZIP", ' ', 16500, "An evil upload of ours"},
      Rec{'S', "C:\\FILES\\"},
      Rec{'R', "C:\\FILES\\GENERAL\\GAME.ZIP", ' ', 16500, "Not an upload directory"},
  });
  // Less than one record, so it is reported as cut off and not read as a fifth result.
  bytes += std::string(100, 'S');
  writeNode("interfac.$$$", bytes);
  const std::string general = catalogue("GENERAL");
  const std::string uploads = catalogue("UPLOADS");
  processTransferResults(door);
  // One error line for each record, in record order. None of the usual lines with a time follows,
  // since a refused record goes no further.
  EXPECT_EQ(doorLines(),
            (std::vector<std::string>{
                "\xFE ERROR: Not a file in this caller's file areas, nothing booked: " + outside +
                    "/X.ZIP",
                "\xFE ERROR: Not a file in the upload directory, nothing booked: " + outside +
                    "/EVIL.ZIP",
                "\xFE ERROR: Not a file in this caller's file areas, nothing booked: C:\\FILES\\",
                "\xFE ERROR: Not a file in the upload directory, nothing booked: "
                "C:\\FILES\\GENERAL\\GAME.ZIP",
                "\xFE ERROR: interfac.$$$ ends inside a record, its last 100 bytes were not "
                "processed",
            }));
  EXPECT_EQ(bbsLines(), std::vector<std::string>{});
  EXPECT_EQ(catalogue("GENERAL"), general);
  EXPECT_EQ(catalogue("UPLOADS"), uploads);
  // Uploads are catalogued in their own directory, so a booked EVIL.ZIP would have left a
  // FILES.BBS here.
  EXPECT_EQ(drives.readFile("outside/FILES.BBS"), "");
  EXPECT_FALSE(nodeHas("kiv@coun.##@"));
  EXPECT_FALSE(door.state.anyFileSent);
  EXPECT_EQ(door.state.filesReceived, 0);
  // The raw bytes are compared, which covers every field of the caller's record.
  EXPECT_EQ(kit.ra.exitInfo.bytes, callerBefore.bytes);
}

}  // namespace
}  // namespace kivo
