// ANSI music: the string between ESC [ M and ^N (or ^C), played on the PC
// speaker.
//
// Commands: notes A-G (with #, + or - and a length), N with a note number,
// O, <, > for the octave, L the default length, T the tempo, P a pause, and
// M followed by S, N, L (staccato, normal, legato) or B, F (background,
// foreground). Octave, length, tempo, style and the background flag carry
// over from one string to the next.
//
// Timing: a note lasts 240000 / (tempo x length) ms scaled by its dots, of
// which style/8 sounds and the rest is silent. Dots are unlimited in the
// notation, so the note time saturates and one note or pause never lasts
// more than 30 seconds: a string from the line cannot hold the door for
// hours.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/clock.h"
#include "platform/speaker.h"

namespace kivo {

struct MusicState {
  std::uint16_t octave = 3;         // 0-6
  std::uint16_t defaultLength = 4;  // 1-64
  std::uint16_t tempo = 120;        // 32-255 quarter notes a minute
  std::uint8_t style = 7;           // 6 staccato, 7 normal, 8 legato
  bool background = false;
  friend bool operator==(const MusicState&, const MusicState&) = default;
};

// The longest note or pause, in milliseconds.
constexpr std::int64_t kMaxNoteMs = 30000;

// Frequency in hertz of table entry 1-84 (entry 12 x octave + note, C = 1).
int noteFrequency(int entry);

// Plays the string to its end, then silences the speaker. Waits go through
// the clock.
void playMusic(MusicState& state, std::string_view music, Speaker& speaker, Clock& clock);

}  // namespace kivo
