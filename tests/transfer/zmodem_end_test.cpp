// The end of a ZMODEM session in the bytes: rz's ZFIN among its other
// headers, and the caller's five CAN, fed whole, byte by byte and split.
#include "transfer/zmodem_end.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo {
namespace {

const std::uint8_t* bytes(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

// Whether the watch finds a ZFIN in s however it is cut.
bool endFound(const std::string& s) {
  EndFrameWatch whole;
  whole.feed(bytes(s), s.size(), 7);
  for (std::size_t cut = 0; cut <= s.size(); ++cut) {
    EndFrameWatch split;
    split.feed(bytes(s), cut, 7);
    split.feed(bytes(s) + cut, s.size() - cut, 7);
    EXPECT_EQ(split.seen(), whole.seen()) << "cut at " << cut;
  }
  EndFrameWatch single;
  for (std::size_t i = 0; i < s.size(); ++i) single.feed(bytes(s) + i, 1, 7);
  EXPECT_EQ(single.seen(), whole.seen()) << "byte by byte";
  if (whole.seen()) {
    EXPECT_EQ(whole.seenAtMs(), 7);
  }
  return whole.seen();
}

TEST(EndFrameWatch, FindsZfinAndNoOtherHeader) {
  const std::string zdle = "\x18";
  // rz's hex headers: ZRINIT, ZRPOS, ZACK, ZSKIP, ZFERR, then its ZFIN.
  EXPECT_FALSE(endFound("**" + zdle + "B0100000023be50\r\n\x11"));
  EXPECT_FALSE(endFound("**" + zdle + "B0900000000a87c\r\n\x11"));
  EXPECT_FALSE(endFound("**" + zdle + "B0300000000b0d5\r\n"));
  EXPECT_FALSE(endFound("**" + zdle + "B05000000003ad8\r\n"));
  EXPECT_FALSE(endFound("**" + zdle + "B0c00000000f21f\r\n"));
  EXPECT_TRUE(endFound("**" + zdle + "B0800000000022d\r\n"));
  EXPECT_TRUE(endFound("rz waiting\r\n**" + zdle + "B0800000000022d\r\n"));
  // Binary forms (CRC-16 and CRC-32) of a sender's ZFIN.
  EXPECT_TRUE(endFound("*" + zdle + "A\x08" + std::string(4, '\0') + "xy"));
  EXPECT_TRUE(endFound("*" + zdle + "C\x08" + std::string(4, '\0') + "wxyz"));
  EXPECT_FALSE(endFound("*" + zdle + "A\x01" + std::string(4, '\0')));
  // Near misses.
  EXPECT_FALSE(endFound("*B08"));
  EXPECT_FALSE(endFound(zdle + "B08"));
  EXPECT_FALSE(endFound("**" + zdle + "b08"));
}

TEST(CancelWatch, FiveCanInARowAndNotFour) {
  struct Case {
    std::string in;
    bool seen;
  };
  const Case cases[] = {
      {std::string(5, '\x18'), true},
      {std::string(4, '\x18'), false},
      {std::string(4, '\x18') + "x" + std::string(4, '\x18'), false},
      {"**\x18"
       "B0100000023be50\r\n" +
           std::string(8, '\x18') + std::string(8, '\b'),
       true},
      {"**\x18"
       "B0900000000a87c**\x18"
       "B0900000000a87c",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    CancelWatch whole;
    whole.feed(bytes(c.in), c.in.size());
    EXPECT_EQ(whole.seen(), c.seen);
    CancelWatch single;
    for (std::size_t i = 0; i < c.in.size(); ++i) single.feed(bytes(c.in) + i, 1);
    EXPECT_EQ(single.seen(), c.seen);
  }
}

}  // namespace
}  // namespace kivo
