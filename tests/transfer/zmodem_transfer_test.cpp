// kivo-transfer's line mode: its settings in the transfer configuration and
// the rate its records carry. (Whole transfers: tests/door/zmodem_session_test
// and tests/e2e/zmodem_test.)
#include "transfer/zmodem_transfer.h"

#include <gtest/gtest.h>

#include "record_layout.h"
#include "records/transfer_records.h"

namespace kivo {
namespace {

//  BimodemConfig      off  bytes of the case
//  sendCommand        289  02 'X' 'Y'   (99)
//  receiveCommand     389  02 'X' 'Y'   (99)
TEST(ZmodemSettings, TheProgramCommandsAtTheirOffsets) {
  using B = BimodemConfig;
  testing::expectLayout<B>({
      testing::strCase<B>("sendCommand", 289, 99, &B::setSendCommand, &B::sendCommand),
      testing::strCase<B>("receiveCommand", 389, 99, &B::setReceiveCommand, &B::receiveCommand),
  });
  // The last 56 bytes stay free.
  static_assert(B::kReceiveCommand + 1 + B::kCommandLength == 489);
}

TEST(ZmodemRecordRate, CpsTimesTenWithinOneAndTheSixteenBitMaximum) {
  const struct {
    std::uint32_t cps;
    std::int16_t rate;
  } cases[] = {
      {0, 1},  // never 0, which would read as "only verified"
      {1, 10}, {960, 9600}, {3276, 32760}, {3277, 32767}, {4000000000u, 32767},
  };
  for (const auto& c : cases) EXPECT_EQ(zmodemRecordRate(c.cps), c.rate) << c.cps;
}

}  // namespace
}  // namespace kivo
