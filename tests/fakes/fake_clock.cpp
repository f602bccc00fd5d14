/*
 * Keeps two millisecond counts, a wall time reckoned from 1970 and a monotonic count, and works
 * its readings out from them. Setting turns a calendar date into a day number and then
 * milliseconds; reading splits the wall count back into a day and a remainder. Only advance moves
 * the monotonic count, and it moves the wall time by the same amount.
 */
#include "fakes/fake_clock.h"

namespace kivo {
namespace {

constexpr std::int64_t kDayMs = 86400000;

// Rounds down instead of towards zero, so that times before 1970 land on the right day: -1 ms is
// day -1, where plain division would give day 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil).
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  // January and February count as months 10 and 11 of the year before, which puts the leap day
  // last. For 1970-01-01 this gives y 1969, era 4, yoe 369, doy 306 and doe 135080, so the result
  // is 0.
  y -= m <= 2;
  std::int64_t era = floorDiv(y, 400);
  std::int64_t yoe = y - era * 400;
  std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CalendarDate civilFromDays(std::int64_t z) {
  std::int64_t days = z;
  z += 719468;
  std::int64_t era = floorDiv(z, 146097);
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  std::int64_t y = yoe + era * 400 + (m <= 2);
  // 1970-01-01 was a Thursday (4).
  int dow = static_cast<int>(((days % 7) + 7 + 4) % 7);
  return {static_cast<int>(y), m, d, dow};
}

}  // namespace

void FakeClock::set(int year, int month, int day, int hour, int minute, int second) {
  wallMs_ = daysFromCivil(year, month, day) * kDayMs +
            ((static_cast<std::int64_t>(hour) * 60 + minute) * 60 + second) * 1000;
}

void FakeClock::setTime(int hour, int minute, int second) {
  wallMs_ = floorDiv(wallMs_, kDayMs) * kDayMs +
            ((static_cast<std::int64_t>(hour) * 60 + minute) * 60 + second) * 1000;
}

void FakeClock::advance(std::int64_t ms) {
  if (ms <= 0) return;
  wallMs_ += ms;
  monoMs_ += ms;
}

TimeOfDay FakeClock::timeOfDay() {
  std::int64_t ms = wallMs_ - floorDiv(wallMs_, kDayMs) * kDayMs;
  return {static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
          static_cast<int>(ms / 1000 % 60), static_cast<int>(ms / 10 % 100)};
}

CalendarDate FakeClock::date() { return civilFromDays(floorDiv(wallMs_, kDayMs)); }

std::int64_t FakeClock::wallSeconds() { return floorDiv(wallMs_, 1000); }

}  // namespace kivo
