// Whole calls with transfers: the real kivo over a telnet socket line in a
// kivo-mkbbs tree, with the real kivo-transfer in its simulated mode, the
// test playing the caller. A stand-in COMSPEC records the exact command
// line and the request list, then runs the real kivo-comspec.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "e2e/caller_terminal.h"
#include "e2e/e2e_support.h"
#include "records/ra_records.h"
#include "records/transfer_records.h"

namespace kivo::e2e {
namespace {

// The line that closes a call's entry in the door log. With its CR LF it takes 74 bytes, a number
// the error exit test relies on when it cuts off the end of the log.
const std::string kDashes(72, '-');
constexpr std::string_view kRequestPrompt =
    "Enter the name(s) of the file(s) that you want to download";
// The start of the text the door ends a normal call with. finish() waits for it, and its absence
// shows that a call ended another way.
constexpr std::string_view kGoodbye = "KIVO v1.33 ";
// Generous, because these waits span the run of several child programs. A wait that succeeds
// returns early, so only failures cost the full time.
constexpr auto kLong = std::chrono::seconds(30);

// Treats end as a terminator, not a separator: "a\r\nb\r\n" gives two lines and no empty third. A
// last line without its end still counts, blank lines in between are kept, and an empty text gives
// no lines.
std::vector<std::string> splitLines(const std::string& text, std::string_view end = "\r\n") {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t e = text.find(end, pos);
    if (e == std::string::npos) e = text.size();
    lines.push_back(text.substr(pos, e - pos));
    pos = e + end.size();
  }
  return lines;
}

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

class TransferCall {
 public:
  explicit TransferCall(std::vector<std::string> options = {})
      : TransferCall(make(std::move(options))) {}
  // Another call in the tree of an earlier one.
  explicit TransferCall(SampleBbs tree) : bbs(std::move(tree)) {
    record = bbs.dir.path() + "/record";
    const std::string recorder = bbs.dir.path() + "/comspec.sh";
    writeFile(recorder,
              "#!/bin/sh\n"
              ": > \"$KIVO_TEST_RECORD.args\"\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$KIVO_TEST_RECORD.args\"; done\n"
              "if [ -f 'kivo.#$$' ]; then cp 'kivo.#$$' \"$KIVO_TEST_RECORD.list\"; fi\n"
              "exec \"$KIVO_TEST_COMSPEC\" \"$@\"\n");
    ::chmod(recorder.c_str(), 0755);
    spawn = headlessDoor(bbs);
    spawn.env["KIVO_TEST_COMSPEC"] = bbs.env["COMSPEC"];
    spawn.env["KIVO_TEST_RECORD"] = record;
    spawn.env["COMSPEC"] = recorder;
    spawn.env["KIVO_COM1"] = "telnet-fd:" + std::to_string(kLineFd);
    spawn.unset = {"DSZLOG",    "KIVO_COM2",       "KIVO_COM3",          "KIVO_COM4",
                   "KIVO_KEYS", "KIVO_AUTO_START", "KIVO_CALLER_CHARSET"};
    spawn.fds.emplace_back(kLineFd, caller.childFd());
    callerBefore = exitInfoOf(readFile(bbs.nodeFile("EXITINFO.BBS")));
    catalogues = {{"GENERAL", catalogue("GENERAL")},
                  {"GAMES", catalogue("GAMES")},
                  {"UPLOADS", catalogue("UPLOADS")}};
  }

  static SampleBbs make(std::vector<std::string> options) {
    // Put ahead of the test's own options. expectCommandLine relies on this speed when it looks
    // for /B38400.
    options.insert(options.begin(), {"--speed", "38400"});
    return makeSampleBbs(options);
  }

  void start(std::vector<std::string> args = {}) {
    spawn.args = std::move(args);
    // Spawn first, then close: the child takes its end of the line from this process, and a copy
    // kept here would hide the door's exit from the caller.
    door.emplace(spawn);
    caller.closeChildEnd();
  }
  // Sends keys and waits for the text that answers them.
  std::size_t press(std::string_view keys, std::string_view answer,
                    std::chrono::milliseconds timeout = kLong) {
    std::size_t from = caller.received().size();
    mark = from;
    caller.send(keys);
    std::optional<std::size_t> at = caller.waitFor(answer, from, timeout);
    EXPECT_TRUE(at) << "after " << keys << ":\n" << caller.received().substr(from) << describe();
    return at.value_or(from);
  }
  // The door's end: the goodbye text (after the last keys sent), then exit
  // code 0.
  void finish() {
    // Searches from mark, not from the end of what was received, because press() may already have
    // read the goodbye. A test that sends keys without press() must set mark itself; a call
    // without keys leaves it at 0, which covers the whole output.
    EXPECT_TRUE(caller.waitFor(kGoodbye, mark, kLong)) << caller.received() << describe();
    EXPECT_EQ(waitReading(*door, caller, kLong), 0) << describe();
  }

  std::vector<std::string> recordedArgs() const {
    return splitLines(readFile(record + ".args"), "\n");
  }
  std::string recordedList() const { return readFile(record + ".list"); }
  std::string doorLog() const { return readFile(bbs.nodeFile("KIVO.LOG")); }
  std::string bbsLog() const { return readFile(bbs.path("RA/RA.LOG")); }
  std::string catalogue(std::string_view area) const {
    return readFile(bbs.path("FILES/" + std::string(area) + "/FILES.BBS"));
  }
  // Reads the file anew each time, so it shows what the door has written back so far; tests take
  // it after the exit.
  ExitInfo callerNow() const { return exitInfoOf(readFile(bbs.nodeFile("EXITINFO.BBS"))); }
  std::string describe() const {
    return "\nstderr:\n" + (door ? door->errors() : std::string()) + "\nlog:\n" + doorLog();
  }

  // The tree is declared before the door and so destroyed after it, which keeps the files in place
  // as long as the process object exists.
  SampleBbs bbs;
  std::string record;
  Spawn spawn;
  TelnetCaller caller;
  std::optional<ChildProcess> door;
  std::size_t mark = 0;  // where the caller's view stood when keys were last sent
  ExitInfo callerBefore;
  std::map<std::string, std::string> catalogues;
};

// The arguments the door gives COMSPEC, the minutes left aside (a minute
// may pass during the call).
void expectCommandLine(const std::vector<std::string>& args, std::string_view bytes,
                       bool withList) {
  // Fatal, so that the indexes below stay inside the vector. It leaves only this helper; the
  // calling test goes on.
  ASSERT_EQ(args.size(), withList ? 9u : 8u);
  EXPECT_EQ(args[0], "/C");
  EXPECT_EQ(args[1], "C:\\RA\\PROTOCOL\\BIMODEM.COM");
  EXPECT_EQ(args[2], "/CC:\\RA\\NODE1\\BIMODEM.CFG");
  EXPECT_EQ(args[3], "/B38400");
  EXPECT_EQ(args[4], "/L1");
  EXPECT_EQ(args[5], "/S" + std::string(bytes));
  EXPECT_TRUE(args[6] == "/T57" || args[6] == "/T56") << args[6];
  // The escape ends before the i, which is no hexadecimal digit, so this is a slash, the single
  // byte 0x10 and then the file name.
  EXPECT_EQ(args[7], "/\x10interfac.$$$");
  if (withList) {
    EXPECT_EQ(args[8], "/U@kivo.#$$");
  }
}

TEST(TransferCalls, ARequestWithWildcardsDownloadsSeveralFilesAndRaisesCounters) {
  TransferCall call;
  call.start();
  ASSERT_TRUE(call.caller.waitFor(kMenuEnd, 0, kLong)) << call.describe();
  call.press("2", kRequestPrompt);
  // A "?" among names is a name, not the help; it matches no file here.
  call.press("? game  tools.* chess\r", "Start bimodem on your site now...");
  // No key is due here; the empty string only waits for the next message and moves mark up to it.
  call.press("", "Updating download counters, please wait......");
  call.finish();

  EXPECT_EQ(call.recordedList(), "?.ZIP\r\nGAME.ZIP\r\nTOOLS.*\r\nCHESS.ZIP\r\n");
  // 2048000 bytes is 2000 times 1024. A caller over his ratio gets 1024 here instead.
  expectCommandLine(call.recordedArgs(), "2048000", true);
  // The request list, the results and the counter work file must all be gone, or the next call in
  // this node would find them.
  EXPECT_FALSE(fileExists(call.bbs.nodeFile("kivo.#$$")));
  EXPECT_FALSE(fileExists(call.bbs.nodeFile("interfac.$$$")));
  EXPECT_FALSE(fileExists(call.bbs.nodeFile("kiv@coun.##@")));

  const std::string log = call.doorLog();
  // The pattern fixes the order, each file followed by its size and speed and the unmatched name
  // last, and ends at the closing dashes. The sizes 2, 4 and 1 K make up the 7 that the totals
  // below are checked against.
  const std::regex lines(
      "> \\d\\d:\\d\\d:\\d\\d  Downloaded: C:\\\\FILES\\\\GENERAL\\\\GAME\\.ZIP\r\n"
      "> \\d\\d:\\d\\d:\\d\\d  2 K / 960 Cps\\.\r\n"
      "> \\d\\d:\\d\\d:\\d\\d  Downloaded: C:\\\\FILES\\\\GENERAL\\\\TOOLS\\.ARJ\r\n"
      "> \\d\\d:\\d\\d:\\d\\d  4 K / 960 Cps\\.\r\n"
      "> \\d\\d:\\d\\d:\\d\\d  Downloaded: C:\\\\FILES\\\\GAMES\\\\CHESS\\.ZIP\r\n"
      "> \\d\\d:\\d\\d:\\d\\d  1 K / 960 Cps\\.\r\n"
      "> \\d\\d:\\d\\d:\\d\\d  No file sent for \\?\\.ZIP\r\n" +
      kDashes + "\r\n$");
  EXPECT_TRUE(std::regex_search(log, lines)) << log;
  // The caller hears of the one name that matched nothing, in the door's
  // colours, and of no other.
  const std::string& seen = call.caller.received();
  EXPECT_TRUE(
      std::regex_search(seen, std::regex("No file was sent for \x1b\\[[0-9;]*m\\?\\.ZIP\n\r")))
      << seen;
  // First and last occurrence are the same, so there is only one. The expectation above has
  // already ruled out that there is none.
  EXPECT_EQ(seen.find("No file was sent for "), seen.rfind("No file was sent for ")) << seen;

  // BBS log, style 0 of the sample: the date, the time and the node.
  const std::string bbs = call.bbsLog();
  const std::regex bbsLines(
      "> \\d\\d-[A-Z][a-z][a-z] \\d\\d:\\d\\d:\\d\\d RA01 Download \\[Bimodem\\] "
      "C:\\\\FILES\\\\GENERAL\\\\GAME\\.ZIP\r\n"
      "> \\d\\d-[A-Z][a-z][a-z] \\d\\d:\\d\\d:\\d\\d RA01 Efficiency 960 Cps\\. \\(2048 "
      "bytes\\)\r\n");
  EXPECT_TRUE(std::regex_search(bbs, bbsLines)) << bbs;
  EXPECT_TRUE(contains(bbs, " RA01 Efficiency 960 Cps. (4096 bytes)\r\n")) << bbs;

  // Counters stand only before the descriptions of the files that were sent. README.TXT, which
  // nobody asked for, stays without one, and the order of the lines is kept.
  EXPECT_EQ(call.catalogue("GENERAL"),
            "README.TXT   About this sample BBS\r\n"
            "GAME.ZIP     [04] Space game: dodge the asteroids\r\n"
            "TOOLS.ARJ    [01] Handy tools for every sysop\r\n");
  EXPECT_EQ(call.catalogue("GAMES"),
            "SPACE2.ZIP   Space game, the sequel\r\n"
            "CHESS.ZIP    [01] Chess against the computer\r\n");

  ExitInfo after = call.callerNow();
  EXPECT_EQ(after.downloads(), call.callerBefore.downloads() + 3);
  EXPECT_EQ(after.downloadKb(), call.callerBefore.downloadKb() + 7);
  EXPECT_EQ(after.extraDownloadKb(), call.callerBefore.extraDownloadKb() + 7);
  // The allowance falls by the same 7 K by which the two download totals rise.
  EXPECT_EQ(after.downloadKbAllowance(), call.callerBefore.downloadKbAllowance() - 7);
  EXPECT_EQ(after.uploads(), call.callerBefore.uploads());
}

// A UTF-8 caller types a description with accents: the catalogue and the
// log get the letters as CP437 bytes, the caller sees them echoed as UTF-8,
// and a character CP437 lacks is dropped.
TEST(TransferCalls, AUtf8CallersAccentedDescriptionReachesTheCatalogueAsCp437) {
  TransferCall call;
  call.spawn.env["KIVO_CALLER_CHARSET"] = "utf-8";
  // Files in INBOX are what the simulated transfer receives from the caller. No FILES.BBS lies
  // beside this one, so the door has no description and has to ask.
  writeFile(call.bbs.nodeFile("INBOX/CAFE.TXT"), "a text");
  call.start();
  ASSERT_TRUE(call.caller.waitFor(kMenuEnd, 0, kLong)) << call.describe();
  std::size_t prompt = call.press("1", "Please enter a description for: CAFE.TXT");
  // On the caller's terminal the prompt is at the top of the cleared screen.
  CallerTerminal terminal(true);
  // Only the output up to the prompt is fed, so the terminal shows the screen as the caller had it
  // when he was asked, without anything that came later.
  terminal.feed(std::string_view(call.caller.received()).substr(0, prompt));
  EXPECT_EQ(terminal.firstUsedRow(), 1) << terminal.dump();
  EXPECT_LE(terminal.rowOf("Please enter a description for: CAFE.TXT"), 3) << terminal.dump();
  call.press("Caf\u00e9 cr\u00e8me br\u00fbl\u00e9e \u20ac5\r", kGoodbye);
  call.finish();

  // The letters become 82, 8A and 96 in CP437, and the euro sign, which it lacks, leaves just the
  // 5. The literal is split because an e straight after \x82 would be read as another hexadecimal
  // digit.
  const std::string cp437 =
      "Caf\x82 cr\x8Ame br\x96l\x82"
      "e 5";
  // The name is padded to 13 columns, here 8 characters and 5 spaces, before the description
  // begins.
  EXPECT_EQ(call.catalogue("UPLOADS"),
            call.catalogues["UPLOADS"] + "CAFE.TXT     " + cp437 + "\r\n");
  EXPECT_TRUE(contains(call.doorLog(), "  Descr.: " + cp437 + "\r\n")) << call.doorLog();
  EXPECT_TRUE(contains(call.caller.received(), "Caf\u00e9 cr\u00e8me br\u00fbl\u00e9e 5"));
  EXPECT_FALSE(contains(call.caller.received(), cp437));
}

TEST(TransferCalls, UploadsWithAndWithoutDescriptionsReachTheCatalogue) {
  TransferCall call;
  // BBS log style 1 (CONFIG.RA offset 1547).
  std::string config = readFile(call.bbs.path("RA/CONFIG.RA"));
  config[1547] = 1;
  writeFile(call.bbs.path("RA/CONFIG.RA"), config);
  writeFile(call.bbs.nodeFile("INBOX/NEWGAME.ZIP"), std::string(3000, 'n'));
  writeFile(call.bbs.nodeFile("INBOX/NODESC.TXT"), "a text");
  writeFile(call.bbs.nodeFile("INBOX/FILES.BBS"), "NEWGAME.ZIP  A new game from the caller\r\n");
  call.start();
  ASSERT_TRUE(call.caller.waitFor(kMenuEnd, 0, kLong)) << call.describe();
  call.press("1", "Please enter a description for: NODESC.TXT");
  call.press("too short\r", "Please enter a LONGER description for: NODESC.TXT");
  call.mark = call.caller.received().size();
  // A typo mended with DEL (the Backspace of most terminals), and the
  // arrow keys and Delete of an xterm on the way, which change nothing.
  call.caller.send("A text that came witj\x7fhout a des\x1b[D\x1b[3~\x1bOCcription\r");
  call.finish();

  EXPECT_EQ(call.recordedList(), "");  // no request list for the start key
  expectCommandLine(call.recordedArgs(), "2048000", false);
  EXPECT_EQ(call.catalogue("UPLOADS"),
            call.catalogues["UPLOADS"] +
                "NEWGAME.ZIP  A new game from the caller\r\n"
                "NODESC.TXT   A text that came without a description\r\n");
  EXPECT_EQ(readFile(call.bbs.path("FILES/UPLOADS/NEWGAME.ZIP")), std::string(3000, 'n'));
  EXPECT_FALSE(fileExists(call.bbs.nodeFile("INBOX/NODESC.TXT")));

  const std::string log = call.doorLog();
  EXPECT_TRUE(contains(log, "  Uploaded C:\\FILES\\UPLOADS\\NEWGAME.ZIP\r\n")) << log;
  EXPECT_TRUE(contains(log, "  Descr.: A new game from the caller\r\n")) << log;
  EXPECT_TRUE(contains(log, "  Descr.: A text that came without a description\r\n")) << log;
  const std::regex style1(
      "> \\d\\d:\\d\\d:\\d\\d  Upload \\[Bimodem\\] "
      "C:\\\\FILES\\\\UPLOADS\\\\NODESC\\.TXT\r\n"
      "> \\d\\d:\\d\\d:\\d\\d  Efficiency 960 Cps\\. \\(1024 bytes\\)\r\n");
  EXPECT_TRUE(std::regex_search(call.bbsLog(), style1)) << call.bbsLog();

  ExitInfo after = call.callerNow();
  EXPECT_EQ(after.uploads(), call.callerBefore.uploads() + 2);
  EXPECT_EQ(after.uploadKb(), call.callerBefore.uploadKb() + 3);
  EXPECT_EQ(after.downloads(), call.callerBefore.downloads());
  // No download: no counter update.
  EXPECT_FALSE(contains(call.caller.received(), "Updating download counters"));
}

TEST(TransferCalls, ProtocolModeTakesFilesLstAndReportsToDszLog) {
  TransferCall call;
  const std::string dsz = call.bbs.nodeFile("DSZ.LOG");
  // Takes DSZLOG, the first entry, off the list of variables to unset, since this test gives it a
  // value.
  call.spawn.unset.erase(call.spawn.unset.begin());  // DSZLOG
  call.spawn.env["DSZLOG"] = dsz;
  // Full DOS paths go in, while the request list expected below has the bare names in the same
  // order.
  writeFile(call.bbs.nodeFile("FILES.LST"),
            "C:\\FILES\\GENERAL\\GAME.ZIP\r\nC:\\FILES\\GAMES\\CHESS.ZIP\r\n");
  writeFile(call.bbs.nodeFile("INBOX/PROTO.ZIP"), "proto");
  writeFile(call.bbs.nodeFile("INBOX/FILES.BBS"), "PROTO.ZIP    Sent in protocol mode\r\n");
  call.start({"/D"});
  // No menu appears and no key was sent, so mark is still 0 and the goodbye is looked for in the
  // whole output.
  call.finish();

  EXPECT_EQ(call.recordedList(), "GAME.ZIP\r\nCHESS.ZIP\r\n");
  expectCommandLine(call.recordedArgs(), "2048000", true);
  // One line per file sent and nothing else; the upload of the same run must not appear here.
  EXPECT_EQ(readFile(dsz), " KIVO DL-B GAME.ZIP\r\n KIVO DL-B CHESS.ZIP\r\n");
  const std::string seen = plainText(call.caller.received());
  EXPECT_TRUE(contains(seen, "1 Files Received")) << seen;
  EXPECT_FALSE(contains(seen, "Start bimodem")) << seen;
  EXPECT_TRUE(contains(call.doorLog(), "> Using KIVO from PROTOCOL.RA\r\n"));

  // RemoteAccess books the downloads itself: totals and counters stay.
  ExitInfo after = call.callerNow();
  EXPECT_EQ(after.downloads(), call.callerBefore.downloads());
  EXPECT_EQ(after.downloadKb(), call.callerBefore.downloadKb());
  EXPECT_EQ(after.downloadKbAllowance(), call.callerBefore.downloadKbAllowance());
  EXPECT_EQ(after.uploads(), call.callerBefore.uploads() + 1);
  EXPECT_EQ(call.catalogue("GENERAL"), call.catalogues["GENERAL"]);
  EXPECT_EQ(call.catalogue("UPLOADS"),
            call.catalogues["UPLOADS"] + "PROTO.ZIP    Sent in protocol mode\r\n");
  // Only the upload reaches the BBS log.
  EXPECT_FALSE(contains(call.bbsLog(), "Download [Bimodem]"));
  EXPECT_TRUE(contains(call.bbsLog(), "Upload [Bimodem] C:\\FILES\\UPLOADS\\PROTO.ZIP"));
}

// The variable's name is compared in upper case: a wrapper that exports it
// in lower case still gets its lines.
TEST(TransferCalls, ProtocolModeFindsDszLogSpelledInLowerCase) {
  TransferCall call;
  const std::string dsz = call.bbs.nodeFile("DSZ.LOG");
  call.spawn.env["dszlog"] = dsz;
  writeFile(call.bbs.nodeFile("FILES.LST"), "C:\\FILES\\GENERAL\\GAME.ZIP\r\n");
  call.start({"/D"});
  call.finish();
  EXPECT_FALSE(contains(call.doorLog(), "Cannot find DSZLOG")) << call.doorLog();
  EXPECT_EQ(readFile(dsz), " KIVO DL-B GAME.ZIP\r\n");
}

TEST(TransferCalls, ACallerOverTheRatioGetsOneKilobyte) {
  TransferCall call;
  // Works on a copy and writes it before start(), as the door reads the record while starting.
  // callerBefore keeps the old count, which is why the last check names 200 outright.
  ExitInfo e = call.callerBefore;
  e.setDownloads(200);  // files ratio 10 with 3 uploads: 40 at most
  writeFile(call.bbs.nodeFile("EXITINFO.BBS"),
            std::string(reinterpret_cast<const char*>(e.bytes.data()), e.bytes.size()));
  call.start();
  ASSERT_TRUE(call.caller.waitFor(kMenuEnd, 0, kLong)) << call.describe();
  std::size_t at = call.press("2", kRequestPrompt);
  std::string before = plainText(call.caller.received().substr(0, at));
  EXPECT_TRUE(contains(before, "File ratio")) << before;
  // Only the number of files is over the limit, so only that ratio may be reported to the caller.
  EXPECT_FALSE(contains(before, "Kilobyte ratio")) << before;
  call.press("game\r", "Start bimodem on your site now...");
  call.finish();
  // The text emptied the menu choice: the list is not passed.
  expectCommandLine(call.recordedArgs(), "1024", false);
  // The list was still written, as the recorder could copy it, though the command line does not
  // name it.
  EXPECT_EQ(call.recordedList(), "GAME.ZIP\r\n");
  // GAME.ZIP has 2048 bytes and the limit was 1024, so nothing was sent and the count stays.
  EXPECT_EQ(call.callerNow().downloads(), 200);
}

TEST(TransferCalls, HangUpQuestionAndTheLogoffCountDown) {
  // Esc breaks off the count-down, and the door then ends the usual way with its goodbye; after
  // "!" the caller is hung up instead.
  struct Case {
    std::string key;
    bool hungUp;
  } cases[] = {{"\x1b", false}, {"!", true}};
  for (const Case& c : cases) {
    TransferCall call({"--hang-up"});
    call.start();
    ASSERT_TRUE(call.caller.waitFor(kMenuEnd, 0, kLong)) << call.describe();
    call.press("2", kRequestPrompt);
    call.press("game\r", "Do you want to hangup after transfer (y/N)");
    call.press("y", "Automatic logoff in ");
    std::size_t from = call.caller.received().size();
    // The answer depends on the case, so the key is sent without press() and mark is set here for
    // the finish() of the Esc case.
    call.mark = from;
    call.caller.send(c.key);
    if (c.hungUp) {
      EXPECT_TRUE(call.caller.waitFor("Thanks for calling!... [ CLICK ]", from, kLong));
      EXPECT_TRUE(call.caller.waitForHangUp(kLong));
      EXPECT_EQ(waitReading(*call.door, call.caller, kLong), 0) << call.describe();
      const std::string log = call.doorLog();
      // The note on the logoff must be the last entry before the closing dashes.
      EXPECT_TRUE(contains(log, "> Automatic logoff requested by user!\r\n" + kDashes + "\r\n"))
          << log;
      EXPECT_FALSE(contains(call.caller.received().substr(from), std::string(kGoodbye)));
    } else {
      call.finish();
      EXPECT_FALSE(contains(call.doorLog(), "Automatic logoff requested"));
    }
    // Booked in both cases: the way the caller leaves must not decide whether his download counts.
    EXPECT_EQ(call.callerNow().downloads(), call.callerBefore.downloads() + 1) << c.key;
    // A return time of five characters shows that the door has written the caller's record back
    // before it ended.
    EXPECT_EQ(call.callerNow().returnTime().length(), 5u);
  }
}

TEST(TransferCalls, TheCallersAnswerNoKeepsHimOnLine) {
  TransferCall call({"--hang-up"});
  call.start();
  ASSERT_TRUE(call.caller.waitFor(kMenuEnd, 0, kLong)) << call.describe();
  call.press("1", "Do you want to hangup after transfer (y/N)");
  // Enter alone takes the default shown as the capital N, so no count-down may follow.
  call.press("\r", "Start bimodem on your site now...");
  call.finish();
  EXPECT_FALSE(contains(call.caller.received(), "Automatic logoff"));
}

TEST(TransferCalls, AStaleResultsFileIsNeverChargedToTheCaller) {
  TransferCall call;
  // An earlier run left results behind; this transfer program writes none.
  writeFile(call.bbs.nodeFile("interfac.$$$"), std::string(236, '\0'));
  std::string stale = readFile(call.bbs.nodeFile("interfac.$$$"));
  stale[8] = 'S';
  const std::string path = "C:\\FILES\\GENERAL\\GAME.ZIP";
  // Writes over as many bytes as the path has, so the record keeps its 236 bytes and the fields
  // behind it stay where they are.
  stale.replace(9, path.size(), path);
  stale[88] = ' ';
  stale[169] = 100;
  writeFile(call.bbs.nodeFile("interfac.$$$"), stale);
  // Ends with success and writes no results. Had the door not got rid of the old file before the
  // transfer, it would now read it as this call's and charge GAME.ZIP to the caller.
  call.spawn.env["KIVO_TEST_COMSPEC"] = "/bin/true";
  call.start();
  ASSERT_TRUE(call.caller.waitFor(kMenuEnd, 0, kLong)) << call.describe();
  call.press("1", "Start bimodem on your site now...");
  call.finish();
  EXPECT_EQ(call.callerNow().downloads(), call.callerBefore.downloads());
  EXPECT_FALSE(contains(call.doorLog(), "Downloaded:"));
  EXPECT_EQ(call.catalogue("GENERAL"), call.catalogues["GENERAL"]);
}

// A transfer program that reports files outside the BBS's areas: the
// door books none of them, says so in its log, and books the one real
// download.
TEST(TransferCalls, ResultsOutsideTheAreasBookNothing) {
  TransferCall call;
  const std::string outside = call.bbs.dir.path() + "/outside";
  ::mkdir(outside.c_str(), 0755);
  writeFile(outside + "/X.ZIP", "outside");
  writeFile(outside + "/EVIL.ZIP", "outside");
  const std::string outsideCatalogue = "X.ZIP        Not of this BBS\r\n";
  writeFile(outside + "/FILES.BBS", outsideCatalogue);
  std::string results;
  // Appends one record as raw bytes, so the file has them in the order of the calls below. The
  // upload gets a description of its own, which leaves the door no reason to ask the caller for
  // one.
  auto add = [&](char direction, const std::string& path) {
    TransferResult r;
    r.setDirection(direction);
    r.setFileName(path);
    r.setStatus(TransferResult::kCompleted);
    r.setDescription(direction == 'R' ? "An upload from outside the tree" : "");
    r.setRate(16500);
    results.append(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size());
  };
  add('S', outside + "/X.ZIP");
  add('R', outside + "/EVIL.ZIP");
  // A directory without a file name, which must be turned down as well.
  add('S', "C:\\FILES\\");
  // The genuine download comes last on purpose: it is booked only if the door goes on after the
  // records it refuses.
  add('S', "C:\\FILES\\GENERAL\\GAME.ZIP");
  const std::string prepared = call.bbs.dir.path() + "/results.bin";
  writeFile(prepared, results);
  const std::string program = call.bbs.dir.path() + "/hostile.sh";
  // Stands in for the whole transfer: it copies the prepared records to the results file in the
  // directory it is run in. The quotes keep the shell from expanding $$.
  writeFile(program, "#!/bin/sh\ncp \"" + prepared + "\" 'interfac.$$$'\n");
  ::chmod(program.c_str(), 0755);
  call.spawn.env["KIVO_TEST_COMSPEC"] = program;
  call.start();
  ASSERT_TRUE(call.caller.waitFor(kMenuEnd, 0, kLong)) << call.describe();
  call.press("1", "Start bimodem on your site now...");
  call.finish();

  const std::string log = call.doorLog();
  EXPECT_TRUE(contains(log, "\xFE ERROR: Not a file in this caller's file areas, nothing booked: " +
                                outside + "/X.ZIP\r\n"))
      << log;
  EXPECT_TRUE(contains(log, "\xFE ERROR: Not a file in the upload directory, nothing booked: " +
                                outside + "/EVIL.ZIP\r\n"))
      << log;
  EXPECT_TRUE(contains(
      log, "\xFE ERROR: Not a file in this caller's file areas, nothing booked: C:\\FILES\\\r\n"))
      << log;
  // An unchanged catalogue shows that no counter was added beside X.ZIP, although the file and its
  // entry really exist there.
  EXPECT_EQ(readFile(outside + "/FILES.BBS"), outsideCatalogue);
  EXPECT_EQ(call.catalogue("UPLOADS"), call.catalogues["UPLOADS"]);
  EXPECT_TRUE(contains(call.catalogue("GENERAL"), "GAME.ZIP     [04] Space game"))
      << call.catalogue("GENERAL");
  EXPECT_EQ(call.callerNow().downloads(), call.callerBefore.downloads() + 1);
  EXPECT_EQ(call.callerNow().uploads(), call.callerBefore.uploads());
}

TEST(TransferCalls, TheAutoStartStringIsASetting) {
  TransferCall call;
  std::string config = readFile(call.bbs.nodeFile("KIVO.CFG"));
  config[472] = 1;  // sendAutoStart
  writeFile(call.bbs.nodeFile("KIVO.CFG"), config);
  call.spawn.unset.pop_back();  // KIVO_AUTO_START
  // Caret notation: ^X stands for the byte 0x18 and ^M for a carriage return. The caller has to
  // receive the converted bytes, not the carets.
  call.spawn.env["KIVO_AUTO_START"] = "^XB00^M";
  call.start();
  ASSERT_TRUE(call.caller.waitFor(kMenuEnd, 0, kLong)) << call.describe();
  std::size_t at = call.press("1", "Start bimodem on your site now...\n\r");
  // The search begins where the announcement was found, so the string must come after it. The
  // literal is split because B00 would otherwise be read as part of the hexadecimal escape.
  EXPECT_TRUE(
      call.caller.waitFor("\x18"
                          "B00\r",
                          at, kLong));
  call.finish();
}

// Every error exit of the transfers: the message on the door log, the
// caller told, the door left normally.
TEST(TransferCalls, EveryErrorExit) {
  struct Case {
    const char* what;
    std::function<void(TransferCall&)> arrange;
    std::vector<std::string> args;
    bool menu;
    std::string message;
  } cases[] = {
      {"no command interpreter",
       [](TransferCall& c) { c.spawn.env["COMSPEC"] = c.bbs.dir.path() + "/none.com"; },
       {},
       true,
       "Cannot start Bimodem ?!?"},
      {"no FILES.LST in protocol mode",
       [](TransferCall& c) {
         c.spawn.unset.erase(c.spawn.unset.begin());
         c.spawn.env["DSZLOG"] = c.bbs.nodeFile("DSZ.LOG");
       },
       {"/D"},
       false,
       "Cannot find \"FILES.LST\", check Kivo docs and protocol.ra!"},
      {"DSZLOG in a missing directory",
       [](TransferCall& c) {
         c.spawn.unset.erase(c.spawn.unset.begin());
         c.spawn.env["DSZLOG"] = "C:\\NO\\SUCH\\DSZ.LOG";
       },
       {},
       true,
       "Cannot rewrite C:\\NO\\SUCH\\DSZ.LOG"},
      {"the new catalogue cannot be written",
       [](TransferCall& c) { ::mkdir(c.bbs.path("FILES/GAMES/files.bak").c_str(), 0755); },
       {},
       true,
       "cannot rewrite/close files.bbs while updating counters"},
      {"the catalogue cannot be replaced",
       [](TransferCall& c) {
         ::unlink(c.bbs.path("FILES/GAMES/FILES.BBS").c_str());
         ::mkdir(c.bbs.path("FILES/GAMES/FILES.BBS").c_str(), 0755);
       },
       {},
       true,
       "Cannot rewrite C:\\FILES\\GAMES\\files.bbs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TransferCall call;
    c.arrange(call);
    call.start(c.args);
    if (c.menu) {
      ASSERT_TRUE(call.caller.waitFor(kMenuEnd, 0, kLong)) << call.describe();
      call.press("2", kRequestPrompt);
      call.mark = call.caller.received().size();
      call.caller.send("chess\r");
    }
    ASSERT_TRUE(
        call.caller.waitFor("An error has occured, returning you to KIVO Sample BBS", 0, kLong))
        << call.caller.received() << call.describe();
    call.finish();
    const std::string log = call.doorLog();
    EXPECT_TRUE(contains(log, "\xFE ERROR: " + c.message)) << log;
    EXPECT_EQ(log.substr(log.size() - 74), kDashes + "\r\n");
    EXPECT_EQ(call.callerNow().returnTime().length(), 5u);
  }
}

TEST(TransferCalls, ProtocolModeWithoutDszLogStopsAtOnce) {
  TransferCall call;
  call.start({"/D"});
  // Not finish(), because the door stops here without the goodbye that finish() waits for.
  EXPECT_EQ(waitReading(*call.door, call.caller, kLong), 0) << call.describe();
  EXPECT_TRUE(contains(call.doorLog(), "\xFE ERROR: Cannot find DSZLOG environment variable\r\n"));
  // Nothing for the caller, and the record is not written back.
  EXPECT_EQ(call.callerNow().returnTime(), call.callerBefore.returnTime());
}

// The line drops after the file names were entered and before the
// transfer starts: the door ends with no request list left behind.
TEST(TransferCalls, ACallLostBeforeTheTransferLeavesNoRequestList) {
  // The hang-up question gives the test a moment at which the names are taken and the transfer has
  // not begun; that is where the line is dropped.
  TransferCall call({"--hang-up"});
  call.start();
  ASSERT_TRUE(call.caller.waitFor(kMenuEnd, 0, kLong)) << call.describe();
  call.press("2", kRequestPrompt);
  call.press("game\r", "Do you want to hangup after transfer (y/N)");
  // Shows that the list did exist, without which its absence after the exit would prove nothing.
  ASSERT_TRUE(fileExists(call.bbs.nodeFile("kivo.#$$")));
  call.caller.hangUp();
  EXPECT_EQ(waitReading(*call.door, call.caller, kLong), 0) << call.describe();
  EXPECT_FALSE(fileExists(call.bbs.nodeFile("kivo.#$$")));
  EXPECT_EQ(call.callerNow().downloads(), call.callerBefore.downloads());
}

TEST(TransferCalls, ACallLostDuringTheTransferStillBooksIt) {
  TransferCall call;
  // Comes without a FILES.BBS, and nobody is on the line to be asked, so its catalogue line is
  // expected to end after the padded name.
  writeFile(call.bbs.nodeFile("INBOX/LOST.ZIP"), "lost");
  call.start();
  ASSERT_TRUE(call.caller.waitFor(kMenuEnd, 0, kLong)) << call.describe();
  call.press("2", kRequestPrompt);
  call.press("game\r", "Start bimodem on your site now...");
  call.caller.hangUp();  // gone before the transfer program ends
  EXPECT_EQ(waitReading(*call.door, call.caller, kLong), 0) << call.describe();
  // The download is charged, the upload catalogued without a description,
  // the counter raised.
  ExitInfo after = call.callerNow();
  EXPECT_EQ(after.downloads(), call.callerBefore.downloads() + 1);
  EXPECT_EQ(after.uploads(), call.callerBefore.uploads() + 1);
  EXPECT_EQ(call.catalogue("UPLOADS"), call.catalogues["UPLOADS"] + "LOST.ZIP     \r\n");
  EXPECT_TRUE(contains(call.catalogue("GENERAL"), "GAME.ZIP     [04] Space game"));
  EXPECT_EQ(after.returnTime().length(), 5u);
}

// The BBS (or the system going down) sends SIGTERM while the door asks for
// an upload's description: the call ends as a lost carrier does, but the
// bookkeeping after the transfer is finished first.
TEST(TransferCalls, SigtermAtTheDescriptionPromptStillBooksTheTransfer) {
  TransferCall call;
  writeFile(call.bbs.nodeFile("INBOX/NODESC.TXT"), "a text");
  call.start();
  ASSERT_TRUE(call.caller.waitFor(kMenuEnd, 0, kLong)) << call.describe();
  // A request as well as a waiting upload, so that both directions still have to be booked when
  // the signal arrives.
  call.press("2", kRequestPrompt);
  call.press("game\r", "Please enter a description for: NODESC.TXT");
  // The prompt shows that the transfer is over and its bookkeeping is not, which is the moment the
  // signal has to hit. A failed kill ends the test, as the door would then go on waiting for an
  // answer.
  ASSERT_EQ(::kill(call.door->pid(), SIGTERM), 0);
  EXPECT_EQ(waitReading(*call.door, call.caller, kLong), 0) << call.describe();
  // As with a lost caller, the upload is entered with its name and no description instead of being
  // left out.
  EXPECT_EQ(call.catalogue("UPLOADS"), call.catalogues["UPLOADS"] + "NODESC.TXT   \r\n");
  EXPECT_EQ(readFile(call.bbs.path("FILES/UPLOADS/NODESC.TXT")), "a text");
  EXPECT_TRUE(contains(call.catalogue("GENERAL"), "GAME.ZIP     [04] Space game"));
  ExitInfo after = call.callerNow();
  EXPECT_EQ(after.downloads(), call.callerBefore.downloads() + 1);
  EXPECT_EQ(after.uploads(), call.callerBefore.uploads() + 1);
  EXPECT_EQ(after.returnTime().length(), 5u);
  // None of the work files may stay behind, although the call was cut short.
  for (const char* work : {"kivo.#$$", "interfac.$$$", "kiv@coun.##@"})
    EXPECT_FALSE(fileExists(call.bbs.nodeFile(work))) << work;
  EXPECT_TRUE(contains(call.doorLog(), "Ended by signal SIGTERM")) << call.doorLog();
}

// A sysop's own directories as areas, given as host paths with and
// without a trailing "/": files in any letter case are served, counted in
// the catalogue found in any case (kivo-mkbbs adds no second one), and a
// directory without a catalogue costs one log line, not the node.
TEST(TransferCalls, HostPathAreasServeTheirFilesAndAMissingCatalogueBreaksNothing) {
  TempDir files;
  const std::string games = files.path() + "/games", linux = files.path() + "/linux";
  ASSERT_EQ(::mkdir(games.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(linux.c_str(), 0755), 0);
  writeFile(games + "/doom.zip", std::string(3000, 'd'));
  writeFile(games + "/Tetris.ZIP", std::string(100, 't'));
  writeFile(games + "/files.bbs", "DOOM.ZIP     Doom shareware\r\ntetris.zip   Blocks\r\n");
  writeFile(linux + "/notes.txt", "notes");
  // Longer than FILES.RA's 40 characters: served through a link in the tree.
  const std::string deep = files.path() + "/" + std::string(40, 'q');
  ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
  writeFile(deep + "/quake.zip", "quake");
  writeFile(deep + "/FILES.BBS", "QUAKE.ZIP    Quake\r\n");
  const std::string incoming = files.path() + "/new";
  writeFile(files.path() + "/areas", "Games | " + games + " | 0 |\nLinux | " + linux +
                                         "/ | 0 |\nDeep | " + deep + " | 0 |\nNew | " + incoming +
                                         " | 0 | | upload\n");
  TransferCall call({"--areas", files.path() + "/areas"});
  EXPECT_EQ(readFile(games + "/files.bbs"),
            "DOOM.ZIP     Doom shareware\r\ntetris.zip   Blocks\r\n");
  EXPECT_FALSE(fileExists(games + "/FILES.BBS"));
  ASSERT_EQ(::unlink((linux + "/FILES.BBS").c_str()), 0);  // no catalogue here
  EXPECT_FALSE(fileExists(call.bbs.path("FILES/UPLOADS")));
  writeFile(call.bbs.nodeFile("INBOX/README.TXT"), "read me");
  writeFile(call.bbs.nodeFile("INBOX/FILES.BBS"), "README.TXT   Read this first\r\n");

  call.start();
  ASSERT_TRUE(call.caller.waitFor(kMenuEnd, 0, kLong)) << call.describe();
  call.press("2", kRequestPrompt);
  call.press("doom tetris notes.txt quake\r", "Start bimodem on your site now...");
  call.press("", "Updating download counters, please wait...");
  call.finish();
  EXPECT_EQ(readFile(call.bbs.nodeFile("BIMPATH.LST")),
            games + "/\r\n" + linux + "/\r\nC:\\FILES\\HOST1\\\r\n" + incoming + "/\r\n");
  EXPECT_EQ(readFile(deep + "/FILES.BBS"), "QUAKE.ZIP    [01] Quake\r\n");
  const std::string log = call.doorLog();
  for (const std::string& sent : {games + "/doom.zip", games + "/Tetris.ZIP", linux + "/notes.txt",
                                  std::string("C:\\FILES\\HOST1\\quake.zip")})
    EXPECT_TRUE(contains(log, "Downloaded: " + sent + "\r\n")) << log;
  EXPECT_TRUE(contains(
      log, "\xFE ERROR: No catalogue " + linux + "/files.bbs, its download counters stay\r\n"))
      << log;
  EXPECT_FALSE(contains(log, "No file sent for")) << log;
  EXPECT_EQ(readFile(games + "/files.bbs"),
            "DOOM.ZIP     [01] Doom shareware\r\ntetris.zip   [01] Blocks\r\n");
  EXPECT_FALSE(fileExists(linux + "/FILES.BBS"));
  EXPECT_FALSE(fileExists(call.bbs.nodeFile("kiv@coun.##@")));
  // The upload lands in the upload area, catalogued there.
  EXPECT_EQ(readFile(incoming + "/README.TXT"), "read me");
  EXPECT_EQ(readFile(incoming + "/FILES.BBS"), "README.TXT   Read this first\r\n");
  EXPECT_TRUE(contains(log, "Uploaded " + incoming + "/README.TXT\r\n")) << log;
  ExitInfo after = call.callerNow();
  EXPECT_EQ(after.downloads(), call.callerBefore.downloads() + 4);
  EXPECT_EQ(after.downloadKb(), call.callerBefore.downloadKb() + 5);
  EXPECT_EQ(after.uploads(), call.callerBefore.uploads() + 1);

  // The node's next call: a request that matches nothing is answered at
  // once, with no transfer.
  TransferCall next(std::move(call.bbs));
  ::unlink((next.record + ".args").c_str());
  next.start();
  ASSERT_TRUE(next.caller.waitFor(kMenuEnd, 0, kLong)) << next.describe();
  next.press("2", kRequestPrompt);
  // With ".ZIP", 66 characters: the shortest area directory, C:\FILES\HOST1\,
  // leaves room for 64. The input field holds 77 characters.
  const std::string tooLong(61, 'x');
  next.press("doom.arj " + tooLong + " no\r", "Press [Enter] to continue");
  next.press("\r", kMenuEnd);
  next.press("6", kGoodbye);
  EXPECT_EQ(waitReading(*next.door, next.caller, kLong), 0) << next.describe();
  const std::string seen = plainText(next.caller.received());
  // A Linux file base (the areas are host paths): names as typed.
  EXPECT_TRUE(contains(seen, "No file was found for no.ZIP")) << seen;
  EXPECT_TRUE(contains(seen, "No file was found for doom.arj")) << seen;
  EXPECT_TRUE(contains(seen, "This name is too long (at most 64 characters): " + tooLong + ".ZIP"))
      << seen;
  EXPECT_FALSE(contains(seen, "Start bimodem")) << seen;
  EXPECT_FALSE(fileExists(next.record + ".args"));  // no transfer program ran
  const std::string nextLog = next.doorLog().substr(log.size());
  EXPECT_TRUE(contains(nextLog, "  No file found for no.ZIP\r\n")) << nextLog;
  EXPECT_TRUE(contains(nextLog, "  Name too long: " + tooLong + ".ZIP\r\n")) << nextLog;
  EXPECT_FALSE(contains(nextLog, "ERROR")) << nextLog;
}

}  // namespace
}  // namespace kivo::e2e