/*
 * Runs the serial line functions against a fake line whose recorded calls show what reached the
 * driver and in what order. The fixture begins in local mode; openLine starts the line, at 38400
 * by default, and then clears the recorded calls, so a later list holds just what the function
 * under test did. Timeouts and drains pass in fake time, so even a two-minute limit needs no real
 * waiting. Where a function may end the program, endCodeOf catches that and hands back the exit
 * code.
 */
#include "doorkit/fossil.h"

#include <gtest/gtest.h>

#include <vector>

#include "doorkit/kit_fixture.h"

namespace kivo {
namespace {

using Calls = std::vector<std::string>;

struct SpeedCase {
  std::uint32_t speed;
  std::uint8_t code;
};

// 65536 + 300 keeps 300 in its low 16 bits and so gets 0x43. 115200 leaves 49664, which is no
// table speed, so it falls back to the code for 1200.
TEST(SpeedCode, TableAndFallback) {
  const SpeedCase cases[] = {
      {300, 0x43},
      {600, 0x63},
      {1200, 0x83},
      {2400, 0xA3},
      {4800, 0xC3},
      {9600, 0xE3},
      {19200, 0x03},
      {38400, 0x23},
      // Not in the table: 1200.
      {0, 0x83},
      {110, 0x83},
      {14400, 0x83},
      {57600, 0x83},
      {115200, 0x83},
      // Only the low 16 bits are compared.
      {65536 + 300, 0x43},
      {65536 + 38400, 0x23},
  };
  for (const auto& c : cases) EXPECT_EQ(speedCode(c.speed), c.code) << "speed " << c.speed;
}

class FossilTest : public KitTest {};

TEST_F(FossilTest, StartLineInitsThenFlowControlThenSpeed) {
  startLine(kit, 19200);
  EXPECT_FALSE(kit.console.localMode);
  // The whole list is compared, so an extra call or another order fails too. 03 is the code
  // speedCode gives for 19200.
  EXPECT_EQ(line.calls, (Calls{"init", "flow FB", "speed 03"}));
}

TEST_F(FossilTest, SpeedZeroIsLocalAndCallsNothing) {
  // Cleared first, so the test sees speed 0 turn local mode on and does not pass on the fixture's
  // initial value.
  kit.console.localMode = false;
  startLine(kit, 0);
  EXPECT_TRUE(kit.console.localMode);
  EXPECT_TRUE(line.calls.empty());
}

TEST_F(FossilTest, RevisionZeroIsNoDriver) {
  line.revision = 0;
  EXPECT_EQ(fossilInit(kit), 0);
  EXPECT_EQ(line.calls, (Calls{"init"})) << "no flow control without a driver";
  line.revision = 0x1954;  // not a one-byte revision
  line.calls.clear();
  EXPECT_EQ(fossilInit(kit), 0);
  EXPECT_EQ(line.calls, (Calls{"init"}));
}

TEST_F(FossilTest, StartLineWithoutDriverShowsMessageAndEndsWithKitExitCode) {
  line.revision = 0;
  kit.exit.kitExitCode = 0;
  auto code = endCodeOf([&] { startLine(kit, 2400); });
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  // The message is 43 characters long with its leading \xFE, so the rest of the row is not
  // compared.
  EXPECT_EQ(kit.screen.rowText(1).substr(0, 43), "\xFE Fossil driver not found or not compatible");
  EXPECT_TRUE(line.sent.empty()) << "the message is local only";
  EXPECT_EQ(line.calls, (Calls{"init"}));
  EXPECT_EQ(recordWrites, 0) << "not a terminated call";
  EXPECT_EQ(kit.screen.whereY(), 2) << "the message ends with a line end";
}

TEST_F(FossilTest, StartLineWithoutDriverUsesAnEarlierExitCode) {
  line.revision = 0;
  kit.exit.kitExitCode = 1;
  // An empty optional does not equal 1, so a startLine that returned normally would fail here as
  // well.
  EXPECT_EQ(endCodeOf([&] { startLine(kit, 2400); }), 1);
}

TEST_F(FossilTest, NoLineForThePortIsNoDriver) {
  std::vector<int> asked;
  kit.hooks.lineForPort = [&](std::uint8_t port) -> Line* {
    asked.push_back(port);
    return nullptr;
  };
  kit.fossil.port = 2;
  EXPECT_EQ(fossilInit(kit), 0);
  EXPECT_EQ(asked, (std::vector<int>{2}));
  EXPECT_TRUE(line.calls.empty());
}

TEST_F(FossilTest, LineForPortChoosesTheLine) {
  FakeLine com2(&clock);
  kit.hooks.lineForPort = [&](std::uint8_t port) -> Line* { return port == 1 ? &com2 : &line; };
  // The port is set before openLine, so the start already goes to com2.
  kit.fossil.port = 1;
  openLine();
  sendByte(kit, 'x');
  EXPECT_EQ(com2.sent, "x");
  EXPECT_TRUE(line.sent.empty());
}

TEST_F(FossilTest, LocalModeHidesCarrierAndData) {
  line.type("abc");
  ASSERT_TRUE(kit.console.localMode);
  int before = line.statusCalls;
  EXPECT_FALSE(byteWaiting(kit));
  EXPECT_EQ(line.statusCalls, before) << "byteWaiting asks nothing in local mode";
  EXPECT_FALSE(carrierPresent(kit));
  EXPECT_TRUE(outputEmpty(kit)) << "outputEmpty does not look at local mode";
  openLine();
  EXPECT_TRUE(byteWaiting(kit));
  EXPECT_TRUE(carrierPresent(kit));
  line.carrier = false;
  EXPECT_FALSE(carrierPresent(kit));
}

TEST_F(FossilTest, ReceiveWithTimeoutTakesAWaitingByte) {
  openLine();
  line.type("Z");
  ReceiveResult r = receiveWithTimeout(kit);
  EXPECT_TRUE(r.received);
  EXPECT_EQ(r.byte, 'Z');
}

TEST_F(FossilTest, ReceiveWithTimeoutGivesZeroWithoutSpinning) {
  openLine();
  ReceiveResult r = receiveWithTimeout(kit);
  EXPECT_FALSE(r.received);
  EXPECT_EQ(r.byte, 0);
  // It slept in the line's wait for about a second, in a few sleeps.
  EXPECT_GE(clock.elapsedMs(), 1000);
  // A loop that polled without sleeping would break these limits: 8 waits allow at most 18 status
  // calls.
  EXPECT_LE(line.waits, 8);
  EXPECT_LE(line.statusCalls, 2 * line.waits + 2);
}

TEST_F(FossilTest, ReceiveWithTimeoutTakesAByteThatArrivesLate) {
  openLine();
  // 600 ms lies inside the timeout of about a second, so the wait has to notice the byte before it
  // runs out.
  line.typeAt(600, "q");
  ReceiveResult r = receiveWithTimeout(kit);
  EXPECT_TRUE(r.received);
  EXPECT_EQ(r.byte, 'q');
}

TEST_F(FossilTest, StopLineDrainsPausesAndDeinits) {
  openLine();
  line.outputBusyUntilMs = 3000;
  stopLine(kit);
  // No purge is in the list: pending output is given time to leave and is not thrown away.
  EXPECT_EQ(line.calls, (Calls{"deinit"}));
  EXPECT_GE(clock.elapsedMs(), 3200) << "drained, then 200 ms";
  EXPECT_LE(clock.elapsedMs(), 3300) << "the drain is seen at most 100 ms late";
  // The looks become rarer as the drain goes on, up to one per 100 ms.
  EXPECT_EQ(events.longestWaitMs, 100);
}

TEST_F(FossilTest, StopLineWithCarrierGoneDoesNotWaitForOutput) {
  openLine();
  line.outputStalled = true;
  line.carrier = false;
  stopLine(kit);
  // Exactly the closing pause of 200 ms. With the carrier gone, the stalled output adds no time.
  EXPECT_EQ(clock.elapsedMs(), 200);
  EXPECT_EQ(line.calls, (Calls{"deinit"}));
}

TEST_F(FossilTest, StopLineInLocalModeDoesNothing) {
  stopLine(kit);
  EXPECT_TRUE(line.calls.empty());
  EXPECT_EQ(clock.elapsedMs(), 0);
}

// With the carrier still up, the drain runs to drainLimitMs and the call is then ended as a
// terminated one: the exit record is written once, and the list shows a purge and DTR changes but
// no deinit.
TEST_F(FossilTest, StopLineOnAStalledLineGivesUpAndEndsTheCall) {
  openLine();
  line.outputStalled = true;
  kit.fossil.drainLimitMs = 120000;
  auto code = endCodeOf([&] { stopLine(kit); });
  ASSERT_TRUE(code.has_value());
  EXPECT_GE(clock.elapsedMs(), 120000);
  EXPECT_LT(clock.elapsedMs(), 125000);
  EXPECT_EQ(recordWrites, 1);
  EXPECT_EQ(line.calls, (Calls{"purge", "dtr 1", "dtr 0", "dtr 1", "dtr 0"}));
}

TEST_F(FossilTest, RawCallsReachTheLine) {
  openLine();
  setDtr(kit, false);
  purgeOutput(kit);
  fossilDeinit(kit);
  setSpeed(kit, 300);
  EXPECT_EQ(line.calls, (Calls{"dtr 0", "purge", "deinit", "speed 43"}));
}

}  // namespace
}  // namespace kivo
