// Clock seam: time of day, date, millisecond delay and a monotonic count.
//
// The real clock reads the local time of the host; tests use the fake in
// tests/fakes, which moves only when told to (a delay advances it).
#pragma once

#include <cstdint>

namespace kivo {

struct TimeOfDay {
  int hour = 0;        // 0-23
  int minute = 0;      // 0-59
  int second = 0;      // 0-59
  int hundredths = 0;  // 0-99
};

struct CalendarDate {
  int year = 1980;
  int month = 1;      // 1-12
  int day = 1;        // 1-31
  int dayOfWeek = 0;  // 0 = Sunday
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimeOfDay timeOfDay() = 0;
  virtual CalendarDate date() = 0;
  // Sleeps (the real clock) or advances (the fake) by ms milliseconds.
  virtual void delay(int ms) = 0;
  // Milliseconds since an arbitrary start; never goes back.
  virtual std::int64_t monotonicMs() = 0;
  // The same count at a coarse grain (a few milliseconds a step) that is
  // cheap enough to read after every byte; it may lag monotonicMs() by a
  // step. For throttling, not for measuring.
  virtual std::int64_t coarseMs() { return monotonicMs(); }
  // Local wall time in whole seconds since 1970, date-aware, for counting
  // minute boundaries across midnight and whole hours.
  virtual std::int64_t wallSeconds() = 0;
};

// The host's clock (local time zone).
Clock& systemClock();

}  // namespace kivo
