// FakeKeyboard: the local keyboard for tests.
//
// Keys are scripted bytes: type() makes them waiting at once, typeAt() from a
// monotonic time of the clock on. An extended key is the byte 0 followed by
// its scan code (pressExtended).
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>

#include "platform/clock.h"
#include "platform/keyboard.h"

namespace kivo {

class FakeKeyboard final : public Keyboard {
 public:
  explicit FakeKeyboard(Clock* clock = nullptr) : clock_(clock) {}

  void type(std::string_view bytes) { typeAt(0, bytes); }
  void typeAt(std::int64_t monoMs, std::string_view bytes);
  void pressExtended(std::uint8_t scanCode) { pressExtendedAt(0, scanCode); }
  void pressExtendedAt(std::int64_t monoMs, std::uint8_t scanCode);
  std::size_t pending() const { return keys_.size(); }

  int fd = -1;

  bool keyWaiting() override;
  std::uint8_t readKey() override;
  int pollFd() const override { return fd; }

 private:
  struct Timed {
    std::int64_t at;
    std::uint8_t b;
  };
  Clock* clock_;
  std::deque<Timed> keys_;
};

}  // namespace kivo
