// Event wait seam: the one place the door kit sleeps.
//
// waitForEvents sleeps in poll() until the line descriptor or the keyboard
// descriptor becomes readable, or timeoutMs passes. A descriptor of -1 is
// not watched. The door kit never asks for more than 250 ms at a time, so it
// looks at the clock at least four times a second. Tests replace it with a
// fake that advances the fake clock instead of sleeping.
#pragma once

namespace kivo {

namespace eventBits {
constexpr int kLine = 1;  // the line descriptor is readable (or hung up)
constexpr int kKey = 2;   // the keyboard descriptor is readable
}  // namespace eventBits

class EventWait {
 public:
  virtual ~EventWait() = default;
  // Returns the eventBits that became ready, 0 on time-out or interruption.
  virtual int waitForEvents(int lineFd, int keyFd, int timeoutMs) = 0;
};

// The host's poll().
EventWait& systemEventWait();

}  // namespace kivo
