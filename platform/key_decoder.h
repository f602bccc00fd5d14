// KeyDecoder: terminal key bytes to the BIOS view of the keyboard.
//
// A pure state machine: feed() takes one byte with the time it arrived,
// tick() tells it that time has passed, and the decoded BIOS bytes queue up
// for take(). Nothing here reads a descriptor or a clock, so the lone-ESC
// delay is testable to the millisecond.
//
// What it understands:
// - CSI (ESC [) and SS3 (ESC O) sequences of xterm, VT220, rxvt and the
//   Linux console for F1-F12, the cursor keys, Home, End, PgUp, PgDn, Ins,
//   Del and Shift-Tab, with xterm's modifier parameter (Shift, Alt, Ctrl give
//   the PC's shifted, Alt and Ctrl scan codes where the PC has them, else
//   the plain key). Unknown complete sequences are dropped: they are keys
//   the PC keyboard does not have.
// - Alt-letters (and Alt with digits, "-", "=" and the unshifted
//   punctuation keys) sent as ESC + character or with the meta bit
//   (0x80 | character), as the byte 0 and the key's PC scan code.
// - With `utf8`, a well-formed UTF-8 character becomes its CP437 byte (one
//   that CP437 lacks is dropped); a byte with the high bit that starts no
//   well-formed character is read as the meta bit.
// - Backspace sent as DEL (127) becomes 8, as the PC's Backspace gives; the
//   byte 0 (Ctrl-@) becomes the extended key 0, 3 as on the PC, so a 0 from
//   here always has a scan code after it.
//
// An ESC (or a UTF-8 lead byte) that nothing follows within `escapeDelayMs`
// is taken as it stands: a lone ESC stays ESC, ESC + a character is Alt +
// that character, a cut-off sequence comes out as its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace kivo {

class KeyDecoder {
 public:
  struct Options {
    int escapeDelayMs = 50;
    bool utf8 = true;
  };
  // Keys beyond this many BIOS bytes are dropped, as a full PC type-ahead
  // buffer drops them; an extended key is never split.
  static constexpr std::size_t kMaxQueued = 4096;

  KeyDecoder() : KeyDecoder(Options{}) {}
  explicit KeyDecoder(Options options) : options_(options) {}

  // One byte that arrived at nowMs (any monotonic millisecond count).
  void feed(std::uint8_t b, std::int64_t nowMs);
  // Time is nowMs: a pending sequence older than the delay is resolved.
  void tick(std::int64_t nowMs);
  // The input has ended: whatever is pending is resolved now.
  void finish();

  // The time at which tick() would resolve the pending bytes, or -1 when
  // nothing is pending.
  std::int64_t deadline() const;
  bool pending() const { return !held_.empty(); }

  bool hasKey() const { return !out_.empty(); }
  std::size_t queued() const { return out_.size(); }
  // The next BIOS byte; only when hasKey().
  std::uint8_t take();

 private:
  enum class State { Ground, AfterEsc, Csi, Ss3, Utf8 };

  void process(std::uint8_t b);
  void ground(std::uint8_t b);
  void afterEsc(std::uint8_t b);
  void sequence(std::uint8_t b);
  void utf8Continue(std::uint8_t b);
  void finishSequence(std::uint8_t final);
  void resolveHeld();
  void reset();

  void plain(std::uint8_t b);
  void extended(std::uint8_t scanCode);
  // Alt + character c as its scan code; false when the PC has none.
  bool alt(std::uint8_t c);
  void highByte(std::uint8_t b);

  Options options_;
  State state_ = State::Ground;
  std::string held_;       // bytes of the sequence being read
  bool overflow_ = false;  // the sequence outgrew held_: drop it at its end
  std::int64_t lastByteMs_ = 0;
  int utf8Need_ = 0;  // continuation bytes still to come
  char32_t utf8Code_ = 0;
  std::deque<std::uint8_t> out_;
};

}  // namespace kivo
