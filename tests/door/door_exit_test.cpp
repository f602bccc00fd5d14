#include "door/door_exit.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "door/door_files.h"
#include "door/door_fixture.h"
#include "door/door_run.h"
#include "doorkit/console.h"
#include "doorkit/fossil.h"
#include "doorkit/terminate.h"
#include "doorkit/time_limits.h"
#include "platform/keyboard.h"

namespace kivo {
namespace {

const std::string kDashes(72, '-');

// A door whose start-up has read everything up to the drop file.
class ExitTest : public DoorTest {
 protected:
  // The log is emptied last, so whatever the reading wrote there is gone and the tests can compare
  // the whole file with an exact string.
  void SetUp() override {
    readUpToExitInfo();
    readDorInfo(door);
    writeNode("KIVO.LOG", "");
  }
};

// ---------------------------------------------------------------------------
// Door log and BBS log

TEST_F(ExitTest, DoorLogNameIsTrimmed) {
  // The trimming must reach the config itself and not just the name used for opening, so logFile()
  // gives the bare name afterwards.
  door.state.config.setLogFile("  KIVO2.LOG  ");
  writeDoorLog(door, "> one");
  writeDoorLog(door, "> two");
  EXPECT_EQ(readNode("KIVO2.LOG"), "> one\r\n> two\r\n");
  EXPECT_EQ(door.state.config.logFile(), "KIVO2.LOG");
}

// Trimmed, this name is empty, which turns logging off: no error stop, and no fallback to
// KIVO.LOG.
TEST_F(ExitTest, DoorLogOfSpacesOnlyLogsNothing) {
  door.state.config.setLogFile("    ");
  writeDoorLog(door, "> nothing");
  EXPECT_EQ(doorLog(), "");
  EXPECT_EQ(screenText().find("ERROR"), std::string::npos);
}

// 0x1A is the DOS end-of-file mark. A line written behind it would be hidden from programs that
// stop reading there, so the new line takes its place.
TEST_F(ExitTest, DoorLogAppendsWhereAnEndOfFileMarkStood) {
  writeNode("KIVO.LOG", "> old\r\n\x1A");
  writeDoorLog(door, "> new");
  EXPECT_EQ(doorLog(), "> old\r\n> new\r\n");
}

// The message can go to the screen only, as the log is the very file that failed.
TEST_F(ExitTest, DoorLogInAMissingDirectoryStops) {
  door.state.config.setLogFile("C:\\NOPE\\KIVO.LOG");
  EXPECT_EQ(endCodeOf([&] { writeDoorLog(door, "> x"); }), 0);
  EXPECT_TRUE(screenShows("\xFE ERROR: Problem writing logfile C:\\NOPE\\KIVO.LOG"))
      << screenText();
}

TEST_F(ExitTest, BbsLogIsCreatedThenAppendedTo) {
  EXPECT_FALSE(existsC("RA/RA.LOG"));
  writeBbsLog(door, "first");
  writeBbsLog(door, "second");
  EXPECT_EQ(readC("RA/RA.LOG"), "first\r\nsecond\r\n");
}

// A door log that cannot be written ends with code 0 and a message; here the DOS error number
// itself becomes the exit code.
TEST_F(ExitTest, BbsLogInAMissingDirectoryIsAFatalError) {
  kit.ra.raConfig.setLogFileName("C:\\NOPE\\RA.LOG");
  EXPECT_EQ(endCodeOf([&] { writeBbsLog(door, "x"); }), 3);  // path not found
}

TEST_F(ExitTest, EmptyBbsLogNameMeansNoBbsLog) {
  kit.ra.raConfig.setLogFileName("");
  EXPECT_EQ(endCodeOf([&] { writeBbsLog(door, "x"); }), std::nullopt);
}

// ---------------------------------------------------------------------------
// Error stops

TEST_F(ExitTest, StopWithErrorShowsLogsAndLeavesTheRecord) {
  // The record is copied first to show that stopWithError does not write it back. The log gets the
  // error line without the closing dashes, which errorExit adds.
  const ExitInfo before = nodeExitInfo();
  EXPECT_EQ(endCodeOf([&] { stopWithError(door, "Something broke"); }), 0);
  EXPECT_TRUE(screenShows("\xFE ERROR: Something broke"));
  EXPECT_EQ(doorLog(), "\xFE ERROR: Something broke\r\n");
  EXPECT_EQ(nodeExitInfo(), before);
}

// With the last argument false the line stays silent even though it is open and not local. The
// request list is still deleted and the log closed with dashes, but the exit record is left as the
// BBS wrote it.
TEST_F(ExitTest, ErrorExitWithoutTellingTheCaller) {
  openLine();
  kit.console.localMode = false;
  writeNode("kivo.#$$", "GAME.ZIP\r\n");
  const ExitInfo before = nodeExitInfo();
  EXPECT_EQ(endCodeOf([&] { errorExit(door, "Bad thing", false); }), 0);
  EXPECT_EQ(doorLog(), "\xFE ERROR: Bad thing\r\n" + kDashes + "\r\n");
  EXPECT_FALSE(nodeHas("kivo.#$$"));
  EXPECT_EQ(nodeExitInfo(), before);
  EXPECT_EQ(line.sent, "");
}

// With the last argument true the caller reads the message and then the closing line that
// leaveDoor sends. The 33 minutes reach the exit record, so this way out does write it back.
TEST_F(ExitTest, ErrorExitTellingTheCallerLeavesTheDoor) {
  openLine();
  kit.console.localMode = false;
  kit.time.minutesLeft = 33;
  EXPECT_EQ(endCodeOf([&] { errorExit(door, "Cannot start Bimodem ?!?", true); }), 0);
  EXPECT_NE(line.sent.find("\n\rAn error has occured, returning you to KIVO Sample BBS\n\r\n\r"),
            std::string::npos)
      << line.sent;
  EXPECT_NE(line.sent.find("KIVO v1.33 "), std::string::npos);
  EXPECT_EQ(nodeExitInfo().timeLeft(), 33);  // written back
}

// ---------------------------------------------------------------------------
// leaveDoor

TEST_F(ExitTest, LeaveDoorClosingLineRecordAndNoRequestList) {
  openLine();
  kit.console.localMode = false;
  // The codes must exist before leaveDoor runs, since the closing text starts with the primary
  // colour.
  makeColourCodes(door);
  writeNode("kivo.#$$", "GAME.ZIP\r\n");
  kit.time.minutesLeft = 50;
  EXPECT_EQ(endCodeOf([&] { leaveDoor(door); }), 0);
  EXPECT_EQ(line.sent, door.state.primaryColourCode.str() + "\n\r\n\rKIVO v1.33 ");
  EXPECT_FALSE(nodeHas("kivo.#$$"));
  ExitInfo after = nodeExitInfo();
  EXPECT_EQ(after.timeLeft(), 50);
  EXPECT_EQ(after.returnTime(), "10:00");
  // The line is released, not hung up.
  EXPECT_EQ(line.calls.back(), "deinit");
  EXPECT_TRUE(line.dtr.empty());
}

// In protocol mode the closing line is followed by a count in colour 12 on 0, and a count of zero
// is worded "No" instead of a number. makeColourCodes is not called here, so the expected text has
// no primary colour in front, unlike the test above.
TEST_F(ExitTest, LeaveDoorInProtocolModeCountsTheFilesReceived) {
  openLine();
  kit.console.localMode = false;
  door.state.protocolMode = true;
  const std::string red = colourCode(kit, 12, 0).str();
  for (int files : {3, 0}) {
    line.sent.clear();
    door.state.filesReceived = static_cast<std::int16_t>(files);
    EXPECT_EQ(endCodeOf([&] { leaveDoor(door); }), 0);
    std::string expected = "\n\r\n\rKIVO v1.33 \n\r\n\r" + red;
    expected += files > 0 ? "3 Files Received" : "No Files Received";
    EXPECT_EQ(line.sent, expected);
  }
}

// ---------------------------------------------------------------------------
// The hang-up question

TEST_F(ExitTest, OnlyYesAsksForTheHangUp) {
  // Enter and unrelated keys count as no, as the capital N in the prompt promises. The order
  // matters: 'n' comes after 'Y', so the answer must clear a flag that is already set and not
  // merely leave it alone.
  struct Case {
    char key;
    bool hangUp;
  } cases[] = {{'y', true}, {'Y', true}, {'n', false}, {'\r', false}, {'x', false}};
  makeColourCodes(door);
  for (const Case& c : cases) {
    keys.type(std::string(1, c.key));
    askHangUp(door);
    EXPECT_EQ(door.state.hangUpRequested, c.hangUp) << int(c.key);
  }
}

// The comparison is exact, so it also shows that the typed "n" is not echoed to the caller.
TEST_F(ExitTest, HangUpQuestionText) {
  openLine();
  kit.console.localMode = false;
  makeColourCodes(door);
  line.type("n");
  askHangUp(door);
  EXPECT_EQ(line.sent, "\n\r\n\r" + door.state.secondaryColourCode.str() +
                           "Do you want to hangup after transfer (y/N)");
}

// ---------------------------------------------------------------------------
// The logoff count-down

class CountdownTest : public ExitTest {
 protected:
  void SetUp() override {
    // The base set-up reads the exit record, so the ANSI flag has to be cleared after it, and
    // makeColourCodes has to follow both ANSI settings to pick them up.
    ExitTest::SetUp();
    kit.ra.exitInfo.setHasAnsi(false);  // no colour codes: plain text to compare
    kit.console.ansiEnabled = false;
    makeColourCodes(door);
    openLine();
    kit.console.localMode = false;
    // Both flags are needed, or logoffCountdown returns without counting.
    door.state.hangUpRequested = true;
    door.state.anyFileSent = true;
    clock.setTime(10, 0, 0);
    // The count-down steps when the clock's second changes, so the first step comes 500 ms after
    // the start, not a full second.
    clock.advance(500);  // half a second into 10:00:00
  }
  // The text starts with a carriage return and has no line feed, so each step is drawn over the
  // one before.
  static std::string step(int n) {
    return "\rAutomatic logoff in " + std::to_string(n) +
           " seconds. [ESC] to abort, '!' to hangup now: ";
  }
};

// One flag is set per round: first the hang-up was asked for but no file sent, then the reverse.
// Neither alone may start the count.
TEST_F(CountdownTest, ReturnsAtOnceWithoutTheQuestionOrWithoutASentFile) {
  for (int which = 0; which < 2; ++which) {
    door.state.hangUpRequested = which == 0;
    door.state.anyFileSent = which == 1;
    logoffCountdown(door);
    EXPECT_EQ(line.sent, "");
  }
}

TEST_F(CountdownTest, CountsDownEachSecondThenHangsUp) {
  const std::int64_t start = clock.elapsedMs();
  EXPECT_EQ(endCodeOf([&] { logoffCountdown(door); }), 0);
  std::string expected = "\n\r";
  for (int n = 10; n >= 0; --n) expected += step(n);
  expected += "\n\r\n\rThanks for calling!... [ CLICK ]";
  // Only the beginning is compared; what the hang-up sends after these words is left open.
  EXPECT_EQ(line.sent.substr(0, expected.size()), expected);
  // Eleven changes of the second: 10.5 seconds from half a second past.
  const std::int64_t took = clock.elapsedMs() - start;
  EXPECT_GE(took, 10500);
  EXPECT_LT(took, 11000 + 1000);  // and the hang-up's own pauses at most
  EXPECT_NE(doorLog().find("> Automatic logoff requested by user!\r\n" + kDashes + "\r\n"),
            std::string::npos);
  EXPECT_FALSE(line.dtr.empty());  // hung up
  EXPECT_FALSE(line.dtr.back());
}

// The abort key is tried from the local keyboard and from the caller's line. Both rounds restart
// at the same half second, so the same three steps are expected.
TEST_F(CountdownTest, EscapeFromEitherSideLeavesTheCallerOnLine) {
  for (bool local : {true, false}) {
    SCOPED_TRACE(local ? "local key" : "caller");
    line.sent.clear();
    clock.setTime(10, 0, 0);
    clock.advance(500);
    // Key times are given on the monotonic clock, so the moment is computed from that one and not
    // from the time of day set above.
    const std::int64_t at = clock.monotonicMs() + 3200;
    if (local) {
      keys.typeAt(at, "\x1b");
    } else {
      line.typeAt(at, "\x1b");
    }
    EXPECT_EQ(endCodeOf([&] { logoffCountdown(door); }), std::nullopt);
    // 10 at 10:00:01, 9 at :02, 8 at :03; the key comes at :03.7.
    EXPECT_EQ(line.sent, "\n\r" + step(10) + step(9) + step(8) + "\n\r\n\r");
    EXPECT_TRUE(line.dtr.empty());
    // Sysop keys have no effect while the count runs, so an abort must leave them working again
    // for the rest of the call.
    EXPECT_TRUE(kit.sysop.sysopKeysEnabled);
  }
}

// '!' ends the call with the same closing words and exit code as a count that ran out, but skips
// the remaining steps.
TEST_F(CountdownTest, BangHangsUpAtOnceWithoutShowingZero) {
  line.typeAt(clock.monotonicMs() + 1200, "!");
  EXPECT_EQ(endCodeOf([&] { logoffCountdown(door); }), 0);
  EXPECT_EQ(line.sent.substr(0, 200).find(step(0)), std::string::npos);
  // 10 at 10:00:01; the key comes at :01.7.
  EXPECT_NE(line.sent.find("\n\r" + step(10) + "\n\r\n\rThanks for calling!"), std::string::npos)
      << line.sent;
}

TEST_F(CountdownTest, ASysopKeyDuringTheCountDownIsDropped) {
  // Alt-H would hang up through the sysop keys; here its bytes are dropped.
  keys.pressExtendedAt(clock.monotonicMs() + 1200, scan::AltH);
  // Escape comes a second after Alt-H and still aborts, which shows that the count went on.
  // Nothing may stay in the keyboard queue, or a leftover byte would be read as input later.
  keys.typeAt(clock.monotonicMs() + 2200, "\x1b");
  EXPECT_EQ(endCodeOf([&] { logoffCountdown(door); }), std::nullopt);
  EXPECT_TRUE(line.dtr.empty());
  EXPECT_EQ(keys.pending(), 0u);
}

// ---------------------------------------------------------------------------
// The log line of each way out that ends the call without one of its own

// What a way out acts on.
struct Rig {
  // These are references into the running fixture. The table of ways out is built before any
  // fixture exists, so its lambdas get their objects through here.
  DoorKit& kit;
  FakeLine& line;
  FakeKeyboard& keys;
};

struct WayOut {
  // Also used as the suffix of the test name, so it must be unique and made of characters that an
  // identifier may hold.
  const char* name;
  std::function<void(Rig&)> act;
  std::string event;  // after "> ", the time and two spaces
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WayOut. Without it a failure would print the parameter as raw bytes.
void PrintTo(const WayOut& w, std::ostream* os) { *os << w.name; }

class CallEndLog : public ExitTest, public ::testing::WithParamInterface<WayOut> {};

TEST_P(CallEndLog, OneEventLineThenTheClosingDashes) {
  kit.console.localMode = false;
  // Stands for a call whose header is already in the log; without it the end of the call logs
  // nothing.
  door.state.callLogged = true;
  clock.setTime(11, 22, 33);
  Rig rig{kit, line, keys};
  EXPECT_EQ(endCodeOf([&] { GetParam().act(rig); }), 0);
  // The time is the clock's when the call ends (an inactivity drop waits).
  const std::string log = doorLog();
  const std::string tail = "  " + GetParam().event + "\r\n" + kDashes + "\r\n";
  // The 10 characters are "> " and a time such as 11:22:33. Checking the full size rules out a
  // second event line. Only the hour is compared, because the inactivity case runs on for 30
  // seconds, to about 11:23:03.
  ASSERT_EQ(log.size(), 10 + tail.size()) << log;
  EXPECT_EQ(log.substr(0, 5), "> 11:") << log;
  EXPECT_EQ(log.substr(10), tail) << log;
}

const WayOut kWaysOut[] = {
    {"CarrierLost",
     [](Rig& t) {
       // The loss is noticed while writing, so any output will do.
       t.line.carrier = false;
       writeBoth(t.kit, "x");
     },
     "Carrier lost, call ended"},
    {"TimeUp",
     [](Rig& t) {
       // With one minute left, a single tick uses up the time.
       t.kit.time.minutesLeft = 1;
       minuteTick(t.kit);
     },
     "Time limit reached, caller disconnected"},
    {"Inactivity",
     [](Rig& t) {
       // No key is queued, so getKey waits until the limit has passed on the fake clock.
       t.kit.ra.raConfig.setInactivitySeconds(30);
       getKey(t.kit);
     },
     "Inactivity timeout, caller disconnected"},
    {"AltH",
     [](Rig& t) {
       t.keys.pressExtended(scan::AltH);
       getKey(t.kit);
     },
     "Sysop hung up the caller (Alt-H)"},
    {"AltR",
     [](Rig& t) {
       t.keys.pressExtended(scan::AltR);
       getKey(t.kit);
     },
     "Sysop returned the caller to the BBS (Alt-R)"},
    {"AltL",
     [](Rig& t) {
       t.keys.pressExtended(scan::AltL);
       getKey(t.kit);
     },
     "Sysop locked the caller out (Alt-L)"},
    {"DrainGaveUp",
     [](Rig& t) {
       // The line accepts nothing, so stopLine waits for the output to drain until the limit of
       // 1000 ms is reached.
       t.line.outputStalled = true;
       t.kit.fossil.drainLimitMs = 1000;
       stopLine(t.kit);
     },
     "The line took no output for too long, call ended"},
    {"AltHOnAStalledLine",
     [](Rig& t) {
       // Two things go wrong at once, yet one line is logged: Alt-H stays the reason and the
       // undrained output is added to it.
       t.line.outputStalled = true;
       t.kit.fossil.drainLimitMs = 1000;
       t.keys.pressExtended(scan::AltH);
       getKey(t.kit);
     },
     "Sysop hung up the caller (Alt-H); output not drained, dropped"},
    {"Signal",
     [](Rig& t) {
       // The signal number must be set before terminateCall, which turns 15 into the name SIGTERM
       // for the log.
       t.kit.exit.endSignal = 15;
       terminateCall(t.kit, CallEnd::Signal);
     },
     "Ended by signal SIGTERM"},
    {"LineNotOpened",
     [](Rig& t) {
       // A null line from the hook means that the port could not be opened, and startLine then
       // ends the call itself.
       t.kit.hooks.lineForPort = [](std::uint8_t) -> Line* { return nullptr; };
       startLine(t.kit, 38400);
     },
     "The caller's line could not be opened"},
};

INSTANTIATE_TEST_SUITE_P(WaysOut, CallEndLog, ::testing::ValuesIn(kWaysOut),
                         [](const ::testing::TestParamInfo<WayOut>& testInfo) {
                           return std::string(testInfo.param.name);
                         });

// While deferCallEnd is set, terminateCall keeps the reason and throws CallEndDeferred instead of
// ending. The later call gives CarrierLost, but the TimeUp noted first must win, since it explains
// why the call ended.
TEST_F(ExitTest, TheFirstReasonGivenIsTheOneLogged) {
  kit.console.localMode = false;
  door.state.callLogged = true;
  kit.exit.deferCallEnd = true;
  // Noted during the bookkeeping after a transfer, acted on afterwards.
  EXPECT_THROW(terminateCall(kit, CallEnd::TimeUp), CallEndDeferred);
  kit.exit.deferCallEnd = false;
  line.carrier = false;
  EXPECT_EQ(endCodeOf([&] { terminateCall(kit, CallEnd::CarrierLost); }), 0);
  EXPECT_NE(doorLog().find("  Time limit reached, caller disconnected\r\n"), std::string::npos)
      << doorLog();
  EXPECT_EQ(doorLog().find("Carrier lost"), std::string::npos) << doorLog();
}

// callLogged is not set here, so neither an event line nor the closing dashes may appear in the
// log.
TEST_F(ExitTest, NothingIsLoggedBeforeTheCallsHeader) {
  EXPECT_EQ(endCodeOf([&] { terminateCall(kit); }), 0);
  EXPECT_EQ(doorLog(), "");
}

// The result is the seconds field, 56 for 12:34:56, not a running count.
TEST_F(ExitTest, CurrentSecondIsTheClocksSecond) {
  clock.setTime(12, 34, 56);
  EXPECT_EQ(currentSecond(door), 56);
}

}  // namespace
}  // namespace kivo
