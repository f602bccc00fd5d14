// Speaker seam: the PC speaker. Durations are the caller's business (it
// waits through the Clock between tone and silence).
#pragma once

namespace kivo {

class Speaker {
 public:
  virtual ~Speaker() = default;
  virtual void tone(int hz) = 0;
  virtual void silence() = 0;
};

}  // namespace kivo
