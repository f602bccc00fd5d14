// The telnet backends over socket pairs (and one real TCP connection):
// negotiation, IAC both ways and split across reads, CR folding, purge,
// DTR off, carrier loss.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>
#include <thread>

#include "platform/line_backends.h"
#include "platform/line_test_support.h"

namespace kivo {
namespace {

using namespace linetest;

constexpr char IAC = '\xFF';
constexpr char WILL = '\xFB';
constexpr char WONT = '\xFC';
constexpr char DO = '\xFD';
constexpr char DONT = '\xFE';
constexpr char SB = '\xFA';
constexpr char SE = '\xF0';
constexpr char NOP = '\xF1';
constexpr char BINARY = '\x00';
constexpr char ECHO = '\x01';
constexpr char SGA = '\x03';

std::string cmd(char verb, char option) { return std::string{IAC, verb, option}; }

const std::string kOpening =
    cmd(WILL, ECHO) + cmd(WILL, SGA) + cmd(DO, SGA) + cmd(WILL, BINARY) + cmd(DO, BINARY);

struct TelnetFixture : ::testing::Test {
  SocketPair pair;
  std::unique_ptr<Line> line;

  void SetUp() override {
    line = makeLineFromSetting("telnet-fd:" + std::to_string(pair.line));
    ASSERT_EQ(line->init(), 5);
    ASSERT_EQ(readBytes(pair.peer, kOpening.size()), kOpening);
  }

  // The caller agrees to what the line offered, as a usual client does.
  void agree() {
    writeAll(pair.peer,
             cmd(DO, ECHO) + cmd(DO, SGA) + cmd(WILL, SGA) + cmd(DO, BINARY) + cmd(WILL, BINARY));
    takeReceived(*line);
  }

  // What the line answers to `bytes`: the caller sends them and a data byte,
  // the line reads up to that byte and then sends a marker.
  std::string answerTo(const std::string& bytes) {
    writeAll(pair.peer, bytes + "x");
    EXPECT_EQ(receiveBytes(*line, 1), "x");
    sendText(*line, "M");
    std::string got = readThrough(pair.peer, 'M');
    EXPECT_FALSE(got.empty());
    return got.empty() ? got : got.substr(0, got.size() - 1);
  }
};

TEST_F(TelnetFixture, OffersEchoSgaAndBinaryAndRefusesTheRest) {
  struct Case {
    const char* name;
    std::string request;
    std::string answer;
  };
  const Case kCases[] = {
      // Agreement to what was offered needs no answer.
      {"DO ECHO", cmd(DO, ECHO), ""},
      {"DO SGA", cmd(DO, SGA), ""},
      {"WILL SGA", cmd(WILL, SGA), ""},
      {"DO BINARY", cmd(DO, BINARY), ""},
      {"WILL BINARY", cmd(WILL, BINARY), ""},
      // The caller may not echo.
      {"WILL ECHO", cmd(WILL, ECHO), cmd(DONT, ECHO)},
      // Everything else is refused.
      {"DO TTYPE", cmd(DO, '\x18'), cmd(WONT, '\x18')},
      {"WILL TTYPE", cmd(WILL, '\x18'), cmd(DONT, '\x18')},
      {"WILL NAWS", cmd(WILL, '\x1F'), cmd(DONT, '\x1F')},
      {"DO LINEMODE", cmd(DO, '\x22'), cmd(WONT, '\x22')},
      {"DO NAWS and WILL LINEMODE", cmd(DO, '\x1F') + cmd(WILL, '\x22'),
       cmd(WONT, '\x1F') + cmd(DONT, '\x22')},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answerTo(c.request), c.answer);
  }
}

TEST_F(TelnetFixture, IacIsDoubledOnTheWayOut) {
  agree();
  sendText(*line, std::string("a\xFF"
                              "b\xFF\xFF",
                              5));
  EXPECT_EQ(readBytes(pair.peer, 8), std::string("a\xFF\xFF"
                                                 "b\xFF\xFF\xFF\xFF",
                                                 8));
}

TEST_F(TelnetFixture, SendBytesGoesOutAsSendByteWould) {
  agree();
  // Long enough to cross the driver's chunks, with IACs on the way.
  std::string text;
  for (int i = 0; i < 10000; ++i) text += static_cast<char>(i % 7 == 0 ? IAC : 'a' + i % 26);
  std::string expected;
  for (char c : text) expected += c == IAC ? std::string(2, IAC) : std::string(1, c);
  for (std::size_t piece : {std::size_t{1}, std::size_t{80}, std::size_t{5000}, text.size()}) {
    SCOPED_TRACE(piece);
    for (std::size_t off = 0; off < text.size(); off += piece) {
      std::size_t n = std::min(piece, text.size() - off);
      line->sendBytes(reinterpret_cast<const std::uint8_t*>(text.data() + off), n);
    }
    sendText(*line, "Z");
    EXPECT_EQ(readPumping(*line, pair.peer, 'Z'), expected + "Z");
  }
}

TEST_F(TelnetFixture, CrGoesOutBareInBinaryModeAndAsCrNulBefore) {
  sendText(*line, "\n\rA");
  EXPECT_EQ(readBytes(pair.peer, 4), std::string("\n\r\0A", 4));
  agree();
  sendText(*line, "\n\rA");
  EXPECT_EQ(readBytes(pair.peer, 3), "\n\rA");
}

// Input cases: what the caller sends, what the door receives.
struct InputCase {
  const char* name;
  std::string wire;
  std::string data;
};

const InputCase kInput[] = {
    {"plain", "hello", "hello"},
    {"doubled IAC",
     std::string("A\xFF\xFF"
                 "B",
                 4),
     "A\xFF"
     "B"},
    {"only IACs", std::string(6, IAC), std::string(3, IAC)},
    {"CR LF", "A\r\nB", "A\rB"},
    {"CR NUL", std::string("A\r\0B", 4), "A\rB"},
    {"CR CR LF", "\r\r\n", "\r\r"},
    {"CR and a letter", "\rX", "\rX"},
    {"lone LF", "\n", "\n"},
    {"lone NUL", std::string("\0", 1), std::string("\0", 1)},
    {"LF CR", "\n\r", "\n\r"},
    {"command inside data", "C" + cmd(DO, SGA) + "D", "CD"},
    {"NOP", std::string{'E', IAC, NOP, 'F'}, "EF"},
    {"sub-negotiation",
     "G" + std::string{IAC, SB, '\x18', '\x00'} + "xterm" + std::string{IAC, SE} + "H", "GH"},
    {"IAC after CR", std::string("\r\xFF\xFF", 3), "\r\xFF"},
};

TEST_F(TelnetFixture, InputIsDecodedWholeByteByByteAndSplitAnywhere) {
  agree();
  // A case that ends in CR would fold the next case's LF: a '.' between
  // runs ends it, as the caller's next key would.
  auto separate = [&] {
    writeAll(pair.peer, ".");
    EXPECT_EQ(takeReceived(*line), ".");
  };
  for (const InputCase& c : kInput) {
    SCOPED_TRACE(c.name);
    // Whole.
    writeAll(pair.peer, c.wire);
    EXPECT_EQ(takeReceived(*line), c.data) << "whole";
    separate();
    // One byte per read.
    std::string got;
    for (char b : c.wire) {
      writeAll(pair.peer, std::string(1, b));
      got += takeReceived(*line);
    }
    EXPECT_EQ(got, c.data) << "byte by byte";
    separate();
    // In two reads, split at every offset.
    for (std::size_t cut = 1; cut < c.wire.size(); ++cut) {
      writeAll(pair.peer, c.wire.substr(0, cut));
      std::string part = takeReceived(*line);
      writeAll(pair.peer, c.wire.substr(cut));
      part += takeReceived(*line);
      EXPECT_EQ(part, c.data) << "split at " << cut;
      separate();
    }
    readWaiting(pair.peer);  // answers to commands in the case
  }
}

// No byte of a sub-negotiation reaches the door as a key, however long it is
// and wherever the caller's writes cut it ("6" is a hot key of the menu).
TEST_F(TelnetFixture, ALongSubNegotiationNeverBecomesKeys) {
  agree();
  for (std::size_t length : {std::size_t{1024}, std::size_t{20 * 1024}, std::size_t{100 * 1024}}) {
    const std::string wire =
        "G" + std::string{IAC, SB, '\x18'} + std::string(length, '6') + std::string{IAC, SE} + "H";
    for (std::size_t chunk : {std::size_t{1000}, std::size_t{4096}, std::size_t{16384},
                              std::size_t{65536}, wire.size()}) {
      SCOPED_TRACE(std::to_string(length) + " bytes in writes of " + std::to_string(chunk));
      std::string got;
      for (std::size_t off = 0; off < wire.size(); off += chunk) {
        writeAll(pair.peer, std::string_view(wire).substr(off, chunk));
        got += takeReceived(*line);
      }
      while (got.find('H') == std::string::npos) {
        std::string part = receiveBytes(*line, 1);
        if (part.empty()) break;
        got += part;
      }
      EXPECT_EQ(got, "GH");
      EXPECT_EQ(readWaiting(pair.peer), "");  // and nothing is answered
    }
  }
}

TEST_F(TelnetFixture, PurgeNeverCutsAnEscapedIac) {
  agree();
  pair.smallSendBuffer();
  // The kernel takes some part of a chunk of doubled IACs; wherever it stops,
  // the purge may not leave half an IAC IAC on the wire. The prefixes move
  // the stop across both halves.
  for (int prefix = 0; prefix < 4; ++prefix) {
    SCOPED_TRACE(prefix);
    sendText(*line, std::string(prefix, 'p') + std::string(20000, IAC));
    line->purgeOutput();
    sendText(*line, "Z");
    std::string got;
    while (got.empty() || got.back() != 'Z') {
      std::string part = readWaiting(pair.peer);
      if (part.empty() && !line->waitForData(10) && !carrier(*line)) break;
      got += part;
    }
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(got.back(), 'Z');
    std::size_t start = got.find_first_not_of('p');
    std::size_t iacs = got.size() - 1 - start;
    EXPECT_EQ(iacs % 2, 0u) << "an IAC without its partner";
    EXPECT_EQ(got.find_first_not_of(IAC, start), got.size() - 1);
    EXPECT_TRUE(waitOutputEmpty(*line));
  }
}

TEST_F(TelnetFixture, DtrOffClosesTheSocket) {
  int fd = pair.line;
  pair.line = -1;  // the line closes it
  EXPECT_EQ(line->fd(), fd);
  line->setDtr(false);
  EXPECT_EQ(line->fd(), -1);
  EXPECT_FALSE(carrier(*line));
  EXPECT_EQ(readBytes(pair.peer, 1), "");  // end of file
  line->setDtr(true);                      // nothing to raise any more
  line->sendByte('x');
  EXPECT_FALSE(carrier(*line));
}

TEST_F(TelnetFixture, CarrierIsTheConnection) {
  EXPECT_TRUE(carrier(*line));
  pair.closePeer();
  EXPECT_TRUE(waitCarrierLost(*line));
}

TEST_F(TelnetFixture, WaitForDataWakesForTheOtherDescriptor) {
  Pipe keys;
  writeAll(keys.write, "k");
  EXPECT_FALSE(line->waitForDataOrFd(kPatienceMs, keys.read));  // returns at once
  writeAll(pair.peer, "d");
  EXPECT_TRUE(line->waitForDataOrFd(kPatienceMs, -1));
  EXPECT_EQ(takeReceived(*line), "d");
}

TEST_F(TelnetFixture, ReleaseLeavesTheSocketToTheChild) {
  line->release();
  writeAll(pair.peer, std::string("raw\xFF", 4));
  EXPECT_FALSE(dataReady(*line));
  EXPECT_EQ(readBytes(pair.line, 4), std::string("raw\xFF", 4));  // as the child reads it
  ASSERT_TRUE(line->reacquire());
  writeAll(pair.peer, "ok");
  EXPECT_EQ(receiveBytes(*line, 2), "ok");
}

TEST(TelnetListen, AcceptsOneConnectionAndSpeaksTelnet) {
  // A free port: bind to 0, note the port, let it go again.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  close(probe);

  std::unique_ptr<Line> line = makeLineFromSetting("tcp-listen:127.0.0.1:" + std::to_string(port));
  int revision = 0;
  std::thread opener([&] { revision = line->init(); });
  int client = -1;
  for (int attempt = 0; attempt < 300 && client < 0; ++attempt) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      client = s;
    } else {
      close(s);
      usleep(10000);
    }
  }
  opener.join();
  ASSERT_GE(client, 0);
  ASSERT_EQ(revision, 5);
  EXPECT_EQ(readBytes(client, kOpening.size()), kOpening);
  writeAll(client, std::string("hi\r\0", 4));
  EXPECT_EQ(receiveBytes(*line, 3), "hi\r");
  close(client);
  EXPECT_TRUE(waitCarrierLost(*line));
}

TEST(TelnetListen, AnAddressThatCannotBeUsedHasNoDriver) {
  // A documentation address (TEST-NET-1): never one of this host's.
  std::unique_ptr<Line> line = makeLineFromSetting("tcp-listen:192.0.2.1:2323");
  EXPECT_EQ(line->init(), 0);
  EXPECT_NE(line->lastError().find("tcp-listen"), std::string::npos);
}

}  // namespace
}  // namespace kivo
