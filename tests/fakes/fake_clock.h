// FakeClock: a Clock for tests that moves only when told to.
//
// It holds a local wall time (date and time of day, to the millisecond) and a
// monotonic count. advance(ms) and delay(ms) move both forward together: that
// is time passing. set(...) changes the wall time only and leaves the
// monotonic count where it is: that is somebody setting the clock (or a
// daylight-saving jump). To let time pass, use advance; to start a test at a
// given moment, call set before anything reads the clock.
//
// The day of the week is worked out from the date. The default start is
// Friday 20 December 1991, 10:00:00.000; the monotonic count starts at 0.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace kivo {

class FakeClock final : public Clock {
 public:
  FakeClock() = default;
  FakeClock(int year, int month, int day, int hour, int minute, int second = 0) {
    set(year, month, day, hour, minute, second);
  }

  // The wall time becomes the given local date and time (.000 seconds).
  void set(int year, int month, int day, int hour, int minute, int second = 0);
  // The time of day on the current date.
  void setTime(int hour, int minute, int second = 0);
  // Time passes: wall time and monotonic count move forward by ms (a negative
  // count is ignored; the monotonic count never goes back).
  void advance(std::int64_t ms);
  void advanceSeconds(std::int64_t s) { advance(s * 1000); }
  void advanceMinutes(std::int64_t m) { advance(m * 60000); }

  TimeOfDay timeOfDay() override;
  CalendarDate date() override;
  void delay(int ms) override { advance(ms); }
  std::int64_t monotonicMs() override { return monoMs_; }
  std::int64_t wallSeconds() override;

  // Local milliseconds since 1970, for tests that want the exact value.
  std::int64_t wallMs() const { return wallMs_; }
  // Total milliseconds passed through delay() and advance().
  std::int64_t elapsedMs() const { return monoMs_; }

 private:
  std::int64_t wallMs_ = 693223200000;  // 1991-12-20 10:00:00
  std::int64_t monoMs_ = 0;
};

}  // namespace kivo
