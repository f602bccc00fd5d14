#include "fakes/fake_keyboard.h"

namespace kivo {

void FakeKeyboard::typeAt(std::int64_t monoMs, std::string_view bytes) {
  for (char c : bytes) keys_.push_back(Timed{monoMs, static_cast<std::uint8_t>(c)});
}

void FakeKeyboard::pressExtendedAt(std::int64_t monoMs, std::uint8_t scanCode) {
  keys_.push_back(Timed{monoMs, 0});
  keys_.push_back(Timed{monoMs, scanCode});
}

bool FakeKeyboard::keyWaiting() {
  std::int64_t now = clock_ != nullptr ? clock_->monotonicMs() : 0;
  return !keys_.empty() && keys_.front().at <= now;
}

std::uint8_t FakeKeyboard::readKey() {
  // A real BIOS read would wait; a test that reads an empty keyboard gets 0.
  if (keys_.empty()) return 0;
  std::uint8_t b = keys_.front().b;
  keys_.pop_front();
  return b;
}

}  // namespace kivo
