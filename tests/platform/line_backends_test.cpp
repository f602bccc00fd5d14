// The line backends without telnet: settings, raw-fd over socket pairs, the
// stdio kind over pipes, the output buffer (purge, output empty, a stalled
// peer) and handing the line to a child and back.
#include "platform/line_backends.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <string>

#include "fakes/fake_clock.h"
#include "platform/line_test_support.h"
#include "platform/signals.h"

namespace kivo {
namespace {

using namespace linetest;

// --- settings --------------------------------------------------------------

struct SettingCase {
  const char* text;
  bool valid;
  LineKind kind;
  const char* device;
  long lockedRate;
  int fd;
  const char* host;
  int port;
};

const SettingCase kSettings[] = {
    {"serial:/dev/ttyS0", true, LineKind::Serial, "/dev/ttyS0", 0, -1, "", 0},
    {"serial:/dev/ttyUSB0@115200", true, LineKind::Serial, "/dev/ttyUSB0", 115200, -1, "", 0},
    {"serial:/dev/ttyS1@57600", true, LineKind::Serial, "/dev/ttyS1", 57600, -1, "", 0},
    // An '@' without a number after it is part of the device name.
    {"serial:/dev/serial/by-id/usb@port", true, LineKind::Serial, "/dev/serial/by-id/usb@port", 0,
     -1, "", 0},
    {"serial:/dev/x@@9600", true, LineKind::Serial, "/dev/x@", 9600, -1, "", 0},
    {"telnet-fd:5", true, LineKind::TelnetFd, "", 0, 5, "", 0},
    {"raw-fd:0", true, LineKind::RawFd, "", 0, 0, "", 0},
    {"stdio", true, LineKind::Stdio, "", 0, -1, "", 0},
    {"tcp-listen:127.0.0.1:2323", true, LineKind::TcpListen, "", 0, -1, "127.0.0.1", 2323},
    {"tcp-listen:[::1]:23", true, LineKind::TcpListen, "", 0, -1, "::1", 23},
    {"tcp-listen::2323", true, LineKind::TcpListen, "", 0, -1, "", 2323},
    // Boundaries and malformed settings.
    {"serial:", false, LineKind::Serial, "", 0, -1, "", 0},
    {"serial:@9600", false, LineKind::Serial, "", 0, -1, "", 0},
    {"telnet-fd:", false, LineKind::TelnetFd, "", 0, -1, "", 0},
    {"telnet-fd:-1", false, LineKind::TelnetFd, "", 0, -1, "", 0},
    {"telnet-fd:3x", false, LineKind::TelnetFd, "", 0, -1, "", 0},
    {"raw-fd:99999999999", false, LineKind::RawFd, "", 0, -1, "", 0},
    {"tcp-listen:host", false, LineKind::TcpListen, "", 0, -1, "", 0},
    {"tcp-listen:host:65536", false, LineKind::TcpListen, "", 0, -1, "", 0},
    {"stdio:", false, LineKind::Stdio, "", 0, -1, "", 0},
    {"Serial:/dev/ttyS0", false, LineKind::Serial, "", 0, -1, "", 0},
    {"", false, LineKind::Serial, "", 0, -1, "", 0},
};

TEST(LineSetting, ParsesEveryForm) {
  for (const SettingCase& c : kSettings) {
    SCOPED_TRACE(c.text);
    std::optional<LineSetting> s = parseLineSetting(c.text);
    ASSERT_EQ(s.has_value(), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(s->kind, c.kind);
    EXPECT_EQ(s->device, c.device);
    EXPECT_EQ(s->lockedRate, c.lockedRate);
    EXPECT_EQ(s->fd, c.fd);
    EXPECT_EQ(s->host, c.host);
    EXPECT_EQ(s->port, c.port);
  }
}

TEST(LineSetting, PortsDefaultToTheSerialPortsAndFollowTheEnvironment) {
  unsetenv("KIVO_COM1");
  unsetenv("KIVO_COM4");
  EXPECT_EQ(lineSettingForPort(0), "serial:/dev/ttyS0");
  EXPECT_EQ(lineSettingForPort(3), "serial:/dev/ttyS3");
  setenv("KIVO_COM4", "telnet-fd:7", 1);
  EXPECT_EQ(lineSettingForPort(3), "telnet-fd:7");
  unsetenv("KIVO_COM4");
  EXPECT_EQ(lineSettingForPort(4), "");
}

TEST(LineSetting, SpeedCodesGiveTheirRates) {
  const std::pair<std::uint8_t, long> kCodes[] = {
      {0x43, 300},  {0x63, 600},  {0x83, 1200},  {0xA3, 2400},
      {0xC3, 4800}, {0xE3, 9600}, {0x03, 19200}, {0x23, 38400},
  };
  for (auto [code, rate] : kCodes) EXPECT_EQ(speedCodeRate(code), rate) << int(code);
}

TEST(LineFactory, UnusableSettingsHaveNoDriver) {
  const char* kUnusable[] = {
      "bogus",
      "serial:/nonexistent/ttyS9",
      "serial:/dev/null",  // not a terminal
      "telnet-fd:987654",  // not an open descriptor
      "raw-fd:987654",
  };
  for (const char* setting : kUnusable) {
    SCOPED_TRACE(setting);
    std::unique_ptr<Line> line = makeLineFromSetting(setting);
    EXPECT_EQ(line->init(), 0);
    EXPECT_FALSE(line->lastError().empty());
    EXPECT_EQ(line->status() & lineStatusBits::kCarrier, 0);
  }
  EXPECT_EQ(makeLine(4)->init(), 0);
}

// The sysop reads why a port's line cannot be used: the variable, its value
// and the system's reason.
TEST(LineFactory, AnUnusablePortNamesItsSettingAndTheReason) {
  struct Case {
    const char* value;
    const char* reason;
  };
  const Case kCases[] = {
      {"bogus:1", "not a kind of line this door knows"},
      {"telnet-fd:987654", "descriptor 987654 is not open: Bad file descriptor"},
      {"raw-fd:987654", "descriptor 987654 is not open: Bad file descriptor"},
      {"serial:/nonexistent/ttyS9", "/nonexistent/ttyS9: No such file or directory"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    setenv("KIVO_COM2", c.value, 1);
    std::unique_ptr<Line> line = makeLine(1);
    unsetenv("KIVO_COM2");
    EXPECT_EQ(line->init(), 0);
    EXPECT_EQ(line->lastError(), std::string("KIVO_COM2=") + c.value + ": " + c.reason);
  }
}

TEST(LineSetting, AnUnsetPortSaysWhichDeviceItFallsBackTo) {
  unsetenv("KIVO_COM2");
  EXPECT_EQ(lineFallbackNote(1),
            "KIVO_COM2 is not set: COM2 is serial:/dev/ttyS1 (a BBS sets KIVO_COMn for every "
            "port it uses)");
  setenv("KIVO_COM2", "stdio", 1);
  EXPECT_EQ(lineFallbackNote(1), "");
  setenv("KIVO_COM2", "", 1);  // empty counts as unset
  EXPECT_NE(lineFallbackNote(1), "");
  unsetenv("KIVO_COM2");
  EXPECT_EQ(lineFallbackNote(4), "");
}

TEST(LineFactory, ThePortsLineComesFromItsVariable) {
  SocketPair pair;
  setenv("KIVO_COM3", ("raw-fd:" + std::to_string(pair.line)).c_str(), 1);
  std::unique_ptr<Line> line = makeLine(2);
  unsetenv("KIVO_COM3");
  ASSERT_NE(line->init(), 0);
  sendText(*line, "COM3");
  EXPECT_EQ(readBytes(pair.peer, 4), "COM3");
}

// --- raw-fd and stdio ----------------------------------------------------

TEST(RawLine, BytesGoBothWaysAsTheyAre) {
  SocketPair pair;
  std::unique_ptr<Line> line = makeLineFromSetting("raw-fd:" + std::to_string(pair.line));
  ASSERT_EQ(line->init(), 5);
  const std::string bytes("A\xFF\r\n\r\0B\x1B[0m", 11);
  sendText(*line, bytes);
  EXPECT_EQ(readBytes(pair.peer, bytes.size()), bytes);
  writeAll(pair.peer, bytes);
  EXPECT_EQ(receiveBytes(*line, bytes.size()), bytes);
  EXPECT_TRUE(carrier(*line));
}

TEST(RawLine, StatusBitsAlwaysSetAndRoom) {
  SocketPair pair;
  std::unique_ptr<Line> line = makeLineFromSetting("raw-fd:" + std::to_string(pair.line));
  ASSERT_NE(line->init(), 0);
  std::uint16_t s = line->status();
  EXPECT_NE(s & lineStatusBits::kAlwaysSet, 0);
  EXPECT_NE(s & lineStatusBits::kOutputRoom, 0);
  EXPECT_NE(s & lineStatusBits::kOutputEmpty, 0);
  EXPECT_EQ(s & lineStatusBits::kDataReady, 0);
  EXPECT_EQ(line->receiveByte(), 0);  // nothing waiting
}

TEST(RawLine, CarrierLastsUntilThePeerCloses) {
  SocketPair pair;
  std::unique_ptr<Line> line = makeLineFromSetting("raw-fd:" + std::to_string(pair.line));
  ASSERT_NE(line->init(), 0);
  EXPECT_TRUE(carrier(*line));
  writeAll(pair.peer, "bye");
  pair.closePeer();
  EXPECT_TRUE(waitCarrierLost(*line));
  // What came before the hang-up can still be read.
  EXPECT_EQ(takeReceived(*line), "bye");
}

TEST(RawLine, EndOfInputDropsTheCarrierOfAStreamPair) {
  Pipe in, out;
  std::unique_ptr<Line> line = makeStreamLine(in.read, out.write, false);
  ASSERT_NE(line->init(), 0);
  writeAll(in.write, "x");
  EXPECT_EQ(receiveBytes(*line, 1), "x");
  EXPECT_TRUE(carrier(*line));
  in.closeWrite();
  EXPECT_TRUE(waitCarrierLost(*line));
}

TEST(RawLine, ABrokenPipeDropsTheCarrierWithoutSigpipe) {
  setUpSignals({});  // as every program that holds a line does
  Pipe in, out;
  std::unique_ptr<Line> line = makeStreamLine(in.read, out.write, false);
  ASSERT_NE(line->init(), 0);
  out.closeRead();
  sendText(*line, "lost");  // would kill the process if SIGPIPE were not ignored
  EXPECT_TRUE(waitCarrierLost(*line));
  // Nothing can go out any more: the output counts as empty, so a drain ends.
  EXPECT_TRUE(outputEmpty(*line));
}

TEST(RawLine, DtrOffClosesTheDescriptor) {
  SocketPair pair;
  int fd = pair.line;
  std::unique_ptr<Line> line = makeLineFromSetting("raw-fd:" + std::to_string(fd));
  ASSERT_NE(line->init(), 0);
  pair.line = -1;  // the line closes it
  line->setDtr(true);
  EXPECT_EQ(line->fd(), fd);
  line->setDtr(false);
  EXPECT_EQ(line->fd(), -1);
  EXPECT_FALSE(carrier(*line));
  EXPECT_EQ(readBytes(pair.peer, 1), "");  // end of file: the peer saw the hang-up
}

// --- hang-up while the BBS holds the socket too ---------------------------

// The BBS that hands the door its socket keeps a descriptor of its own (it
// takes the caller back afterwards). A hang-up must still drop the caller;
// a normal end (deinit) must leave him connected for the BBS.
struct HeldSocketCase {
  const char* kind;  // the setting's prefix, the descriptor number follows
  bool hangUp;       // DTR off, else deinit
};

void PrintTo(const HeldSocketCase& c, std::ostream* os) {
  *os << c.kind << (c.hangUp ? " hang-up" : " deinit");
}

class HeldSocket : public ::testing::TestWithParam<HeldSocketCase> {};

TEST_P(HeldSocket, HangUpDropsTheCallerAndDeinitKeepsHim) {
  const HeldSocketCase& c = GetParam();
  SocketPair pair;
  int bbs = dup(pair.line);  // the BBS's own descriptor of the connection
  ASSERT_GE(bbs, 0);
  std::unique_ptr<Line> line = makeLineFromSetting(std::string(c.kind) + std::to_string(pair.line));
  ASSERT_NE(line->init(), 0);
  sendText(*line, "door");
  std::string seen = readThrough(pair.peer, 'r');
  EXPECT_NE(seen.find("door"), std::string::npos);
  if (c.hangUp) {
    line->setDtr(false);
    pair.line = -1;  // the line closed its own
  } else {
    line->deinit();
  }
  if (c.hangUp) {
    EXPECT_EQ(readBytes(pair.peer, 1), "") << "the caller is still connected";
    EXPECT_LT(::send(bbs, "menu", 4, MSG_NOSIGNAL), 0) << "the BBS could still reach the caller";
  } else {
    ASSERT_EQ(::send(bbs, "menu", 4, MSG_NOSIGNAL), 4);
    EXPECT_EQ(readBytes(pair.peer, 4), "menu");
    writeAll(pair.peer, "key");
    EXPECT_EQ(readBytes(bbs, 3), "key");
  }
  close(bbs);
}

INSTANTIATE_TEST_SUITE_P(SocketLines, HeldSocket,
                         ::testing::Values(HeldSocketCase{"telnet-fd:", true},
                                           HeldSocketCase{"telnet-fd:", false},
                                           HeldSocketCase{"raw-fd:", true},
                                           HeldSocketCase{"raw-fd:", false}),
                         [](const ::testing::TestParamInfo<HeldSocketCase>& testInfo) {
                           std::string name = testInfo.param.kind[0] == 't' ? "TelnetFd" : "RawFd";
                           return name + (testInfo.param.hangUp ? "HangUp" : "Deinit");
                         });

// --- the output buffer ---------------------------------------------------

TEST(LineOutput, OutputIsEmptyOnlyWhenThePeerHasReadEverything) {
  SocketPair pair;
  std::unique_ptr<Line> line = makeLineFromSetting("raw-fd:" + std::to_string(pair.line));
  ASSERT_NE(line->init(), 0);
  EXPECT_TRUE(outputEmpty(*line));
  sendText(*line, "hello");
  // The bytes sit in the socket's queue until the peer reads them.
  EXPECT_FALSE(outputEmpty(*line));
  EXPECT_EQ(readBytes(pair.peer, 5), "hello");
  EXPECT_TRUE(waitOutputEmpty(*line));
}

TEST(LineOutput, SendByteQueuesWhileTheDeviceIsFull) {
  SocketPair pair;
  pair.smallSendBuffer();
  LineOptions options;
  options.outputBuffer = 64 * 1024;
  std::unique_ptr<Line> line = makeLineFromSetting("raw-fd:" + std::to_string(pair.line), options);
  ASSERT_NE(line->init(), 0);
  const std::string text(40000, 'a');
  sendText(*line, text);  // returns although the peer has read nothing
  EXPECT_FALSE(outputEmpty(*line));
  // Everything arrives in order once the peer reads.
  std::string got;
  while (got.size() < text.size()) {
    std::string part = readWaiting(pair.peer);
    got += part;
    if (part.empty()) line->waitForData(10);
  }
  EXPECT_EQ(got, text);
  EXPECT_TRUE(waitOutputEmpty(*line));
}

TEST(LineOutput, PurgeDropsWhatIsQueued) {
  SocketPair pair;
  pair.smallSendBuffer();
  LineOptions options;
  options.outputBuffer = 64 * 1024;
  std::unique_ptr<Line> line = makeLineFromSetting("raw-fd:" + std::to_string(pair.line), options);
  ASSERT_NE(line->init(), 0);
  const std::string text(40000, 'a');
  sendText(*line, text);
  line->purgeOutput();
  sendText(*line, "Z");
  std::string got = readPumping(*line, pair.peer, 'Z');
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), 'Z');
  EXPECT_LT(got.size(), text.size() + 1);
  EXPECT_EQ(got.find_first_not_of('a'), got.size() - 1);
}

TEST(LineOutput, AStalledPeerEndsTheCarrierAfterTheDrainLimit) {
  SocketPair pair;
  pair.smallSendBuffer();
  LineOptions options;
  options.drainLimitMs = 100;
  options.outputBuffer = 1024;
  std::unique_ptr<Line> line = makeLineFromSetting("raw-fd:" + std::to_string(pair.line), options);
  ASSERT_NE(line->init(), 0);
  // The peer never reads: the buffer fills, sendByte waits, and gives up.
  for (int i = 0; i < 200000 && carrier(*line); ++i) line->sendByte('s');
  EXPECT_FALSE(carrier(*line));
  EXPECT_EQ(line->lastError(), "output stalled");
  // After that, sending never waits and the output counts as empty.
  for (int i = 0; i < 5000; ++i) line->sendByte('t');
  EXPECT_TRUE(outputEmpty(*line));
}

TEST(LineOutput, AStalledPeerEndsTheCarrierAtTheEndOfTheCallersTime) {
  SocketPair pair;
  pair.smallSendBuffer();
  LineOptions options;
  options.drainLimitMs = 10 * 60 * 1000;  // far beyond the test's patience
  options.outputBuffer = 1024;
  std::unique_ptr<Line> line = makeLineFromSetting("raw-fd:" + std::to_string(pair.line), options);
  ASSERT_NE(line->init(), 0);
  line->setCallerTimeLeft(100);
  // The peer never reads: sendByte waits for room until the caller's time
  // (and the short grace after it) is over, not for the drain limit.
  for (int i = 0; i < 200000 && carrier(*line); ++i) line->sendByte('s');
  EXPECT_FALSE(carrier(*line));
  EXPECT_EQ(line->lastError(), "output stalled");
}

TEST(LineOutput, AStalledDrainOfTheDeviceQueueEndsTheCarrier) {
  SocketPair pair;
  LineOptions options;
  options.drainLimitMs = 100;
  std::unique_ptr<Line> line = makeLineFromSetting("raw-fd:" + std::to_string(pair.line), options);
  ASSERT_NE(line->init(), 0);
  sendText(*line, "never read");
  // Only the socket's queue holds the bytes now; the peer does not read.
  EXPECT_TRUE(waitCarrierLost(*line));
  EXPECT_TRUE(outputEmpty(*line));
}

TEST(LineOutput, ReleaseGivesUpOnAStalledPeer) {
  SocketPair pair;
  pair.smallSendBuffer();
  LineOptions options;
  options.drainLimitMs = 100;
  options.outputBuffer = 64 * 1024;
  std::unique_ptr<Line> line = makeLineFromSetting("raw-fd:" + std::to_string(pair.line), options);
  ASSERT_NE(line->init(), 0);
  sendText(*line, std::string(30000, 'r'));
  line->release();  // returns: bounded by the drain limit
  EXPECT_FALSE(carrier(*line));
}

// The limits run on the clock the line is given: a stalled peer is given up
// on the millisecond, however little real time has passed.
struct StallCase {
  const char* name;
  std::int64_t callerTimeLeftMs;  // -1: no end known
  std::int64_t giveUpAtMs;        // on the clock, from the last progress at 0
};
const StallCase kStalls[] = {
    {"the drain limit", -1, 3 * 60 * 1000},
    {"the caller's end", 60 * 1000, 60 * 1000},
    // An end that comes at once still leaves the short grace.
    {"the grace after an end", 0, 2 * 1000},
};

TEST(LineOutput, AStalledPeerIsGivenUpOnTheLinesClock) {
  for (const StallCase& c : kStalls) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    pair.smallSendBuffer();
    FakeClock clock;
    LineOptions options;
    options.outputBuffer = 64 * 1024;
    options.clock = &clock;
    std::unique_ptr<Line> line =
        makeLineFromSetting("raw-fd:" + std::to_string(pair.line), options);
    ASSERT_NE(line->init(), 0);
    line->setCallerTimeLeft(c.callerTimeLeftMs);
    // More than the socket takes, less than the buffer: nothing waits.
    sendText(*line, std::string(40000, 's'));
    clock.advance(c.giveUpAtMs - 1);
    EXPECT_TRUE(carrier(*line));
    clock.advance(1);
    EXPECT_FALSE(carrier(*line));
    EXPECT_EQ(line->lastError(), "output stalled");
  }
}

// --- release and reacquire -----------------------------------------------

TEST(LineRelease, TheChildGetsTheDescriptorAndTheLineTakesItBack) {
  SocketPair pair;
  std::unique_ptr<Line> line = makeLineFromSetting("raw-fd:" + std::to_string(pair.line));
  ASSERT_NE(line->init(), 0);
  EXPECT_NE(fcntl(pair.line, F_GETFD) & FD_CLOEXEC, 0);  // ours while held
  sendText(*line, "before");
  writeAll(pair.peer, "early");
  EXPECT_EQ(receiveBytes(*line, 5), "early");

  line->release();
  EXPECT_EQ(readBytes(pair.peer, 6), "before");          // drained before the child runs
  EXPECT_EQ(fcntl(pair.line, F_GETFD) & FD_CLOEXEC, 0);  // inheritable
  EXPECT_EQ(line->fd(), pair.line);
  // The child talks to the caller; the line neither reads nor writes.
  writeAll(pair.peer, "child");
  EXPECT_FALSE(line->waitForData(0));
  EXPECT_FALSE(dataReady(*line));
  EXPECT_EQ(readBytes(pair.line, 5), "child");
  line->sendByte('x');  // ignored while released

  ASSERT_TRUE(line->reacquire());
  EXPECT_NE(fcntl(pair.line, F_GETFD) & FD_CLOEXEC, 0);
  writeAll(pair.peer, "after");
  EXPECT_EQ(receiveBytes(*line, 5), "after");
  sendText(*line, "back");
  EXPECT_EQ(readBytes(pair.peer, 4), "back");
  EXPECT_TRUE(carrier(*line));
}

TEST(LineRelease, DescriptorFlagsAreAsFoundAfterReleaseAndDeinit) {
  Pipe in, out;
  int inFlags = fcntl(in.read, F_GETFL);
  ASSERT_EQ(inFlags & O_NONBLOCK, 0);
  std::unique_ptr<Line> line = makeStreamLine(in.read, out.write, false);
  ASSERT_NE(line->init(), 0);
  EXPECT_NE(fcntl(in.read, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(out.write, F_GETFL) & O_NONBLOCK, 0);
  line->release();
  EXPECT_EQ(fcntl(in.read, F_GETFL), inFlags);
  EXPECT_EQ(fcntl(out.write, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(fcntl(in.read, F_GETFD) & FD_CLOEXEC, 0);
  ASSERT_NE(line->init(), 0);  // init after release takes the line back
  EXPECT_NE(fcntl(in.read, F_GETFL) & O_NONBLOCK, 0);
  line->deinit();
  EXPECT_EQ(fcntl(in.read, F_GETFL), inFlags);
  // Deinit puts close-on-exec back as it was found (set, by pipe2).
  EXPECT_NE(fcntl(in.read, F_GETFD) & FD_CLOEXEC, 0);
}

// SIGPIPE belongs to the program (signals.h): taking and releasing a line
// leaves the disposition as the program set it, so a release cannot undo it.
TEST(LineRelease, TheLineLeavesSigpipeAsTheProgramSetIt) {
  setUpSignals({});
  Pipe in, out;
  std::unique_ptr<Line> line = makeStreamLine(in.read, out.write, false);
  for (int round = 0; round < 2; ++round) {
    ASSERT_NE(line->init(), 0);
    line->release();
    line->deinit();
    struct sigaction now {};
    sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN) << round;
  }
}

}  // namespace
}  // namespace kivo
