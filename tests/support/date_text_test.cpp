/*
 * Checks the text dateText builds from a clock's date, on known weekdays including a leap day,
 * across midnight at the end of a year, and with values outside the calendar.
 */
#include "support/date_text.h"

#include <gtest/gtest.h>

#include <vector>

#include "fakes/fake_clock.h"

namespace kivo {
namespace {

TEST(DateText, DayNameMonthNameDayAndYear) {
  struct Case {
    int y, m, d;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {1991, 12, 22, "Sunday December 22, 1991"}, {1991, 12, 20, "Friday December 20, 1991"},
      {1992, 1, 1, "Wednesday January 1, 1992"},  {1992, 2, 29, "Saturday February 29, 1992"},
      {2000, 3, 6, "Monday March 6, 2000"},       {2024, 9, 10, "Tuesday September 10, 2024"},
      {1980, 5, 15, "Thursday May 15, 1980"},
  };
  for (const Case& c : cases) {
    FakeClock clock(c.y, c.m, c.d, 12, 0, 0);
    EXPECT_EQ(dateText(clock), c.expected);
  }
}

TEST(DateText, TheDateFollowsTheClockPastMidnight) {
  FakeClock clock(1991, 12, 31, 23, 59, 59);
  // Crossing midnight here changes the weekday, day, month and year together, so a stale part
  // would show.
  clock.advance(1000);
  EXPECT_EQ(dateText(clock), "Wednesday January 1, 1992");
}

// A clock that reports nonsense: the text must still be built.
class BrokenClock final : public Clock {
 public:
  TimeOfDay timeOfDay() override { return {}; }
  CalendarDate date() override { return {-5, 13, 0, 9}; }
  void delay(int) override {}
  std::int64_t monotonicMs() override { return 0; }
  std::int64_t wallSeconds() override { return 0; }
};

TEST(DateText, OutOfRangeNamesAreEmpty) {
  BrokenClock clock;
  // Weekday 9 and month 13 have no name and become empty text, but their separating spaces stay,
  // followed by day 0 and year -5 as plain numbers.
  EXPECT_EQ(dateText(clock), "  0, -5");
}

}  // namespace
}  // namespace kivo
