// CallerInput: the caller's bytes to keys, with a terminal's escape
// sequences taken out whole.
//
// A modern terminal sends escape sequences for many keys (cursor and
// function keys, Delete) and for its replies (cursor position reports,
// Device Attributes). Read byte by byte, their parameter bytes would act as
// hot keys. Every prompt reads the caller through this decoder, which
// recognises the sequences by their ECMA-48 structure, not by a table of
// known keys:
//
//   CSI   ESC [ parameters intermediates final (0x40-0x7E); ESC [ [ and one
//         byte, the Linux console's F1-F5 (PuTTY sends them too)
//   SS3   ESC O, optional parameters, one final byte
//   ESC + intermediates (0x20-0x2F) + final, and ESC + one final byte
//         (which includes the Alt + key a terminal sends as ESC + key)
//   OSC, DCS, APC, PM, SOS   ESC ] P _ ^ X, up to ST (ESC \) or BEL
//
// and drops them. Choices of ours:
// - Nothing of a sequence becomes a key, arrow keys and Delete included: the
//   door's line editor has no cursor to move, and Backspace is BS or DEL,
//   which come as plain bytes.
// - A lone ESC (the chat's end key, a prompt's ESC) is ESC once nothing has
//   followed it for kEscapeDelayMs. ESC before another ESC, a control byte,
//   DEL or a byte above 127 is a lone ESC at once.
// - Inside CSI and SS3 a control byte other than ESC, CAN and SUB is a key
//   as it stands (ECMA-48 executes it there); CAN and SUB abandon the
//   sequence, ESC starts a new one.
// - Bracketed paste (CSI 200 ~ ... CSI 201 ~): the text between the markers
//   comes out marked `pasted`; the console lets it into an edited line only
//   (its printable characters), never to a hot-key prompt.
// - Bounds: a sequence, string or paste that gets no byte for
//   kSequenceIdleMs is given up (its bytes so far are dropped), so a caller
//   who sends a lone ESC [ or an unended OSC is back to typing keys a second
//   later. At most kMaxQueued keys wait; more are dropped.
// - A cursor position report (CSI row ; column R) is kept for the terminal
//   probe (caller_charset.h), whenever it arrives.
//
// The bytes are CP437 as the line hands them over (a UTF-8 caller's text is
// translated by the line), so bytes above 127 are characters, never 8-bit
// control codes. Pure: bytes come with the time they arrived, like
// KeyDecoder's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace kivo {

// Finds a cursor position report (ESC [ row ; column R) in the bytes a
// terminal sends; everything around it is skipped. Numbers are capped.
class CursorReportReader {
 public:
  // True when b completes a report.
  bool feed(std::uint8_t b);
  int row() const { return row_; }
  int column() const { return column_; }

 private:
  enum class State : std::uint8_t { Ground, AfterEsc, Row, Column };
  State state_ = State::Ground;
  int row_ = 0, column_ = 0;
  bool digits_ = false;
};

struct CallerKey {
  std::uint8_t byte = 0;
  bool pasted = false;  // between bracketed paste markers
};

struct CursorReport {
  int row = 0, column = 0;
};

class CallerInput {
 public:
  static constexpr int kEscapeDelayMs = 200;
  static constexpr int kSequenceIdleMs = 1000;
  static constexpr std::size_t kMaxQueued = 4096;

  // One byte that arrived at nowMs (any monotonic millisecond count).
  void feed(std::uint8_t b, std::int64_t nowMs);
  // One byte found waiting at nowMs: it may have come at any time since the
  // last look, so a held ESC is not taken alone before it (only once it is
  // kSequenceIdleMs old).
  void feedWaiting(std::uint8_t b, std::int64_t nowMs);
  // Time is nowMs: a lone ESC older than the delay becomes a key, a stale
  // sequence or paste is given up.
  void tick(std::int64_t nowMs);
  // When tick() would turn a held ESC into a key; -1 when none is held.
  std::int64_t deadline() const;
  // A sequence (or a lone ESC) is being read.
  bool pending() const { return state_ != State::Ground; }

  bool hasKey() const { return !keys_.empty(); }
  const CallerKey& front() const { return keys_.front(); }
  CallerKey take();
  // Keys waiting are dropped; a sequence being read goes on being read.
  void dropKeys() { keys_.clear(); }

  // The last cursor position report since the last call, taken out.
  std::optional<CursorReport> takeCursorReport();

 private:
  enum class State : std::uint8_t {
    Ground,
    AfterEsc,
    EscIntermediate,
    Csi,
    LinuxKey,  // ESC [ [: one more byte (the Linux console's F1-F5)
    Ss3,
    String,     // OSC, DCS, APC, PM, SOS
    StringEsc,  // ESC inside a string: ST if "\" follows
  };

  void expire(std::int64_t nowMs, int escapeDelayMs);
  void process(std::uint8_t b);
  void afterEsc(std::uint8_t b);
  void csi(std::uint8_t b);
  void finishCsi(std::uint8_t final);
  void key(std::uint8_t b);
  void startSequence(State s);

  State state_ = State::Ground;
  std::int64_t lastByteMs_ = 0;
  bool pasting_ = false;
  // The parameter bytes of the CSI being read, as far as the paste markers
  // and the cursor report need them (longer ones are neither).
  char params_[8] = {};
  std::size_t paramLength_ = 0;
  bool paramsOverflow_ = false;
  bool intermediates_ = false;
  bool csiStarted_ = false;  // a byte came after ESC [
  CursorReportReader report_;
  std::optional<CursorReport> lastReport_;
  std::deque<CallerKey> keys_;
};

}  // namespace kivo
