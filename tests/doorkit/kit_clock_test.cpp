/*
 * Checks how elapsed time becomes one callback for each minute boundary crossed, and how deadlines
 * are set and tested. A test starts the clock, moves the fake time and calls clockTick, which
 * steps lastMinute towards tickMinute and runs the callback at each step. initClock has to come
 * before setMinuteCallback, because it syncs to the current time and puts an empty callback in
 * place. Deadlines count from the latest tick, and testing one ticks the clock, so a wait on a
 * deadline charges minutes too.
 */
#include "doorkit/kit_clock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fakes/fake_clock.h"

namespace kivo {
namespace {

struct Hms {
  int h, m, s;
};

// Shows only the time of day, which repeats after midnight, so the deadline's day has to be
// checked through its at value.
std::string hms(const Deadline& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", d.hour, d.minute, d.second);
  return buf;
}

// A clock started at a given time with a callback that counts its calls.
class KitClockTest : public ::testing::Test {
 protected:
  // The counting callback is installed last because initClock would replace it. calls is not reset
  // here, so a test that starts the clock repeatedly clears it itself.
  void startAt(int h, int m, int s) {
    fake.set(1991, 12, 20, h, m, s);
    kit.initClock();
    kit.setMinuteCallback([this] { ++calls; });
  }
  FakeClock fake;
  KitClock kit{fake};
  int calls = 0;
};

TEST_F(KitClockTest, InitClockSyncsWithoutCallingAndLeavesTheCurrentMinute) {
  fake.set(1991, 12, 20, 10, 42, 17);
  int before = 0;
  kit.setMinuteCallback([&] { ++before; });
  kit.initClock();  // replaces the callback by the empty one
  fake.advanceMinutes(2);
  kit.clockTick();
  EXPECT_EQ(before, 0);
  // The two minutes ran through the empty callback: lastMinute still moved from 42 to 44.
  EXPECT_EQ(kit.lastMinute, 44);
  EXPECT_EQ(kit.tickHour, 10);
  EXPECT_EQ(kit.tickMinute, 44);
  EXPECT_EQ(kit.tickSecond, 17);
}

TEST_F(KitClockTest, CatchUpCallsOncePerMinuteBoundaryPassed) {
  struct Case {
    Hms start;
    std::int64_t pauseSeconds;
    int expectedCalls;
  };
  const std::vector<Case> cases = {
      {{10, 0, 0}, 3 * 60, 3},          // 10:00 -> 10:03
      {{10, 59, 30}, 40, 1},            // 10:59 -> 11:00, the minute wraps
      {{10, 0, 0}, 59, 0},              // within one minute
      {{10, 0, 59}, 1, 1},              // one second across a boundary
      {{10, 0, 0}, 60 * 60, 60},        // a whole hour is charged in full
      {{10, 0, 0}, 3 * 60 * 60, 180},   // whole hours
      {{23, 58, 0}, 5 * 60, 5},         // across midnight
      {{10, 30, 0}, 59 * 60 + 59, 59},  // just short of an hour
  };
  // Boundaries are counted, not full minutes: 59 seconds from 10:00:00 cross none, 1 second from
  // 10:00:59 crosses one. Comparing only the minute of the hour would give 0 for the 60 and 180
  // rows.
  for (const Case& c : cases) {
    calls = 0;
    startAt(c.start.h, c.start.m, c.start.s);
    fake.advanceSeconds(c.pauseSeconds);
    kit.clockTick();
    EXPECT_EQ(calls, c.expectedCalls) << c.start.h << ":" << c.start.m << " + " << c.pauseSeconds;
    EXPECT_EQ(kit.lastMinute, kit.tickMinute);
    kit.clockTick();
    EXPECT_EQ(calls, c.expectedCalls) << "a second tick in the same minute calls nothing";
  }
}

TEST_F(KitClockTest, LastMinuteStepsThroughEachMinuteDuringCatchUp) {
  startAt(10, 58, 0);
  std::vector<int> seen;
  kit.setMinuteCallback([&] { seen.push_back(kit.lastMinute); });
  fake.advanceMinutes(4);
  kit.clockTick();
  // lastMinute is moved before the callback runs, so the first value seen is 59 and not the
  // starting 58.
  EXPECT_EQ(seen, (std::vector<int>{59, 0, 1, 2}));
}

TEST_F(KitClockTest, TicksEverySecondForAnHourCallSixtyTimes) {
  startAt(10, 0, 0);
  for (int i = 0; i < 3600; ++i) {
    fake.advance(1000);
    kit.clockTick();
  }
  // The last of the 3600 ticks lands on 11:00:00 and crosses the sixtieth boundary.
  EXPECT_EQ(calls, 60);
}

TEST_F(KitClockTest, CallbackEndsCatchUpBySettingLastMinute) {
  startAt(10, 0, 0);
  kit.setMinuteCallback([this] {
    ++calls;
    kit.lastMinute = kit.tickMinute;  // the time-freeze rule
  });
  fake.advanceMinutes(5);
  kit.clockTick();
  // The first call, for 10:01, moves lastMinute straight to 5, so the four minutes left are
  // dropped.
  EXPECT_EQ(calls, 1);
  fake.advanceMinutes(1);
  kit.clockTick();
  EXPECT_EQ(calls, 2) << "the next minute is counted again after a cut catch-up";
}

TEST_F(KitClockTest, CallbackEndsCatchUpThroughEndCatchUp) {
  startAt(10, 0, 0);
  kit.setMinuteCallback([this] {
    if (++calls == 2) kit.endCatchUp();
  });
  fake.advanceMinutes(90);
  kit.clockTick();
  EXPECT_EQ(calls, 2);
  // 90 minutes lead to 11:30, so both are 30 although only two minutes were charged.
  EXPECT_EQ(kit.lastMinute, kit.tickMinute);
}

TEST_F(KitClockTest, CallbackThatTicksTheClockDoesNotCountTwice) {
  startAt(10, 0, 0);
  kit.setMinuteCallback([this] {
    ++calls;
    // No fake time passes during the callback, so this inner tick sees the same target as the
    // outer one. Minutes still open must be charged once between the two, which keeps the total at
    // 10.
    kit.clockTick();  // the warnings it writes tick the clock
  });
  fake.advanceMinutes(10);
  kit.clockTick();
  EXPECT_EQ(calls, 10);
}

TEST_F(KitClockTest, ClockSetBackChargesNothingAndCountsOnFromTheNewTime) {
  startAt(10, 30, 0);
  fake.set(1991, 12, 20, 9, 30, 0);  // daylight saving ends / sysop sets it
  kit.clockTick();
  // The new time becomes the base without a call, so the next two minutes count from 9:30 and not
  // from 10:30.
  EXPECT_EQ(calls, 0);
  fake.advanceMinutes(2);
  kit.clockTick();
  EXPECT_EQ(calls, 2);
}

TEST_F(KitClockTest, ClockSetForwardChargesOnlyTheRealTimePassed) {
  startAt(1, 59, 30);
  fake.advanceSeconds(40);           // one real boundary (02:00)
  fake.set(1991, 12, 20, 3, 0, 10);  // the wall clock jumps an hour ahead
  kit.clockTick();
  // The wall clock went from 1:59:30 to 3:00:10, which would be 61 boundaries. Only the 40 seconds
  // that really passed are charged, and they cross one.
  EXPECT_EQ(calls, 1);
  fake.advanceMinutes(1);
  kit.clockTick();
  EXPECT_EQ(calls, 2);
}

TEST_F(KitClockTest, AbsurdCatchUpIsCappedAtOneDayPerTick) {
  startAt(10, 0, 0);
  // That is 1,576,800 minutes. One tick charges kMaxCatchUp of them and gives up the rest, so the
  // callback cannot run for years of minutes.
  fake.advanceMinutes(3LL * 365 * 24 * 60);
  kit.clockTick();
  EXPECT_EQ(calls, KitClock::kMaxCatchUp);
  kit.clockTick();
  EXPECT_EQ(calls, KitClock::kMaxCatchUp) << "dropped minutes are not charged later";
}

TEST_F(KitClockTest, SetDeadlineAddsToTheLatestTickTime) {
  struct Case {
    Hms tick;
    int minutes, seconds;
    const char* expected;
    std::int64_t expectedOffset;
  };
  const std::vector<Case> cases = {
      {{10, 59, 50}, 0, 15, "11:00:05", 15},
      {{23, 59, 50}, 0, 15, "00:00:05", 15},
      {{10, 0, 0}, 1, 75, "10:02:15", 135},
      {{23, 30, 0}, 45, 0, "00:15:00", 45 * 60},
      {{10, 0, 0}, 0, 0, "10:00:00", 0},
      {{10, 0, 0}, -5, -10, "10:00:00", 0},  // negative counts add nothing
  };
  for (const Case& c : cases) {
    fake.set(1991, 12, 20, c.tick.h, c.tick.m, c.tick.s);
    kit.initClock();
    fake.advanceSeconds(30);  // not read: the deadline starts at the tick
    Deadline d = kit.setDeadline(c.minutes, c.seconds);
    EXPECT_EQ(hms(d), c.expected);
    // The 30 seconds added after the tick are taken off again to get the tick's own time. For 1
    // minute and 75 seconds the offset is 60 + 75 = 135; past midnight it keeps growing while the
    // time of day starts again at 00:00:00.
    EXPECT_EQ(d.at - (fake.wallSeconds() - 30), c.expectedOffset);
  }
}

TEST_F(KitClockTest, DeadlineReachedAtOrAfterItsTime) {
  startAt(10, 5, 0);
  Deadline d = kit.setDeadline(0, 15);  // 10:05:15
  struct Case {
    int secondsLater;
    bool reached;
  };
  const std::vector<Case> cases = {{14, false}, {1, true}, {55, true}};  // 10:05:14, :15, 10:06:10
  // The steps add up to 14, 15 and 70 seconds after the start, and a deadline once reached stays
  // reached.
  for (const Case& c : cases) {
    fake.advanceSeconds(c.secondsLater);
    EXPECT_EQ(kit.deadlineReached(d), c.reached) << kit.timeText().str();
  }
}

TEST_F(KitClockTest, DeadlineAfterMidnightIsNotReachedBeforeMidnight) {
  startAt(23, 59, 50);
  Deadline d = kit.setDeadline(2, 0);  // 00:01:50 next day
  fake.advanceSeconds(5);              // 23:59:55
  // By time of day alone, 23:59:55 would already be later than 00:01:50. The comparison must take
  // the day into account.
  EXPECT_FALSE(kit.deadlineReached(d));
  fake.advanceSeconds(10);  // 00:00:05
  EXPECT_FALSE(kit.deadlineReached(d));
  fake.advanceSeconds(105);  // 00:01:50
  EXPECT_TRUE(kit.deadlineReached(d));
}

TEST_F(KitClockTest, DeadlineReachedTicksTheClock) {
  startAt(10, 0, 0);
  Deadline d = kit.setDeadline(10, 0);
  fake.advanceMinutes(3);
  EXPECT_FALSE(kit.deadlineReached(d));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(kit.tickMinute, 3);
}

TEST_F(KitClockTest, TimeTextIsReadFreshWithTwoDigitParts) {
  const std::vector<std::pair<Hms, const char*>> cases = {{{7, 5, 3}, "07:05:03"},
                                                          {{0, 0, 0}, "00:00:00"},
                                                          {{23, 59, 59}, "23:59:59"},
                                                          {{12, 30, 9}, "12:30:09"}};
  for (const auto& [t, text] : cases) {
    // Neither initClock nor clockTick follows this, so a text built from the last tick would show
    // an old time.
    fake.set(1991, 12, 20, t.h, t.m, t.s);
    EXPECT_EQ(kit.timeText(), text);
  }
}

}  // namespace
}  // namespace kivo
