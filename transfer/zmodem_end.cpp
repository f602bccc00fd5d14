#include "transfer/zmodem_end.h"

namespace kivo {
namespace {

constexpr std::uint8_t kZpad = '*', kZdle = 0x18, kZfin = 8;

}  // namespace

void EndFrameWatch::feed(const std::uint8_t* data, std::size_t n, std::int64_t nowMs) {
  for (std::size_t i = 0; i < n && !seen(); ++i) {
    const std::uint8_t b = data[i];
    switch (state_) {
      case State::Ground:
        if (b == kZpad) state_ = State::Pad;
        break;
      case State::Pad:
        if (b == kZdle) {
          state_ = State::PadZdle;
        } else if (b != kZpad) {
          state_ = State::Ground;
        }
        break;
      case State::PadZdle:
        if (b == 'B') {
          state_ = State::HexType;  // ZHEX
        } else if (b == 'A' || b == 'C') {
          state_ = State::Binary;  // ZBIN, ZBIN32
        } else {
          state_ = b == kZpad ? State::Pad : State::Ground;
        }
        break;
      case State::HexType:
        state_ = b == '0' ? State::HexZero : b == kZpad ? State::Pad : State::Ground;
        break;
      case State::HexZero:
        if (b == '8') seenAtMs_ = nowMs;
        state_ = b == kZpad ? State::Pad : State::Ground;
        break;
      case State::Binary:
        if (b == kZfin) seenAtMs_ = nowMs;
        state_ = b == kZpad ? State::Pad : State::Ground;
        break;
    }
  }
}

void CancelWatch::feed(const std::uint8_t* data, std::size_t n) {
  for (std::size_t i = 0; i < n && !seen_; ++i) {
    run_ = data[i] == kZdle ? run_ + 1 : 0;
    if (run_ >= kCancelRun) seen_ = true;
  }
}

}  // namespace kivo
