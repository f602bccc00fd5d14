// FakeEventWait: the event wait for tests. Instead of sleeping it lets the
// time pass on the clock it was given (Clock::delay, which a FakeClock turns
// into advancing), so a wait of 285 seconds takes no real time.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "platform/event_wait.h"

namespace kivo {

class FakeEventWait final : public EventWait {
 public:
  explicit FakeEventWait(Clock& clock) : clock_(clock) {}

  int waitForEvents(int /*lineFd*/, int /*keyFd*/, int timeoutMs) override {
    ++waits;
    if (timeoutMs > longestWaitMs) longestWaitMs = timeoutMs;
    if (timeoutMs > 0) clock_.delay(timeoutMs);
    return 0;
  }

  int waits = 0;
  int longestWaitMs = 0;

 private:
  Clock& clock_;
};

}  // namespace kivo
