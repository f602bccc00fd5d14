/*
 * Pins how Record keeps little-endian integers and length-prefixed strings in its byte array,
 * writing through the setters and checking both raw bytes and getters.
 */
#include "platform/record.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(Record, LittleEndianFieldsAtTheirOffsets) {
  Record<8> r;
  r.setU16(1, 0x1234);
  r.setU32(3, 0xA1B2C3D4u);
  EXPECT_EQ(r.bytes[1], 0x34);
  EXPECT_EQ(r.bytes[2], 0x12);
  EXPECT_EQ(r.bytes[3], 0xD4);
  EXPECT_EQ(r.bytes[6], 0xA1);
  EXPECT_EQ(r.u16(1), 0x1234);
  EXPECT_EQ(r.u32(3), 0xA1B2C3D4u);
  EXPECT_EQ(r.i16(1), 0x1234);
}

TEST(Record, StringFieldKeepsBytesPastItsLength) {
  Record<6> r;
  r.bytes = {3, 'a', 'b', 'c', 'd', 'X'};
  r.setStr(0, 4, "z");
  EXPECT_EQ(r.str(0, 4), "z");
  EXPECT_EQ(r.bytes, (std::array<std::uint8_t, 6>{1, 'z', 'b', 'c', 'd', 'X'}));
  // The field has room for four characters after its length byte, so longer text is cut to them.
  r.setStr(0, 4, "longer than four");
  EXPECT_EQ(r.str(0, 4), "long");
}

TEST(Record, LengthByteBeyondTheFieldReadsOnlyTheField) {
  Record<6> r;
  r.bytes = {200, 'a', 'b', 'c', 'd', 'X'};
  EXPECT_EQ(r.str(0, 4), "abcd");
  EXPECT_EQ(r.bytes[0], 200);  // stored bytes untouched
}

}  // namespace
}  // namespace kivo
