/*
 * Checks the two ways a call ends by itself: the minutes run out, or no key arrives for too long.
 * For the first, a test moves the fake clock and ticks it, which charges the passed minutes to
 * kit.time and sends a warning or ends the call. For the second, getKey waits while the fake clock
 * runs on until a key, the warning or the end. endCodeOf catches the end of the call, and
 * line.sent, recordWrites and the clock show what happened before it.
 */
#include "doorkit/time_limits.h"

#include <gtest/gtest.h>

#include <string>

#include "doorkit/console.h"
#include "doorkit/kit_fixture.h"
#include "doorkit/terminate.h"

namespace kivo {
namespace {

// These are the exact bytes the caller receives, spelling and leading blanks included. A change to
// the wording must be made here and in the code that sends it.
const std::string kTwoMinutes = "  WARNING -- Only 2 minute(s) remaining for this call!";
const std::string kOneMinute = "  WARNING -- Only 1 minute(s) remaining for this call!";
const std::string kTimeUp = "  Sorry, daily time limit exeeded, call back tomorrow!";
const std::string kIdleWarning = "You are about to disconnected for inactivity!";
const std::string kIdleDrop = "Inactivity timeout - disconnecting...";
const std::string kRed = "\x1b[1;31;40m";

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

class TimeLimitTest : public KitTest {
 protected:
  // One minute passes and the clock is ticked.
  void nextMinute() {
    // Moving the clock alone charges nothing; the minutes are noticed only at the tick.
    clock.advanceSeconds(60);
    kit.clock.clockTick();
  }
};

// From 3 minutes, the ticks leave 2, 1 and 0: a warning, another warning, then the end. The spent
// minutes go from 10 to 13, as the last minute is charged too.
TEST_F(TimeLimitTest, TwoWarningsThenTimeUp) {
  openLine();
  kit.time.minutesLeft = 3;
  kit.time.minutesSpent = 10;
  nextMinute();
  EXPECT_EQ(line.sent, kRed + kTwoMinutes + "\n\r" + "\x1b[0;37;40m");
  line.sent.clear();
  nextMinute();
  EXPECT_EQ(line.sent, kRed + kOneMinute + "\n\r" + "\x1b[0;37;40m");
  line.sent.clear();
  auto code = endCodeOf([&] { nextMinute(); });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(line.sent, kRed + kTimeUp + "\n\r");
  EXPECT_EQ(kit.time.minutesLeft, 0);
  EXPECT_EQ(kit.time.minutesSpent, 13);
  EXPECT_EQ(recordWrites, 1);
  EXPECT_EQ(line.dtr, (std::vector<bool>{true, false, true, false}));
}

// The clock catching up several minutes at once (after a long tune, or a
// stopped process) while time runs out: the time-up message's own line end
// ticks the clock again, which must not end the call a second time.
TEST_F(TimeLimitTest, TimeUpWithMinutesToCatchUpEndsTheCallOnce) {
  openLine();
  kit.time.minutesLeft = 1;
  kit.time.minutesSpent = 10;
  // Five minutes pass with only one left, so four more are still to be charged when time runs out.
  // All five must reach the record, 10 becoming 15, with one message and one record write.
  clock.advanceMinutes(5);
  auto code = endCodeOf([&] { kit.clock.clockTick(); });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(count(line.sent, kTimeUp), 1u) << line.sent;
  EXPECT_EQ(count(line.sent, "WARNING"), 0u) << line.sent;
  EXPECT_EQ(kit.time.minutesSpent, 15) << "every minute that passed is charged";
  EXPECT_EQ(recordWrites, 1);
}

TEST_F(TimeLimitTest, TheEndOfACallChargesTheMinutesThatPassedWithoutWarnings) {
  openLine();
  kit.time.minutesLeft = 3;
  kit.time.minutesSpent = 10;
  clock.advanceMinutes(2);  // nothing ticked the clock meanwhile (a long drain)
  // The carrier is gone and the clock has not been ticked, so terminateCall itself has to settle
  // the two minutes: 3 left become 1 and 10 spent become 12. The values pass the warning marks
  // silently.
  line.carrier = false;
  auto code = endCodeOf([&] { terminateCall(kit); });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(kit.time.minutesLeft, 1);
  EXPECT_EQ(kit.time.minutesSpent, 12);
  EXPECT_EQ(count(line.sent, "WARNING"), 0u) << line.sent;
  EXPECT_EQ(recordWrites, 1);
}

TEST_F(TimeLimitTest, WarningStartsOnAFreshLineOnlyWhenNeeded) {
  openLine();
  kit.time.minutesLeft = 3;
  // Moves the cursor off the left edge, so the warning needs a line break in front.
  writeBoth(kit, "prompt: ");
  line.sent.clear();
  nextMinute();
  EXPECT_EQ(line.sent.substr(0, 2 + kRed.size()), "\n\r" + kRed);
}

TEST_F(TimeLimitTest, ACallerWithNoTimeLeftEndsAtTheFirstMinuteBoundary) {
  openLine();
  kit.time.minutesLeft = 0;
  // The tick at 59 seconds charges nothing. The next one, at 119 seconds, charges one minute and
  // takes 0 to -1, so the limit test has to cover values below zero as well.
  clock.advanceSeconds(59);
  kit.clock.clockTick();
  EXPECT_TRUE(line.sent.empty()) << "not at once";
  EXPECT_EQ(endCodeOf([&] { nextMinute(); }), 0);
  EXPECT_EQ(count(line.sent, kTimeUp), 1u);
  EXPECT_EQ(kit.time.minutesLeft, -1);
}

TEST_F(TimeLimitTest, FrozenTimeIsNotChargedAndTheWarningRepeats) {
  openLine();
  kit.time.minutesLeft = 2;
  kit.time.timeFrozen = true;
  // The minutes left stay at 2, so every tick meets the same warning mark again, three times in
  // all.
  for (int i = 0; i < 3; ++i) nextMinute();
  EXPECT_EQ(kit.time.minutesLeft, 2);
  EXPECT_EQ(kit.time.minutesSpent, 0);
  EXPECT_EQ(count(line.sent, kTwoMinutes), 3u);
}

TEST_F(TimeLimitTest, MinutesFrozenAreDroppedNotChargedLater) {
  kit.time.minutesLeft = 30;
  kit.time.timeFrozen = true;
  clock.advanceMinutes(5);
  // This tick happens while time is still frozen and uses up the five minutes. Only the minute
  // after the freeze is charged, which takes 30 to 29.
  kit.clock.clockTick();
  kit.time.timeFrozen = false;
  nextMinute();
  EXPECT_EQ(kit.time.minutesLeft, 29);
}

TEST_F(TimeLimitTest, ALongPauseChargesEveryMinute) {
  openLine();
  kit.time.minutesLeft = 5;
  // The catch-up goes from 5 through 4 and 3 to 2, and only the last of these gives a warning.
  clock.advanceMinutes(3);
  kit.clock.clockTick();
  EXPECT_EQ(kit.time.minutesLeft, 2);
  EXPECT_EQ(kit.time.minutesSpent, 3);
  EXPECT_EQ(count(line.sent, kTwoMinutes), 1u);
}

TEST_F(TimeLimitTest, MinutesLeftDoesNotWrapAtSixteenBits) {
  // Both counters go beyond the signed 16-bit limit of 32767: one starts above it and the other
  // steps over it.
  kit.time.minutesLeft = 40000;
  kit.time.minutesSpent = 32767;
  nextMinute();
  EXPECT_EQ(kit.time.minutesLeft, 39999);
  EXPECT_EQ(kit.time.minutesSpent, 32768);
}

TEST_F(TimeLimitTest, LocalCallTimesOutWithoutTouchingTheLine) {
  kit.time.minutesLeft = 1;
  EXPECT_EQ(endCodeOf([&] { nextMinute(); }), 0);
  EXPECT_TRUE(line.calls.empty());
  EXPECT_TRUE(line.sent.empty());
  EXPECT_EQ(recordWrites, 1);
}

// --- inactivity ----------------------------------------------------------

class InactivityTest : public KitTest {
 protected:
  void setTimeout(std::uint16_t seconds) { kit.ra.raConfig.setInactivitySeconds(seconds); }
  // Records the fake time at which the first byte of `what` was sent.
  void watchFor(const std::string& what, std::int64_t* atMs) {
    // The tail of line.sent is compared after each byte, so the time noted is that of the
    // completed text. *atMs must be negative beforehand, since only the first match is stored, and
    // must outlive the wait because the callback keeps the pointer.
    line.onSend = [this, what, atMs](std::uint8_t) {
      if (*atMs < 0 && line.sent.size() >= what.size() &&
          line.sent.compare(line.sent.size() - what.size(), what.size(), what) == 0) {
        *atMs = clock.elapsedMs();
      }
    };
  }
};

// With 300 seconds the warning is due at 285 and the drop at 300. The upper bounds leave a little
// room for the steps in which the wait polls.
TEST_F(InactivityTest, WarnsAtTMinus15AndDrops15SecondsLater) {
  openLine();
  setTimeout(300);
  std::int64_t warnedAt = -1;
  watchFor(kIdleWarning, &warnedAt);
  auto code = endCodeOf([&] { getKey(kit); });
  ASSERT_EQ(code, 0);
  EXPECT_GE(warnedAt, 285000);
  EXPECT_LT(warnedAt, 286000);
  EXPECT_GE(clock.elapsedMs(), 300000);
  EXPECT_LT(clock.elapsedMs(), 302000);
  std::string expectedWarning = "\a\n\r" + kRed + kIdleWarning + "\n\r";
  EXPECT_EQ(line.sent.substr(0, expectedWarning.size()), expectedWarning);
  EXPECT_NE(line.sent.find("\n\r" + kRed + kIdleDrop + "\n\r"), std::string::npos);
  EXPECT_EQ(recordWrites, 1);
  EXPECT_EQ(line.dtr, (std::vector<bool>{true, false, true, false}));
}

TEST_F(InactivityTest, AKeyInTheFifteenSecondsKeepsTheCall) {
  openLine();
  setTimeout(300);
  // Sets bright yellow so that a restored colour can be told from the default. Its sequence is 10
  // bytes long, which is the length of the tail checked below.
  writeBoth(kit, colourCode(kit, 14, 0));
  line.sent.clear();
  line.typeAt(295000, "y");
  EXPECT_EQ(getKey(kit), 'y');
  EXPECT_EQ(count(line.sent, kIdleWarning), 1u);
  EXPECT_EQ(count(line.sent, kIdleDrop), 0u);
  EXPECT_EQ(line.sent.substr(line.sent.size() - 10), "\x1b[1;33;40m") << "colour restored";
  EXPECT_EQ(recordWrites, 0);
  // The next key wait starts a fresh deadline.
  line.typeAt(295000 + 200000, "z");
  EXPECT_EQ(getKey(kit), 'z');
  EXPECT_EQ(count(line.sent, kIdleWarning), 1u);
}

TEST_F(InactivityTest, ALocalKeyInTheFifteenSecondsKeepsTheCallToo) {
  openLine();
  setTimeout(60);
  // With 60 seconds the warning comes at 45, so a key at 50 falls inside the grace time.
  keys.typeAt(50000, "k");
  EXPECT_EQ(getKey(kit), 'k');
  EXPECT_EQ(count(line.sent, kIdleWarning), 1u);
}

TEST_F(InactivityTest, AKeyBeforeTheWarningShowsNothing) {
  openLine();
  setTimeout(300);
  line.typeAt(100000, "a");
  EXPECT_EQ(getKey(kit), 'a');
  EXPECT_TRUE(line.sent.empty());
}

TEST_F(InactivityTest, ZeroMeansNoTimeOut) {
  openLine();
  setTimeout(0);
  line.typeAt(2 * 3600 * 1000, "x");
  // Two hours of waiting also charge 120 minutes, so there must be enough left or the time limit
  // would end the call first.
  kit.time.minutesLeft = 1000;
  EXPECT_EQ(getKey(kit), 'x');
  EXPECT_EQ(count(line.sent, kIdleWarning), 0u);
}

TEST_F(InactivityTest, ShortTimeOutWarnsAtOnceAndDrops15SecondsAfter) {
  for (std::uint16_t t : {std::uint16_t{1}, std::uint16_t{10}, std::uint16_t{14}}) {
    // Every length needs its own kit, because the call of the one before has ended. All the fakes
    // share one clock, so waiting on any of them moves the time for all.
    FakeClock c;
    FakeLine l(&c);
    FakeKeyboard k(&c);
    FakeSpeaker s(&c);
    FakeEventWait e(c);
    DoorKit shortKit(c, l, k, s, e);
    startLine(shortKit, 2400);
    shortKit.ra.raConfig.setInactivitySeconds(t);
    EXPECT_EQ(endCodeOf([&] { getKey(shortKit); }), 0) << t;
    std::size_t warning = l.sent.find(kIdleWarning);
    EXPECT_NE(warning, std::string::npos) << t;
    // The grace time is always the full 15 seconds: a time-out of 10 warns at 0 and drops at 15,
    // not at 10.
    EXPECT_GE(c.elapsedMs(), 15000) << t;
    EXPECT_LT(c.elapsedMs(), 16000) << t;
  }
}

TEST_F(InactivityTest, AppliesInLocalModeWithoutHangingUp) {
  setTimeout(20);
  EXPECT_EQ(endCodeOf([&] { getKey(kit); }), 0);
  EXPECT_GE(clock.elapsedMs(), 20000);
  EXPECT_TRUE(line.calls.empty()) << "no line, no hang-up";
  EXPECT_EQ(recordWrites, 1);
}

TEST_F(InactivityTest, AcrossMidnightTheCallerStillGetsTheFullTime) {
  clock.setTime(23, 58, 0);
  // The clock is started anew after the time is set, so the jump to 23:58 is not taken for minutes
  // of the call. The call then crosses midnight after two minutes and is dropped at about 00:03.
  kit.clock.initClock();
  kit.clock.setMinuteCallback([this] { minuteTick(kit); });
  openLine();
  setTimeout(300);
  std::int64_t warnedAt = -1;
  watchFor(kIdleWarning, &warnedAt);
  EXPECT_EQ(endCodeOf([&] { getKey(kit); }), 0);
  EXPECT_GE(warnedAt, 285000);
  EXPECT_GE(clock.elapsedMs(), 300000);
}

TEST_F(InactivityTest, CarrierLostAfterTheWarningGivesZeroThenTheNextWaitEndsTheCall) {
  kit.console.ansiEnabled = false;  // no colour to restore, so nothing is sent
  openLine();
  setTimeout(30);
  // The warning comes at 15 seconds, so the carrier is lost during the grace time. The wait then
  // returns 0 as if no key had come and leaves the end of the call to the next wait.
  line.dropCarrierAtMs = 20000;
  EXPECT_EQ(getKey(kit), 0);
  EXPECT_GE(clock.elapsedMs(), 20000);
  EXPECT_LT(clock.elapsedMs(), 21000);
  EXPECT_EQ(recordWrites, 0);
  EXPECT_EQ(endCodeOf([&] { getKey(kit); }), 0);
  EXPECT_EQ(count(line.sent, kIdleDrop), 0u);
  EXPECT_EQ(recordWrites, 1);
}

TEST_F(InactivityTest, CarrierLostAfterTheWarningEndsTheCallAtTheColourRestore) {
  openLine();
  setTimeout(30);
  // Same timing, but with ANSI on the wait tries to restore the colour first. That send meets the
  // lost carrier, so the call ends inside the first getKey.
  line.dropCarrierAtMs = 20000;
  EXPECT_EQ(endCodeOf([&] { getKey(kit); }), 0);
  EXPECT_LT(clock.elapsedMs(), 21000);
  EXPECT_EQ(line.sent.substr(line.sent.size() - 1), "\x1b") << "ended after the first byte";
  EXPECT_EQ(recordWrites, 1);
}

}  // namespace
}  // namespace kivo
