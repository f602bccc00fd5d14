/*
 * Ends calls on a fake line and clock and checks the order of the steps: drain the output, draw
 * the box, drop DTR, clear the screen, write the exit record, end with the exit code.
 * terminateCall does not return, so each test runs it, or a key wait that leads to it, inside
 * endCodeOf. Hooks on the line and the record writer take their pictures midway, because the
 * screen is already clear when the call has ended.
 */
#include "doorkit/terminate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doorkit/console.h"
#include "doorkit/kit_fixture.h"

namespace kivo {
namespace {

using Calls = std::vector<std::string>;

class TerminateTest : public KitTest {
 protected:
  // Foreground 14 on background 1 gives the attribute 0x1E expected of the box.
  TerminateTest() {
    kit.ra.raConfig.setWindowForeground(14);
    kit.ra.raConfig.setWindowBackground(1);
  }
};

TEST_F(TerminateTest, DrainsDrawsHangsUpClearsWritesAndEnds) {
  openLine();
  writeBoth(kit, "some text");
  line.outputBusyUntilMs = 2000;
  std::vector<std::string> boxRows;
  std::uint8_t boxAttr = 0;
  std::int64_t hangUpAt = -1;
  // Called for every line call, but "dtr 1" occurs twice in a hang-up, so the hangUpAt guard keeps
  // the first. At that moment the drain is over and the box is still on the screen.
  line.onCall = [&](const std::string& call) {
    if (call != "dtr 1" || hangUpAt >= 0) return;
    hangUpAt = clock.elapsedMs();
    for (int row = 10; row <= 14; ++row) boxRows.push_back(kit.screen.rowText(row).substr(29, 20));
    boxAttr = kit.screen.cell(30, 12).attr;
  };
  bool screenClearAtWrite = false;
  // Replaces the fixture's hook, so it has to count the write itself. Rows 1 and 12 held the text
  // and the box's message, and both must be blank before the record is written.
  kit.hooks.writeExitInfo = [&] {
    ++recordWrites;
    screenClearAtWrite = kit.screen.rowText(1).find_first_not_of(' ') == std::string::npos &&
                         kit.screen.rowText(12).find_first_not_of(' ') == std::string::npos;
  };
  kit.exit.kitExitCode = 1;

  auto code = endCodeOf([&] { terminateCall(kit); });

  EXPECT_EQ(code, 1);
  EXPECT_GE(hangUpAt, 2000) << "the output drained first";
  const std::string rule(18, '\xCD');
  EXPECT_EQ(boxRows, (std::vector<std::string>{
                         "\xC9" + rule + "\xBB",
                         "\xBA" + std::string(18, ' ') + "\xBA",
                         "\xBA Terminating call \xBA",
                         "\xBA" + std::string(18, ' ') + "\xBA",
                         "\xC8" + rule + "\xBC",
                     }));
  EXPECT_EQ(boxAttr, 0x1E) << "the window colours";
  EXPECT_EQ(line.calls, (Calls{"dtr 1", "dtr 0", "dtr 1", "dtr 0"}));
  // Four DTR changes have three gaps, 3 x 250 = 750, and nothing waits after the last one.
  EXPECT_EQ(clock.elapsedMs() - hangUpAt, 750) << "250 ms between the DTR changes";
  EXPECT_EQ(recordWrites, 1);
  EXPECT_TRUE(screenClearAtWrite);
  EXPECT_EQ(kit.screen.attribute(), 0x07);
  EXPECT_EQ(line.sent, "some text") << "the box is local only";
}

TEST_F(TerminateTest, LocalModeNeitherDrainsNorHangsUp) {
  // If a local call tried to drain, this stall would move the clock away from 0.
  line.outputStalled = true;
  EXPECT_EQ(endCodeOf([&] { terminateCall(kit); }), 0);
  EXPECT_TRUE(line.calls.empty());
  EXPECT_EQ(clock.elapsedMs(), 0);
  EXPECT_EQ(recordWrites, 1);
}

TEST_F(TerminateTest, CarrierAlreadyGoneDoesNotWaitForTheOutput) {
  openLine();
  line.outputStalled = true;
  line.carrier = false;
  EXPECT_EQ(endCodeOf([&] { terminateCall(kit); }), 0);
  // Exactly the time of the hang-up, so no wait for output came before it. DTR is dropped even
  // without a carrier.
  EXPECT_EQ(clock.elapsedMs(), 750);
  EXPECT_EQ(line.calls, (Calls{"dtr 1", "dtr 0", "dtr 1", "dtr 0"}));
}

TEST_F(TerminateTest, AStalledLineIsGivenUpAfterTheDrainLimit) {
  openLine();
  line.outputStalled = true;
  kit.fossil.drainLimitMs = 180000;
  EXPECT_EQ(endCodeOf([&] { terminateCall(kit); }), 0);
  EXPECT_GE(clock.elapsedMs(), 180000);
  // The limit plus the hang-up's 750 ms makes 180750, and the upper bound leaves a little room for
  // polling. The output that never went out is purged before DTR changes.
  EXPECT_LT(clock.elapsedMs(), 182000);
  EXPECT_EQ(line.calls, (Calls{"purge", "dtr 1", "dtr 0", "dtr 1", "dtr 0"}));
  EXPECT_EQ(recordWrites, 1);
}

TEST_F(TerminateTest, ALostCarrierInsideTheRecordWriterEndsOnce) {
  openLine();
  kit.hooks.writeExitInfo = [&] {
    ++recordWrites;
    line.carrier = false;
    // Writing on a line without a carrier ends the call, and here that happens while it is already
    // ending. The writer must not be entered a second time.
    writeBoth(kit, "x");  // would terminate again
  };
  EXPECT_EQ(endCodeOf([&] { terminateCall(kit); }), 0);
  EXPECT_EQ(recordWrites, 1);
}

TEST_F(TerminateTest, WithoutARecordWriterTheProgramStillEnds) {
  kit.hooks.writeExitInfo = nullptr;
  EXPECT_EQ(endCodeOf([&] { terminateCall(kit); }), 0);
}

// A signal asks for the end of the call from outside: the next key wait
// ends it as a lost carrier does, on a line and in a local call alike.
TEST_F(TerminateTest, AnEndAskedForFromOutsideEndsTheCallAtTheNextKeyWait) {
  for (bool local : {true, false}) {
    SCOPED_TRACE(local ? "local" : "on a line");
    // Each pass needs its own kit because the call in it is ended for good; the fake devices are
    // shared.
    DoorKit fresh{clock, line, keys, speaker, events};
    int writes = 0;
    fresh.hooks.writeExitInfo = [&] { ++writes; };
    if (!local) startLine(fresh, 38400);
    int signal = 0;
    fresh.hooks.endSignal = [&] { return signal; };
    std::string logged;
    fresh.hooks.logCallEnd = [&](std::string_view event) { logged = event; };
    // Has weight only in the local pass, where no carrier is reported even before the signal. A
    // missing carrier alone therefore does not end a local call.
    EXPECT_FALSE(carrierPresent(fresh) && local);
    signal = 15;
    EXPECT_FALSE(carrierPresent(fresh));
    // No key is queued, so the wait can finish only by ending the call.
    auto code = endCodeOf([&] { getKey(fresh); });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(logged, "Ended by signal SIGTERM");
  }
}

TEST_F(TerminateTest, HangUpTogglesDtrAndLeavesItLow) {
  openLine();
  hangUp(kit);
  // The last value is false: the line stays down after hangUp returns.
  EXPECT_EQ(line.dtr, (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(clock.elapsedMs(), 750);
}

}  // namespace
}  // namespace kivo
