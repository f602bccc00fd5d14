// FakeSpeaker: a Speaker for tests that records what it was told and when.
//
// Each tone or silence is one event with the clock's monotonic time at that
// moment, so a test with a FakeClock reads frequencies and durations back.
// `sounding()` turns the events into spans of sound (frequency, start,
// length), one per tone event, each ended by the event after it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/clock.h"
#include "platform/speaker.h"

namespace kivo {

class FakeSpeaker final : public Speaker {
 public:
  struct Event {
    int hz = 0;  // 0 for silence
    std::int64_t atMs = 0;
    friend bool operator==(const Event&, const Event&) = default;
  };
  struct Span {
    int hz = 0;
    std::int64_t startMs = 0;
    std::int64_t lengthMs = 0;
    friend bool operator==(const Span&, const Span&) = default;
  };

  // Without a clock every event is at time 0.
  explicit FakeSpeaker(Clock* clock = nullptr) : clock_(clock) {}

  void tone(int hz) override { events.push_back({hz, now()}); }
  void silence() override { events.push_back({0, now()}); }

  // The sounds, each ended by the next event (or by `endMs`, the clock's
  // time when not given, for a tone that is still on).
  std::vector<Span> sounding() const { return sounding(clock_ ? clock_->monotonicMs() : 0); }
  std::vector<Span> sounding(std::int64_t endMs) const {
    std::vector<Span> out;
    for (std::size_t i = 0; i < events.size(); ++i) {
      const Event& e = events[i];
      if (e.hz == 0) continue;
      std::int64_t end = i + 1 < events.size() ? events[i + 1].atMs : endMs;
      out.push_back({e.hz, e.atMs, end - e.atMs});
    }
    return out;
  }
  bool silentAtEnd() const { return events.empty() || events.back().hz == 0; }

  std::vector<Event> events;

 private:
  std::int64_t now() const { return clock_ ? clock_->monotonicMs() : 0; }
  Clock* clock_;
};

}  // namespace kivo
