// The deferred end of a call: while deferCallEnd is set, the ways that end
// a call (carrier loss while sending, the time limit) only note it, so the
// bookkeeping after a transfer can finish before the call ends.
#include <gtest/gtest.h>

#include "doorkit/console.h"
#include "doorkit/terminate.h"
#include "doorkit/time_limits.h"
#include "kit_fixture.h"

namespace kivo {
namespace {

class CallEndDeferredTest : public KitTest {};

TEST_F(CallEndDeferredTest, CarrierLossWhileSendingIsNotedNotActedOn) {
  openLine();
  kit.exit.deferCallEnd = true;
  line.carrier = false;
  EXPECT_THROW(writeBoth(kit, "hello"), CallEndDeferred);
  EXPECT_TRUE(kit.exit.callEndPending);
  EXPECT_FALSE(kit.exit.terminating);
  EXPECT_EQ(recordWrites, 0);

  // Once the work is done, the call ends the ordinary way.
  kit.exit.deferCallEnd = false;
  EXPECT_EQ(endCodeOf([&] { terminateCall(kit); }), 0);
  EXPECT_EQ(recordWrites, 1);
}

TEST_F(CallEndDeferredTest, TimeUpIsDeferredToo) {
  openLine();
  kit.exit.deferCallEnd = true;
  kit.time.minutesLeft = 0;
  EXPECT_THROW(timeLimitEnd(kit), CallEndDeferred);
  EXPECT_TRUE(kit.exit.callEndPending);
  EXPECT_EQ(recordWrites, 0);
}

TEST_F(CallEndDeferredTest, WithoutTheFlagTheCallEndsAtOnce) {
  openLine();
  line.carrier = false;
  EXPECT_EQ(endCodeOf([&] { writeBoth(kit, "x"); }), 0);
  EXPECT_FALSE(kit.exit.callEndPending);
  EXPECT_EQ(recordWrites, 1);
}

}  // namespace
}  // namespace kivo
