// A UTF-8 caller on the raw and telnet backends over socket pairs: the
// door's CP437 bytes go out as UTF-8 and the caller's UTF-8 comes back as
// CP437, across chunks, reads, purges and a change of character set.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "platform/line_backends.h"
#include "platform/line_test_support.h"

namespace kivo {
namespace {

using namespace linetest;

constexpr char IAC = '\xFF';
constexpr char DO = '\xFD';
constexpr char WILL = '\xFB';
constexpr char BINARY = '\x00';

// The opening negotiation of a telnet line: five commands of three bytes.
constexpr std::size_t kTelnetOpening = 15;

struct Backend {
  const char* name;
  bool telnet;
};
const Backend kBackends[] = {{"raw-fd", false}, {"telnet-fd", true}};
void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }

class Utf8Line : public ::testing::TestWithParam<Backend> {
 protected:
  SocketPair pair;
  std::unique_ptr<Line> line;

  void SetUp() override {
    line = makeLineFromSetting(std::string(GetParam().name) + ":" + std::to_string(pair.line));
    ASSERT_EQ(line->init(), 5);
    if (GetParam().telnet) {
      ASSERT_EQ(readBytes(pair.peer, kTelnetOpening).size(), kTelnetOpening);
      // The caller agrees to binary both ways, so CR goes out bare.
      writeAll(pair.peer, std::string{IAC, DO, BINARY, IAC, WILL, BINARY});
      takeReceived(*line);
    }
    line->setCallerCharset(CallerCharset::Utf8);
  }

  void sendAll(const std::string& text) {
    line->sendBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }
};

INSTANTIATE_TEST_SUITE_P(Backends, Utf8Line, ::testing::ValuesIn(kBackends),
                         [](const auto& testInfo) {
                           return testInfo.param.telnet ? "Telnet" : "Raw";
                         });

TEST_P(Utf8Line, TheDoorsBytesGoOutAsUtf8AndControlsAsTheyAre) {
  sendText(*line,
           "\x1b[1;34;40m\xC9\xCD\xBB\r\n\x82\xFF"
           "Z");
  EXPECT_EQ(readThrough(pair.peer, 'Z'),
            "\x1b[1;34;40m\u2554\u2550\u2557\r\n\u00e9\u00a0Z");  // 0xFF is no IAC here
}

TEST_P(Utf8Line, ALongTextAcrossChunksByteByByteAndInBulk) {
  std::string text, expected;
  for (int i = 0; i < 10000; ++i) {
    bool high = i % 3 == 0;
    text += high ? '\xB2' : static_cast<char>('a' + i % 26);
    expected += high ? std::string("\u2593") : std::string(1, text.back());
  }
  sendAll(text);
  sendText(*line, text + "Z");
  EXPECT_EQ(readPumping(*line, pair.peer, 'Z'), expected + expected + "Z");
}

TEST_P(Utf8Line, WhatTheCallerTypesArrivesAsCp437EvenByteByByte) {
  const std::string typed = "\u00e9t\u00e9\u20ac\r";
  writeAll(pair.peer, typed);
  EXPECT_EQ(receiveBytes(*line, 4), "\x82t\x82\r");
  for (char c : typed) {
    writeAll(pair.peer, std::string(1, c));
    line->waitForData(20);
  }
  EXPECT_EQ(receiveBytes(*line, 4), "\x82t\x82\r");
  EXPECT_EQ(takeReceived(*line), "");
}

TEST_P(Utf8Line, BytesQueuedBeforeAChangeGoOutAsQueued) {
  pair.smallSendBuffer();
  line->setCallerCharset(CallerCharset::Cp437);
  // More than the socket takes at once: most of it waits in the driver.
  sendAll(std::string(20000, '\xB0'));
  line->setCallerCharset(CallerCharset::Utf8);
  sendText(*line, "\xB0Z");
  EXPECT_EQ(readPumping(*line, pair.peer, 'Z'), std::string(20000, '\xB0') + "\u2591Z");
  line->setCallerCharset(CallerCharset::Cp437);
  sendText(*line, "\xB0Y");
  EXPECT_EQ(readPumping(*line, pair.peer, 'Y'), "\xB0Y");
}

TEST_P(Utf8Line, PurgeNeverCutsACharacter) {
  pair.smallSendBuffer();
  const std::string box = "\u2554";  // three bytes
  // Wherever the kernel stops taking bytes, the purge keeps whole
  // characters; the prefixes move the stop across the three bytes.
  for (int prefix = 0; prefix < 3; ++prefix) {
    SCOPED_TRACE(prefix);
    sendAll(std::string(static_cast<std::size_t>(prefix), 'p') + std::string(20000, '\xC9'));
    line->purgeOutput();
    sendText(*line, "Z");
    std::string got = readPumping(*line, pair.peer, 'Z');
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(got.back(), 'Z');
    std::size_t start = got.find_first_not_of('p');
    std::string boxes = got.substr(start, got.size() - 1 - start);
    ASSERT_EQ(boxes.size() % box.size(), 0u) << "a character cut";
    for (std::size_t i = 0; i < boxes.size(); i += box.size())
      ASSERT_EQ(boxes.substr(i, box.size()), box) << i;
    EXPECT_TRUE(waitOutputEmpty(*line));
  }
}

TEST_P(Utf8Line, ACharacterBegunBeforeAReleaseIsDropped) {
  writeAll(pair.peer, "\xC3");
  EXPECT_EQ(takeReceived(*line), "");
  line->release();
  ASSERT_TRUE(line->reacquire());
  writeAll(pair.peer, "\xA9x");
  EXPECT_EQ(receiveBytes(*line, 1), "x");
}

TEST(Cp437Line, BytesGoBothWaysAsTheyAreByDefault) {
  SocketPair pair;
  std::unique_ptr<Line> line = makeLineFromSetting("raw-fd:" + std::to_string(pair.line));
  ASSERT_EQ(line->init(), 5);
  sendText(*line, "\xC9\xCD\xBBZ");
  EXPECT_EQ(readThrough(pair.peer, 'Z'), "\xC9\xCD\xBBZ");
  writeAll(pair.peer, "\xC3\xA9");
  EXPECT_EQ(receiveBytes(*line, 2), "\xC3\xA9");
}

}  // namespace
}  // namespace kivo
