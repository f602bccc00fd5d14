// The interpreter as it was before its fast paths, kept as the oracle the
// equivalence test holds the real one to. It draws through the small
// screen steps in reference_interpreter.cpp (plain putChar over the Screen's
// public calls), so neither the interpreter's nor the screen's fast paths
// are in it. Do not optimise this copy.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "platform/clock.h"
#include "platform/pstring.h"
#include "platform/screen.h"
#include "platform/speaker.h"
#include "term/music.h"

namespace kivo::reference {

class Interpreter {
 public:
  Interpreter(Screen& screen, Speaker& speaker, Clock& clock);

  // Interpret one byte.
  void putLocal(std::uint8_t b);
  // The same for each byte in turn (a convenience for text and tests).
  void putLocal(std::span<const std::uint8_t> bytes);
  // True while a sequence or code is incomplete.
  bool inSequence() const { return state_ != State::Ground; }

  // Stored by ESC [ s or by a cursor position report (ESC [ row ; col R).
  std::uint16_t savedColumn = 0, savedRow = 0;
  // Counts ESC [ 2 J. The PC console clears and homes the cursor on it; a
  // VT-style terminal only clears, so the console follows each one with a
  // cursor home for the caller.
  std::uint32_t screenErases = 0;
  bool reverseVideo = false;
  // Set once at start-up from the BBS configuration.
  bool localMonochrome = false;
  bool bellQuiet = false;

  Screen& screen() { return screen_; }
  const Screen& screen() const { return screen_; }
  MusicState& music() { return music_; }

 private:
  // The states of the byte machine, by what has been read so far.
  enum class State : std::uint8_t {
    Ground,            // 0
    AfterEsc,          // 1  ESC
    CsiEntry,          // 2  ESC [
    CsiParameter,      // 3  a parameter expected
    CsiAfterValue,     // 4  after a quoted string, or ";" after a number
    CsiQuoted,         // 5  inside a quoted string
    CsiNumber,         // 6  inside a number
    Music,             // 7  ESC [ M ... up to ^N or ^C
    AvatarCommand,     // 8  ^V
    RepeatChar,        // 9  ^Y, then the character and the count
    AvatarAttribute,   // 10 ^V ^A
    AvatarPosition,    // 11 ^V ^H, then row and column
    AvatarPatternLen,  // 12 ^V ^Y
    AvatarPattern,     // 13 ^V ^Y length, the pattern, the count
    AvatarArea,        // 14 ^V ^M attribute, character, rows, columns
  };

  void feed(std::uint8_t b);
  void control(std::uint8_t b);
  void finalByte(std::uint8_t b);
  void selectGraphicRendition();
  void avatarCommand(std::uint8_t b);
  void bell();
  void moveTo(int column, int row);
  void expandPattern(std::uint8_t count);
  void setAttribute(std::uint8_t attr);

  Screen& screen_;
  Speaker& speaker_;
  Clock& clock_;
  MusicState music_;

  State state_ = State::Ground;
  std::array<std::uint16_t, 10> params_{};
  std::uint16_t index_ = 0;  // 1-based parameter index; a byte counter in AVATAR codes
  PString buffer_;
  std::uint8_t quote_ = 0;

  // Replay of an expanded ^V ^Y pattern.
  bool replaying_ = false;
  int nestedExpansions_ = 0;
  int bellsLeft_ = 0;
  std::string replay_;
  std::size_t replayAt_ = 0;
};

}  // namespace kivo::reference
