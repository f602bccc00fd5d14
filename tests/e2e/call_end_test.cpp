// The ends of a call as a BBS meets them, through the real kivo in a
// kivo-mkbbs tree: a hang-up while the BBS still holds the caller's socket
// (the test keeps a second descriptor of it, as the BBS does), signals sent
// to the running door, the time limit after a long ANSI tune, and a caller
// who stops reading with a minute left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "records/ra_records.h"

namespace kivo::e2e {
namespace {

constexpr std::string_view kTimeUp = "Sorry, daily time limit exeeded, call back tomorrow!";
constexpr auto kLong = std::chrono::seconds(30);

std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The process state letter of /proc/PID/stat ('T' when stopped).
char stateOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::size_t close = all.rfind(')');
  return close != std::string::npos && close + 2 < all.size() ? all[close + 2] : '?';
}

// How the caller's line reaches the door.
enum class LineKind { TelnetFd, RawFd, StdioSocket, Serial };

// One node: the door on a socket whose other end is the caller, with the
// BBS's own descriptor of the door's end held open for the whole call.
class Node {
 public:
  explicit Node(const std::vector<std::string>& options = {}) : bbs(make(options)) {
    spawn = headlessDoor(bbs);
    spawn.env["KIVO_KEYS"] = "fd:" + std::to_string(kKeysFd);
    spawn.unset = {"DSZLOG",    "KIVO_COM2",       "KIVO_COM3",
                   "KIVO_COM4", "KIVO_AUTO_START", "KIVO_CALLER_CHARSET"};
    spawn.env["KIVO_MONITOR"] = "none";
  }
  ~Node() {
    if (bbsFd >= 0) ::close(bbsFd);
  }

  static SampleBbs make(std::vector<std::string> options) {
    options.insert(options.begin(), {"--speed", "38400"});
    return makeSampleBbs(options);
  }

  void start(LineKind kind = LineKind::TelnetFd) {
    bbsFd = ::dup(caller.childFd());
    spawn.fds.emplace_back(kKeysFd, keys.childFd());
    switch (kind) {
      case LineKind::TelnetFd:
        spawn.env["KIVO_COM1"] = "telnet-fd:" + std::to_string(kLineFd);
        spawn.fds.emplace_back(kLineFd, caller.childFd());
        break;
      case LineKind::RawFd:
        spawn.env["KIVO_COM1"] = "raw-fd:" + std::to_string(kLineFd);
        spawn.fds.emplace_back(kLineFd, caller.childFd());
        break;
      case LineKind::StdioSocket:  // inetd, systemd Accept=yes, socat
        spawn.env["KIVO_COM1"] = "stdio";
        spawn.fds.emplace_back(0, caller.childFd());
        spawn.fds.emplace_back(1, caller.childFd());
        break;
      case LineKind::Serial:  // KIVO_COM1 names the device already
        break;
    }
    before = exitInfoOf(readFile(bbs.nodeFile("EXITINFO.BBS")));
    door.emplace(spawn);
    keys.closeChildEnd();
    caller.closeChildEnd();
  }

  // The help file (all three variants) replaced by these bytes.
  void helpFileIs(const std::string& bytes) {
    for (const char* ext : {"ANS", "AVT", "ASC"})
      writeFile(bbs.path(std::string("RA/TEXTFILES/KIVOHELP.") + ext), bytes);
  }

  ExitInfo after() const { return exitInfoOf(readFile(bbs.nodeFile("EXITINFO.BBS"))); }
  std::string doorLog() const { return readFile(bbs.nodeFile("KIVO.LOG")); }
  std::string describe() const {
    return "\ncaller:\n" + caller.received() + "\nstderr:\n" +
           (door ? door->errors() : std::string()) + "\nlog:\n" + doorLog();
  }

  SampleBbs bbs;
  Spawn spawn;
  LocalKeys keys;
  TelnetCaller caller;
  std::optional<ChildProcess> door;
  int bbsFd = -1;
  ExitInfo before;
};

// ---------------------------------------------------------------------------
// Hang-up and return while the BBS holds the socket

struct EndCase {
  const char* name;
  LineKind kind;
  std::string localKeys;   // typed by the sysop, else
  std::string callerKeys;  // typed by the caller
  bool hangsUp;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class BbsHoldsTheSocket : public ::testing::TestWithParam<EndCase> {};

TEST_P(BbsHoldsTheSocket, AHangUpDropsTheCallerAndAReturnKeepsHimForTheBbs) {
  const EndCase& c = GetParam();
  Node node;
  node.start(c.kind);
  ASSERT_TRUE(node.caller.waitFor(kMenuEnd, 0, kLong)) << node.describe();
  if (!c.localKeys.empty()) {
    ASSERT_TRUE(node.keys.typeWhenWaiting(*node.door, c.localKeys));
  } else {
    node.caller.send(c.callerKeys);
  }
  if (c.hangsUp) {
    // The caller sees the end of the connection although the BBS still
    // holds its descriptor.
    EXPECT_TRUE(node.caller.waitForHangUp(kLong)) << node.describe();
    EXPECT_EQ(waitReading(*node.door, node.caller), 0) << node.describe();
  } else {
    EXPECT_EQ(waitReading(*node.door, node.caller), 0) << node.describe();
    EXPECT_FALSE(node.caller.hungUp()) << node.describe();
    // The BBS takes the caller back on its own descriptor.
    ASSERT_EQ(::send(node.bbsFd, "BBS main menu", 13, MSG_NOSIGNAL), 13);
    EXPECT_TRUE(node.caller.waitFor("BBS main menu", 0, kLong)) << node.describe();
  }
  EXPECT_EQ(node.after().returnTime().length(), 5u);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, BbsHoldsTheSocket,
    ::testing::Values(EndCase{"AltHOnTelnetFd", LineKind::TelnetFd, "\x1bh", "", true},
                      EndCase{"AltLOnTelnetFd", LineKind::TelnetFd, "\x1bl", "", true},
                      EndCase{"AltHOnRawFd", LineKind::RawFd, "\x1bh", "", true},
                      EndCase{"AltHOnStdioSocket", LineKind::StdioSocket, "\x1bh", "", true},
                      EndCase{"AltROnTelnetFd", LineKind::TelnetFd, "\x1br", "", false},
                      EndCase{"ReturnKeyOnTelnetFd", LineKind::TelnetFd, "", "6", false},
                      EndCase{"ReturnKeyOnStdioSocket", LineKind::StdioSocket, "", "6", false}),
    [](const ::testing::TestParamInfo<EndCase>& testInfo) {
      return std::string(testInfo.param.name);
    });

// A pty as the serial port: the caller's side closes (a modem's carrier
// drops), and the door ends the call as on a lost carrier.
TEST(SerialPort, ACallerWhoHangsUpEndsTheCall) {
  Node node;
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  node.spawn.env["KIVO_COM1"] = std::string("serial:") + ::ptsname(master);
  node.start(LineKind::Serial);
  const std::string seen = readUntil(master, kMenuEnd, kLong);
  ASSERT_NE(seen.find(kMenuEnd), std::string::npos) << seen << node.describe();
  ::close(master);
  EXPECT_EQ(node.door->wait(kLong), 0) << node.describe();
  EXPECT_NE(node.doorLog().find("Carrier lost"), std::string::npos) << node.describe();
  EXPECT_EQ(node.after().returnTime().length(), 5u);
}

// ---------------------------------------------------------------------------
// Signals

struct SignalCase {
  const char* name;
  int sig;
  std::string event;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class SignalAtTheMenu : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalAtTheMenu, EndsTheCallAsALostCarrierDoes) {
  Node node;
  node.start();
  ASSERT_TRUE(node.caller.waitFor(kMenuEnd, 0, kLong)) << node.describe();
  ASSERT_EQ(::kill(node.door->pid(), GetParam().sig), 0);
  EXPECT_EQ(waitReading(*node.door, node.caller, kLong), 0) << node.describe();
  EXPECT_TRUE(node.caller.waitForHangUp(kLong)) << node.describe();
  EXPECT_EQ(node.after().returnTime().length(), 5u) << "EXITINFO.BBS written back";
  EXPECT_NE(node.doorLog().find(GetParam().event), std::string::npos) << node.describe();
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalAtTheMenu,
    ::testing::Values(SignalCase{"Sigterm", SIGTERM, "Ended by signal SIGTERM"},
                      SignalCase{"Sighup", SIGHUP, "Ended by signal SIGHUP"},
                      // No local console reads keys here: SIGINT ends the call too.
                      SignalCase{"Sigint", SIGINT, "Ended by signal SIGINT"}),
    [](const ::testing::TestParamInfo<SignalCase>& testInfo) {
      return std::string(testInfo.param.name);
    });

TEST(Signals, SigpipeDoesNotEndTheDoor) {
  Node node;
  node.start();
  ASSERT_TRUE(node.caller.waitFor(kMenuEnd, 0, kLong)) << node.describe();
  ASSERT_EQ(::kill(node.door->pid(), SIGPIPE), 0);
  // Still there: the caller returns to the BBS as usual.
  std::size_t from = node.caller.received().size();
  node.caller.send("6");
  EXPECT_TRUE(node.caller.waitFor("KIVO v1.33 ", from, kLong)) << node.describe();
  EXPECT_EQ(waitReading(*node.door, node.caller), 0) << node.describe();
}

TEST(Signals, ASecondSignalEndsTheDoorAtOnce) {
  Node node;
  node.start();
  ASSERT_TRUE(node.caller.waitFor(kMenuEnd, 0, kLong)) << node.describe();
  // Stopped, the door gets both signals together when it goes on: the
  // first asks for the end of the call, the second ends the program.
  const pid_t pid = node.door->pid();
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  for (int i = 0; i < 1000 && stateOf(pid) != 'T'; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(stateOf(pid), 'T');
  ASSERT_EQ(::kill(pid, SIGHUP), 0);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  std::optional<int> code = waitReading(*node.door, node.caller, kLong);
  ASSERT_TRUE(code);
  EXPECT_TRUE(*code == 128 + SIGHUP || *code == 128 + SIGTERM) << *code;
}

// ---------------------------------------------------------------------------
// The time limit

// The door's clock runs this much faster in the tests of the time limit
// (e2e_support.h's fastClock): its minutes pass in seconds.
constexpr int kFaster = 10;

// A tune that holds the door for two minute boundaries (twelve whole notes
// at tempo 32: 90 seconds) shown to a caller with one minute left: when the
// clock catches up, the caller is told once and the call ends; both minutes
// are charged.
TEST(TimeLimit, ALongTuneWithOneMinuteLeftEndsTheCallOnce) {
  Node node({"--minutes", "1"});
  // The bell (and with it the music) sounds all day: CONFIG.RA's bell
  // times, String[5] at offsets 595 and 601.
  std::string config = readFile(node.bbs.path("RA/CONFIG.RA"));
  config.replace(595, 6, std::string("\x05") + "00:00");
  config.replace(601, 6, std::string("\x05") + "23:59");
  writeFile(node.bbs.path("RA/CONFIG.RA"), config);
  node.helpFileIs("Here comes a tune.\r\n\x1b[MT32L1CCCCCCCCCCCC\x0e\r\nAfter the tune.\r\n");
  // The tune starts between the door's seconds 30 and 60, so it spans the
  // next two boundaries. Slower than the others: the start-up has to fit
  // into those 30 seconds of the door's time.
  const int faster = 6;
  ASSERT_TRUE(fastClock(node.spawn, faster, 30));
  node.start();
  ASSERT_TRUE(node.caller.waitFor(kMenuEnd, 0, kLong)) << node.describe();
  node.caller.send("3");
  ASSERT_TRUE(node.caller.waitFor("Here comes a tune.", 0, kLong)) << node.describe();
  EXPECT_EQ(waitReading(*node.door, node.caller, std::chrono::seconds(150 / faster)), 0)
      << node.describe();
  EXPECT_EQ(count(node.caller.received(), kTimeUp), 1u) << node.describe();
  EXPECT_EQ(node.after().minutesUsed(), node.before.minutesUsed() + 2);
  EXPECT_NE(node.doorLog().find("Time limit reached, caller disconnected"), std::string::npos)
      << node.describe();
}

// A caller with one minute left who stops reading in the middle of a long
// help file cannot hold the node for the three-minute drain limit: the
// output is given up when his time ends, and the minute is charged.
TEST(TimeLimit, ACallerWhoStopsReadingIsGivenUpAtTheEndOfHisTime) {
  Node node({"--minutes", "1"});
  // 2 MB without a line feed: no More prompt stops the display.
  std::string text;
  while (text.size() < 2 * 1024 * 1024) text += "The same long help line, over and over.\r";
  node.helpFileIs(text);
  // Early in a minute of the door's: the next boundary is the end of his
  // time, well after the help file has begun.
  ASSERT_TRUE(fastClock(node.spawn, kFaster, 1));
  node.start();
  ASSERT_TRUE(node.caller.waitFor(kMenuEnd, 0, kLong)) << node.describe();
  node.caller.send("3");
  ASSERT_TRUE(node.caller.waitFor("The same long help line", 0, kLong)) << node.describe();
  // From here the caller reads nothing: this wait deliberately leaves the
  // door's output unread. Past the caller's minute (at most 60 s of the
  // door's) and well before the drain limit (180 s of the door's).
  std::optional<int> code = node.door->wait(std::chrono::seconds(120 / kFaster));
  EXPECT_EQ(code, 0) << node.describe();
  EXPECT_EQ(node.after().minutesUsed(), node.before.minutesUsed() + 1) << node.describe();
  EXPECT_EQ(node.after().timeLeft(), 0) << node.describe();
}

}  // namespace
}  // namespace kivo::e2e
