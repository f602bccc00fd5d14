#include "doorkit/kit_clock.h"

#include <algorithm>
#include <utility>

namespace kivo {
namespace {

constexpr std::int64_t kDaySeconds = 86400;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::int64_t floorMod(std::int64_t a, std::int64_t b) { return a - floorDiv(a, b) * b; }

void twoDigits(PString& out, std::int64_t v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

}  // namespace

KitClock::KitClock(Clock& clock) : clock_(clock) {}

void KitClock::initClock() {
  minuteCallback_ = nullptr;
  lastMinute = 666;
  synced_ = false;
  clockTick();
}

void KitClock::setMinuteCallback(std::function<void()> cb) { minuteCallback_ = std::move(cb); }

void KitClock::clockTick() {
  const std::int64_t wall = clock_.wallSeconds();
  const std::int64_t mono = clock_.monotonicMs();
  const std::int64_t secondOfDay = floorMod(wall, kDaySeconds);
  tickHour = static_cast<std::uint16_t>(secondOfDay / 3600);
  tickMinute = static_cast<std::uint16_t>(secondOfDay / 60 % 60);
  tickSecond = static_cast<std::uint16_t>(secondOfDay % 60);

  const std::int64_t nowMinute = floorDiv(wall, 60);
  const std::int64_t prevMinute = floorDiv(tickWall_, 60);
  const std::int64_t elapsedMs = mono - tickMono_;
  tickWall_ = wall;
  tickMono_ = mono;

  if (!synced_) {
    // First tick: the count starts here, nothing before it is charged.
    synced_ = true;
    doneMinute_ = nowMinute;
    lastMinute = tickMinute;
    return;
  }
  if (nowMinute < doneMinute_) {
    // The wall clock went back: start counting again from the new time.
    doneMinute_ = nowMinute;
    lastMinute = tickMinute;
    return;
  }
  // Boundaries that real time cannot have crossed since the previous tick are
  // the wall clock being set forward: skip them.
  const std::int64_t crossed = nowMinute - std::max(prevMinute, doneMinute_);
  const std::int64_t possible = std::max<std::int64_t>(elapsedMs, 0) / 60000 + 1;
  if (crossed > possible) doneMinute_ += crossed - possible;
  if (nowMinute - doneMinute_ > kMaxCatchUp) doneMinute_ = nowMinute - kMaxCatchUp;

  // The callback may tick the clock itself (its messages go through the
  // console); the nested tick carries on with the same members, so this loop
  // then finds nothing left and stops.
  while (doneMinute_ < nowMinute) {
    ++doneMinute_;
    const auto stepMinute = static_cast<std::uint16_t>(floorMod(doneMinute_, 60));
    lastMinute = stepMinute;
    if (minuteCallback_) minuteCallback_();
    // The historic way to end the catch-up: the callback sets lastMinute to
    // the tick's minute. A write of the value it already has cannot be seen;
    // in a catch-up of an hour or more that costs at most one more call.
    if (lastMinute != stepMinute && lastMinute == tickMinute) endCatchUp();
  }
}

void KitClock::endCatchUp() {
  doneMinute_ = std::max(doneMinute_, floorDiv(tickWall_, 60));
  lastMinute = tickMinute;
}

Deadline KitClock::setDeadline(int minutes, int seconds) {
  const std::int64_t add =
      static_cast<std::int64_t>(std::max(minutes, 0)) * 60 + std::max(seconds, 0);
  Deadline d;
  d.at = tickWall_ + add;
  const std::int64_t secondOfDay = floorMod(d.at, kDaySeconds);
  d.hour = static_cast<std::uint16_t>(secondOfDay / 3600);
  d.minute = static_cast<std::uint16_t>(secondOfDay / 60 % 60);
  d.second = static_cast<std::uint16_t>(secondOfDay % 60);
  return d;
}

bool KitClock::deadlineReached(const Deadline& d) {
  clockTick();
  return tickWall_ >= d.at;
}

PString KitClock::timeText() {
  const std::int64_t secondOfDay = floorMod(clock_.wallSeconds(), kDaySeconds);
  PString out;
  twoDigits(out, secondOfDay / 3600);
  out += ':';
  twoDigits(out, secondOfDay / 60 % 60);
  out += ':';
  twoDigits(out, secondOfDay % 60);
  return out;
}

}  // namespace kivo
