// The stream codecs: ZMODEM bytes through the telnet layer and as they are.
#include "platform/telnet_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::initializer_list<int> list) {
  Bytes b;
  for (int v : list) b.push_back(static_cast<std::uint8_t>(v));
  return b;
}

constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240,
              NOP = 241, BINARY = 0, SGA = 3, TTYPE = 24;

// Decodes `wire` in pieces cut at `cut` (0: whole), returning data and answers.
void decodeCut(TelnetCodec& codec, const Bytes& wire, std::size_t cut, Bytes& data,
               Bytes& answers) {
  if (cut == 0 || cut >= wire.size()) {
    codec.decode(wire.data(), wire.size(), data, answers);
    return;
  }
  codec.decode(wire.data(), cut, data, answers);
  codec.decode(wire.data() + cut, wire.size() - cut, data, answers);
}

TEST(TelnetCodec, StartAsksForBinaryBothWays) {
  TelnetCodec codec;
  Bytes wire;
  codec.start(wire);
  EXPECT_EQ(wire, bytes({IAC, WILL, BINARY, IAC, DO, BINARY}));
}

TEST(TelnetCodec, EveryByteValueGoesOutWithIacDoubled) {
  TelnetCodec codec;
  Bytes all;
  for (int v = 0; v < 256; ++v) all.push_back(static_cast<std::uint8_t>(v));
  Bytes wire;
  codec.encode(all.data(), all.size(), wire);
  Bytes expected = all;
  expected.push_back(IAC);  // 0xFF, the last byte, doubled
  EXPECT_EQ(wire, expected);
}

TEST(TelnetCodec, ARunOfIacBytesRoundTripsAtEverySplit) {
  Bytes data(40, 0xFF);
  // Appended one by one: GCC 12 at -O2 warns falsely (array-bounds) on an
  // initializer-list insert here.
  for (int b : {13, 0, 13, 10, 0x18, int{'B'}}) data.push_back(static_cast<std::uint8_t>(b));
  TelnetCodec out;
  Bytes wire;
  out.encode(data.data(), data.size(), wire);
  ASSERT_EQ(wire.size(), data.size() + 40);
  for (std::size_t cut = 0; cut < wire.size(); ++cut) {
    TelnetCodec in;
    Bytes got, answers;
    decodeCut(in, wire, cut, got, answers);
    EXPECT_EQ(got, data) << "cut at " << cut;
    EXPECT_TRUE(answers.empty()) << "cut at " << cut;
  }
}

struct DecodeCase {
  const char* name;
  Bytes wire;
  Bytes data;
  Bytes answers;
};

class TelnetDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(TelnetDecode, DataAndAnswersAtEverySplit) {
  const DecodeCase& c = GetParam();
  for (std::size_t cut = 0; cut < c.wire.size(); ++cut) {
    TelnetCodec codec;
    Bytes data, answers;
    decodeCut(codec, c.wire, cut, data, answers);
    EXPECT_EQ(data, c.data) << c.name << ", cut at " << cut;
    EXPECT_EQ(answers, c.answers) << c.name << ", cut at " << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TelnetDecode,
    ::testing::Values(
        DecodeCase{
            "doubled IAC is one 0xFF", bytes({'A', IAC, IAC, 'B'}), bytes({'A', 0xFF, 'B'}), {}},
        DecodeCase{"CR LF and CR NUL stay data in binary mode",
                   bytes({'\r', '\n', '\r', 0}),
                   bytes({'\r', '\n', '\r', 0}),
                   {}},
        DecodeCase{"a command is taken out", bytes({'*', IAC, NOP, '*'}), bytes({'*', '*'}), {}},
        DecodeCase{"a sub-negotiation is taken out",
                   bytes({'x', IAC, SB, TTYPE, 0, 'V', 'T', IAC, SE, 'y'}),
                   bytes({'x', 'y'}),
                   {}},
        DecodeCase{"an unknown option asked for is refused", bytes({IAC, DO, TTYPE, 'z'}),
                   bytes({'z'}), bytes({IAC, WONT, TTYPE})},
        DecodeCase{"an unknown option offered is refused",
                   bytes({IAC, WILL, TTYPE}),
                   {},
                   bytes({IAC, DONT, TTYPE})},
        DecodeCase{"suppress-go-ahead asked for is agreed",
                   bytes({IAC, DO, SGA}),
                   {},
                   bytes({IAC, WILL, SGA})}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) {
      std::string n;
      for (const char* p = info.param.name; *p; ++p) n += std::isalnum(*p) ? *p : '_';
      return n;
    });

TEST(TelnetCodec, ACallerAlreadyInBinaryModeIsNotAnsweredAgain) {
  TelnetCodec codec;
  Bytes wire;
  codec.start(wire);
  // The caller agrees to what we asked: no further answer, binary both ways.
  Bytes data, answers;
  Bytes reply = bytes({IAC, DO, BINARY, IAC, WILL, BINARY});
  codec.decode(reply.data(), reply.size(), data, answers);
  EXPECT_TRUE(answers.empty());
  EXPECT_TRUE(codec.binaryOut());
  EXPECT_TRUE(codec.binaryIn());
}

TEST(TelnetCodec, ACallerRefusingBinaryGetsTheNvtCarriageReturnRule) {
  TelnetCodec codec;
  Bytes wire;
  codec.start(wire);
  Bytes data, answers;
  Bytes refusal = bytes({IAC, DONT, BINARY, IAC, WONT, BINARY});
  codec.decode(refusal.data(), refusal.size(), data, answers);
  EXPECT_FALSE(codec.binaryOut());
  EXPECT_FALSE(codec.binaryIn());

  Bytes out = bytes({'a', '\r', 'b', 0xFF, '\r'});
  Bytes sent;
  codec.encode(out.data(), out.size(), sent);
  EXPECT_EQ(sent, bytes({'a', '\r', 0, 'b', IAC, IAC, '\r', 0}));

  Bytes in = bytes({'\r', 0, 'x', '\r', '\n', 0});
  Bytes got;
  answers.clear();
  codec.decode(in.data(), 3, got, answers);  // the CR's NUL may come in the next read
  codec.decode(in.data() + 3, in.size() - 3, got, answers);
  EXPECT_EQ(got, bytes({'\r', 'x', '\r', '\n', 0}));
}

TEST(RawCodec, PassesEveryByteBothWays) {
  auto codec = makeRawCodec();
  Bytes all;
  for (int v = 0; v < 256; ++v) all.push_back(static_cast<std::uint8_t>(v));
  Bytes wire, data, answers;
  codec->start(wire);
  EXPECT_TRUE(wire.empty());
  codec->encode(all.data(), all.size(), wire);
  codec->decode(all.data(), all.size(), data, answers);
  EXPECT_EQ(wire, all);
  EXPECT_EQ(data, all);
  EXPECT_TRUE(answers.empty());
}

}  // namespace
}  // namespace kivo
