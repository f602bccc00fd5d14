// The door kit's clock: a polled per-minute callback, short deadlines and the
// time as text.
//
// Nothing runs by itself: the kit's waits and outputs call clockTick(), and a
// tick that finds minute boundaries passed since the last one calls the
// minute callback once per boundary, one after the other (the catch-up).
//
// Minutes are counted from the date-aware local wall time
// (Clock::wallSeconds()), not from the minute of the hour alone, so a pause of
// a whole number of hours is charged in full (a 60-minute pause runs the
// callback 60 times) and deadlines compare correctly across midnight.
//
// Guards on the count of one tick:
//  - The wall clock going back (the sysop sets it, daylight saving ends)
//    charges nothing; counting starts again from the new time.
//  - Boundaries are never counted faster than real time passes: a tick runs at
//    most elapsed/60 s + 1 callbacks, elapsed measured on the monotonic clock
//    since the previous tick. A wall clock set forward (or the spring
//    daylight-saving jump) therefore charges no minutes the caller did not
//    spend; the extra minutes are skipped.
//  - At most kMaxCatchUp (1440, one day) callbacks run in one tick; older
//    missed minutes are dropped. No door pause is legitimately longer, and it
//    keeps a broken clock from locking the door in its callback.
//
// lastMinute, tickHour, tickMinute and tickSecond keep their historic meaning
// (the minute of the hour up to which the callback has run, and the time of
// day of the latest tick). The callback may end the catch-up at once either by
// calling endCatchUp() or, as the time-freeze rule always did, by setting
// lastMinute = tickMinute.
//
// Deadlines carry the hour, minute and second (for display and for code that
// wants them) and the wall second they fall on; deadlineReached compares the
// wall seconds, so a deadline after midnight is not reached before midnight.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/clock.h"
#include "platform/pstring.h"

namespace kivo {

struct Deadline {
  std::uint16_t hour = 0, minute = 0, second = 0;
  std::int64_t at = 0;  // wall seconds, for midnight-safe compare
};

class KitClock {
 public:
  static constexpr int kMaxCatchUp = 24 * 60;

  explicit KitClock(Clock& clock);

  // Empty callback, lastMinute := 666, one tick that only syncs the count (no
  // per-minute work is done for the time before the start).
  void initClock();
  // Reads the time; runs the callback once per minute boundary passed.
  void clockTick();
  // Replaces the per-minute callback; an empty function means "do nothing".
  void setMinuteCallback(std::function<void()> cb);
  // Ends the current catch-up at once (what the time-freeze rule does by
  // setting lastMinute := tickMinute).
  void endCatchUp();
  // The time of the latest tick plus minutes and seconds (negative counts
  // add nothing). Does not read the clock.
  Deadline setDeadline(int minutes, int seconds);
  // One tick, then true when its time is at or after the deadline.
  bool deadlineReached(const Deadline& d);
  // The time of day read fresh, as hh:mm:ss.
  PString timeText();

  std::uint16_t lastMinute = 666, tickHour = 0, tickMinute = 0, tickSecond = 0;

  Clock& clock() { return clock_; }

 private:
  Clock& clock_;
  std::function<void()> minuteCallback_;
  bool synced_ = false;
  std::int64_t tickWall_ = 0;    // wall seconds of the latest tick
  std::int64_t tickMono_ = 0;    // monotonic ms of the latest tick
  std::int64_t doneMinute_ = 0;  // wall minute up to which the callback ran
};

}  // namespace kivo
