// The end of a ZMODEM session as the bytes on the line show it.
//
// EndFrameWatch finds a ZFIN header in what a program writes: ZPAD ZDLE
// followed by the hex form ("B08") or a binary form ('A' or 'C', then the
// type byte 8). lrzsz's rz answers the sender's ZFIN with its own and then
// waits for the sender's "OO"; a sender that never says it (zssh's does
// not) leaves rz sending its ZFIN twice more, ten seconds apart, and those
// frames reach the caller's screen as text. Once rz's ZFIN has gone out
// every file has been closed (rz closes each at its ZEOF), so the session
// is over whatever comes after.
//
// CancelWatch finds the caller's skip in what the caller sends: five CAN
// (Ctrl-X) in a row, ZMODEM's abort. A receiver's headers hold one ZDLE
// (CAN) at a time, never five.
//
// Both are fed data as it passes, in any cuts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kivo {

class EndFrameWatch {
 public:
  void feed(const std::uint8_t* data, std::size_t n, std::int64_t nowMs);
  bool seen() const { return seenAtMs_ >= 0; }
  // When the first ZFIN was seen; -1 before.
  std::int64_t seenAtMs() const { return seenAtMs_; }

 private:
  enum class State : std::uint8_t { Ground, Pad, PadZdle, HexType, HexZero, Binary };
  State state_ = State::Ground;
  std::int64_t seenAtMs_ = -1;
};

class CancelWatch {
 public:
  static constexpr int kCancelRun = 5;
  void feed(const std::uint8_t* data, std::size_t n);
  bool seen() const { return seen_; }

 private:
  int run_ = 0;
  bool seen_ = false;
};

}  // namespace kivo
