// The stream codecs: the telnet layer in its two roles (the door's line and
// the transfer relay), and bytes as they are. Every decode case is fed whole,
// byte by byte and split at every offset.
#include "platform/telnet_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace kivo {

void PrintTo(TelnetRole role, std::ostream* os) {
  *os << (role == TelnetRole::DoorLine ? "door's line" : "transfer");
}

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::initializer_list<int> list) {
  Bytes b;
  for (int v : list) b.push_back(static_cast<std::uint8_t>(v));
  return b;
}

constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240,
              NOP = 241, BINARY = 0, ECHO = 1, SGA = 3, TTYPE = 24;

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

// Decodes `wire` in pieces of `chunk` bytes.
void decodeChunks(TelnetCodec& codec, const Bytes& wire, std::size_t chunk, Bytes& data,
                  Bytes& answers) {
  for (std::size_t off = 0; off < wire.size(); off += chunk)
    codec.decode(wire.data() + off, std::min(chunk, wire.size() - off), data, answers);
}

// What a fresh codec of `role` makes of `wire` fed whole, byte by byte and
// split in two at every offset; the first way that differs from the whole
// is reported.
struct Decoded {
  Bytes data, answers;
};
Decoded decodeEveryWay(TelnetRole role, const Bytes& wire) {
  Decoded whole;
  {
    TelnetCodec codec(role);
    codec.decode(wire.data(), wire.size(), whole.data, whole.answers);
  }
  auto same = [&](const char* how, std::size_t at, const Decoded& d) {
    EXPECT_EQ(d.data, whole.data) << how << " " << at;
    EXPECT_EQ(d.answers, whole.answers) << how << " " << at;
    return d.data == whole.data && d.answers == whole.answers;
  };
  {
    TelnetCodec codec(role);
    Decoded d;
    decodeChunks(codec, wire, 1, d.data, d.answers);
    same("byte by byte", 1, d);
  }
  for (std::size_t cut = 1; cut < wire.size(); ++cut) {
    TelnetCodec codec(role);
    Decoded d;
    decodeCut(codec, wire, cut, d.data, d.answers);
    if (!same("split at", cut, d)) break;
  }
  return whole;
}

TEST(TelnetCodec, StartAsksForBinaryBothWays) {
  TelnetCodec codec(TelnetRole::Transfer);
  Bytes wire;
  codec.start(wire);
  EXPECT_EQ(wire, bytes({IAC, WILL, BINARY, IAC, DO, BINARY}));
}

TEST(TelnetCodec, EveryByteValueGoesOutWithIacDoubled) {
  TelnetCodec codec(TelnetRole::Transfer);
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
  TelnetCodec out(TelnetRole::Transfer);
  Bytes wire;
  out.encode(data.data(), data.size(), wire);
  ASSERT_EQ(wire.size(), data.size() + 40);
  for (std::size_t cut = 0; cut < wire.size(); ++cut) {
    TelnetCodec in(TelnetRole::Transfer);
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

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class TelnetDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(TelnetDecode, DataAndAnswersFedEveryWay) {
  const DecodeCase& c = GetParam();
  Decoded d = decodeEveryWay(TelnetRole::Transfer, c.wire);
  EXPECT_EQ(d.data, c.data);
  EXPECT_EQ(d.answers, c.answers);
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
    [](const ::testing::TestParamInfo<DecodeCase>& testInfo) {
      std::string n;
      for (const char* p = testInfo.param.name; *p; ++p) n += std::isalnum(*p) ? *p : '_';
      return n;
    });

TEST(TelnetCodec, ACallerAlreadyInBinaryModeIsNotAnsweredAgain) {
  TelnetCodec codec(TelnetRole::Transfer);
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
  TelnetCodec codec(TelnetRole::Transfer);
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

// ---------------------------------------------------------------------------
// The door's line

TEST(TelnetCodecDoorLine, StartOffersEchoAndSgaAndAsksForBinary) {
  TelnetCodec codec(TelnetRole::DoorLine);
  Bytes wire;
  codec.start(wire);
  EXPECT_EQ(wire, bytes({IAC, WILL, ECHO, IAC, WILL, SGA, IAC, DO, SGA, IAC, WILL, BINARY, IAC, DO,
                         BINARY}));
  EXPECT_FALSE(codec.binaryOut());
}

TEST(TelnetCodecDoorLine, InputTable) {
  const DecodeCase cases[] = {
      {"CR LF is one CR", bytes({'A', '\r', '\n', 'B'}), bytes({'A', '\r', 'B'}), {}},
      {"CR NUL is one CR", bytes({'A', '\r', 0, 'B'}), bytes({'A', '\r', 'B'}), {}},
      {"CR CR LF", bytes({'\r', '\r', '\n'}), bytes({'\r', '\r'}), {}},
      {"lone LF and NUL stay", bytes({'\n', 0}), bytes({'\n', 0}), {}},
      {"IAC after CR", bytes({'\r', IAC, IAC}), bytes({'\r', 0xFF}), {}},
      {"echo offered by the caller is refused",
       bytes({IAC, WILL, ECHO}),
       {},
       bytes({IAC, DONT, ECHO})},
      {"a sub-negotiation is taken out",
       bytes({'G', IAC, SB, TTYPE, 0, 'x', IAC, SE, 'H'}),
       bytes({'G', 'H'}),
       {}},
      {"IAC and a command inside a sub-negotiation ends it",
       bytes({'G', IAC, SB, TTYPE, 'x', IAC, NOP, 'H'}),
       bytes({'G', 'H'}),
       {}},
      {"an escaped IAC inside a sub-negotiation",
       bytes({IAC, SB, TTYPE, IAC, IAC, IAC, SE, 'H'}),
       bytes({'H'}),
       {}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = decodeEveryWay(TelnetRole::DoorLine, c.wire);
    EXPECT_EQ(d.data, c.data);
    EXPECT_EQ(d.answers, c.answers);
  }
}

TEST(TelnetCodecDoorLine, CrGoesOutAsCrNulUntilTheCallerAgreesToBinary) {
  TelnetCodec codec(TelnetRole::DoorLine);
  Bytes out = bytes({'a', '\r', 'b'});
  Bytes sent, data, answers;
  codec.encode(out.data(), out.size(), sent);
  EXPECT_EQ(sent, bytes({'a', '\r', 0, 'b'}));
  Bytes agree = bytes({IAC, DO, BINARY});
  codec.decode(agree.data(), agree.size(), data, answers);
  EXPECT_TRUE(codec.binaryOut());
  sent.clear();
  codec.encode(out.data(), out.size(), sent);
  EXPECT_EQ(sent, out);
  Bytes refuse = bytes({IAC, DONT, BINARY});
  codec.decode(refuse.data(), refuse.size(), data, answers);
  EXPECT_FALSE(codec.binaryOut());
}

TEST(TelnetCodecDoorLine, UnitEndNeverCutsAUnit) {
  TelnetCodec codec(TelnetRole::DoorLine);
  // Not binary: CR NUL is a unit too.
  const Bytes wire =
      bytes({'a', IAC, IAC, IAC, WILL, ECHO, '\r', 0, IAC, SB, TTYPE, 1, IAC, SE, IAC, NOP, 'z'});
  // The end for each position: a unit's start stays, a place inside a unit
  // moves to its end.
  const std::size_t ends[] = {0, 1, 3, 3, 6, 6, 6, 8, 8, 14, 14, 14, 14, 14, 14, 16, 16, 17};
  ASSERT_EQ(std::size(ends), wire.size() + 1);
  for (std::size_t pos = 0; pos <= wire.size(); ++pos)
    EXPECT_EQ(codec.unitEnd(wire, pos), ends[pos]) << "pos " << pos;
}

// ---------------------------------------------------------------------------
// Sub-negotiations of any length: none of their bytes is ever data, however
// the reads cut them. libtelnet alone gives up at 16 KB and takes the rest
// as data.

Bytes longSubnegotiation(std::size_t length, bool withIacs) {
  Bytes wire = bytes({'a', IAC, SB, TTYPE});
  for (std::size_t i = 0; i < length; ++i) {
    if (withIacs && i % 97 == 0) {
      wire.push_back(IAC);
      wire.push_back(IAC);
    } else {
      wire.push_back('6');
    }
  }
  for (int b : {IAC, SE, int{'b'}}) wire.push_back(static_cast<std::uint8_t>(b));
  return wire;
}

struct SubnegotiationCase {
  std::size_t length;
  bool withIacs;
};

void PrintTo(const SubnegotiationCase& c, std::ostream* os) {
  *os << c.length << " bytes" << (c.withIacs ? " with escaped IACs" : "");
}

class LongSubnegotiation
    : public ::testing::TestWithParam<std::tuple<TelnetRole, SubnegotiationCase>> {};

TEST_P(LongSubnegotiation, NoByteOfItIsDataAtAnyChunkBoundary) {
  const auto [role, c] = GetParam();
  const Bytes wire = longSubnegotiation(c.length, c.withIacs);
  const Bytes expected = bytes({'a', 'b'});
  // Chunks of every size that matters: single bytes, small reads, the sizes
  // around the line's reads and libtelnet's buffer, the whole.
  for (std::size_t chunk :
       {std::size_t{1}, std::size_t{7}, std::size_t{512}, std::size_t{4095}, std::size_t{4096},
        std::size_t{4097}, std::size_t{16384}, std::size_t{65536}, wire.size()}) {
    TelnetCodec codec(role);
    Bytes data, answers;
    decodeChunks(codec, wire, chunk, data, answers);
    EXPECT_EQ(data, expected) << "chunks of " << chunk;
    EXPECT_TRUE(answers.empty()) << "chunks of " << chunk;
  }
  // Two reads, cut at every offset near the places where the state changes:
  // the start, where libtelnet's buffer would grow (512, 2048, 8192) and end
  // (16384), and the IAC SE.
  const std::size_t marks[] = {4, 4 + 512, 4 + 2048, 4 + 8192, 4 + 16384, wire.size() - 3};
  for (std::size_t mark : marks) {
    for (std::size_t cut = mark > 6 ? mark - 6 : 1; cut < std::min(mark + 6, wire.size()); ++cut) {
      TelnetCodec codec(role);
      Bytes data, answers;
      decodeCut(codec, wire, cut, data, answers);
      EXPECT_EQ(data, expected) << "cut at " << cut;
    }
  }
  // Data after it is decoded as usual again: a command is answered.
  TelnetCodec codec(role);
  Bytes data, answers;
  Bytes after = wire;
  for (int b : {IAC, DO, TTYPE, int{'c'}}) after.push_back(static_cast<std::uint8_t>(b));
  decodeChunks(codec, after, 4096, data, answers);
  EXPECT_EQ(data, bytes({'a', 'b', 'c'}));
  EXPECT_EQ(answers, bytes({IAC, WONT, TTYPE}));
}

// Every offset of a 1 KB one, whole and byte by byte.
TEST(TelnetCodecSubnegotiation, OneKilobyteAtEveryOffset) {
  for (TelnetRole role : {TelnetRole::DoorLine, TelnetRole::Transfer}) {
    Decoded d = decodeEveryWay(role, longSubnegotiation(1024, true));
    EXPECT_EQ(d.data, bytes({'a', 'b'}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, LongSubnegotiation,
    ::testing::Combine(::testing::Values(TelnetRole::DoorLine, TelnetRole::Transfer),
                       ::testing::Values(SubnegotiationCase{1024, false},
                                         SubnegotiationCase{20 * 1024, false},
                                         SubnegotiationCase{20 * 1024, true},
                                         SubnegotiationCase{100 * 1024, false},
                                         SubnegotiationCase{100 * 1024, true})));

// A refusal of binary takes effect where it stands in the stream: the CR NUL
// before it is still binary data, the one after it is one CR, however the
// reads cut the stream.
TEST(TelnetCodec, ARefusalOfBinaryCountsFromItsPlaceInTheStream) {
  const Bytes wire = bytes({'\r', 0, IAC, WONT, BINARY, '\r', 0, 'x'});
  Decoded d = decodeEveryWay(TelnetRole::Transfer, wire);
  EXPECT_EQ(d.data, bytes({'\r', 0, '\r', 'x'}));
  EXPECT_TRUE(d.answers.empty());  // nothing was asked, nothing to answer
}

// A caller's "start of compressed data" (MCCP2, option 86) asks for nothing
// we agreed to: what follows is still plain data, not a zlib stream.
TEST(TelnetCodec, ACompressionStartFromTheCallerChangesNothing) {
  for (TelnetRole role : {TelnetRole::DoorLine, TelnetRole::Transfer}) {
    Decoded d =
        decodeEveryWay(role, bytes({IAC, SB, 86, IAC, SE, 'h', 'i', IAC, SB, 86, IAC, 'x', 'y'}));
    EXPECT_EQ(d.data, bytes({'h', 'i', 'y'}));
  }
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
