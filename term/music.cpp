#include "term/music.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace kivo {
namespace {

// Equal temperament with A of octave 2 (entry 34) at 440 Hz, rounded; the
// three entries 2, 7 and 48 keep the values the PC tunes were written for.
constexpr std::array<int, 84> kFrequencies = {
    65,   70,   73,   78,   82,   87,   93,   98,   104,  110,  117,  123,   // octave 0
    131,  139,  147,  156,  165,  175,  185,  196,  208,  220,  233,  247,   // octave 1
    262,  277,  294,  311,  330,  349,  370,  392,  415,  440,  466,  494,   // octave 2
    523,  554,  587,  622,  659,  698,  740,  784,  831,  880,  932,  987,   // octave 3
    1047, 1109, 1175, 1245, 1319, 1397, 1480, 1568, 1661, 1760, 1865, 1976,  // octave 4
    2093, 2217, 2349, 2489, 2637, 2794, 2960, 3136, 3322, 3520, 3729, 3951,  // octave 5
    4186, 4435, 4699, 4978, 5274, 5588, 5920, 6272, 6645, 7040, 7459, 7902,  // octave 6
};

// The note time starts at 1000 and grows by half with every dot. Past this
// value every note and pause is already longer than the cap, so the time
// stops growing here instead of overflowing.
constexpr std::int64_t kMaxNoteTime = std::int64_t{1} << 40;

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  bool atEnd() const { return i_ >= s_.size(); }
  char peek() const { return atEnd() ? '\0' : s_[i_]; }
  char next() { return s_[i_++]; }
  bool digitHere() const { return !atEnd() && s_[i_] >= '0' && s_[i_] <= '9'; }

  // A run of decimal digits in 16 bits (wrapping); 0 when there is none.
  std::uint16_t number() {
    std::uint16_t n = 0;
    while (digitHere()) n = static_cast<std::uint16_t>(n * 10 + (next() - '0'));
    return n;
  }

  // A run of "." or ",": each adds half the note time to it.
  std::int64_t dots(std::int64_t t) {
    while (!atEnd() && (s_[i_] == '.' || s_[i_] == ',')) {
      ++i_;
      t = std::min(t + t / 2, kMaxNoteTime);
    }
    return t;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// num / den rounded to the nearest whole number, halves up (both positive).
std::int64_t roundedQuotient(std::int64_t num, std::int64_t den) {
  return (2 * num + den) / (2 * den);
}

void playNote(const MusicState& m, int entry, std::int64_t t, std::int64_t length, Speaker& speaker,
              Clock& clock) {
  std::int64_t d = roundedQuotient(240 * t, std::int64_t{m.tempo} * length);
  d = std::min(d, kMaxNoteMs);
  std::int64_t s = roundedQuotient(std::int64_t{m.style} * d, 8);
  std::int64_t r = d - s;
  speaker.tone(noteFrequency(entry));
  clock.delay(static_cast<int>(s));
  if (r != 0) {
    speaker.silence();
    clock.delay(static_cast<int>(r));
  }
}

}  // namespace

int noteFrequency(int entry) {
  return kFrequencies[static_cast<std::size_t>(std::clamp(entry, 1, 84) - 1)];
}

void playMusic(MusicState& m, std::string_view music, Speaker& speaker, Clock& clock) {
  static constexpr std::string_view kNoteLetters = "CcDdEFfGgAaB";
  Reader in(music);
  while (!in.atEnd()) {
    const char command = static_cast<char>(std::toupper(static_cast<unsigned char>(in.next())));
    std::int64_t t = 1000;
    std::int64_t length = m.defaultLength;
    switch (command) {
      case 'A':
      case 'B':
      case 'C':
      case 'D':
      case 'E':
      case 'F':
      case 'G': {
        int k = static_cast<int>(kNoteLetters.find(command)) + 1;
        if (in.peek() == '#' || in.peek() == '+') {
          in.next();
          ++k;
        } else if (in.peek() == '-') {
          in.next();
          --k;
        }
        if (in.digitHere()) {
          length = in.number();
          if (length == 0) length = m.defaultLength;
        }
        t = in.dots(t);
        playNote(m, std::clamp(12 * m.octave + k, 1, 84), t, length, speaker, clock);
        break;
      }
      case 'N': {
        int n = std::clamp(static_cast<int>(in.number()), 1, 84);
        t = in.dots(t);
        playNote(m, n, t, length, speaker, clock);
        break;
      }
      case 'O':
        m.octave = std::min<std::uint16_t>(in.number(), 6);
        break;
      case '<':
        if (m.octave > 0) --m.octave;
        break;
      case '>':
        if (m.octave < 6) ++m.octave;
        break;
      case 'L': {
        std::uint16_t n = in.number();
        m.defaultLength = (n >= 1 && n <= 64) ? n : 4;
        break;
      }
      case 'T': {
        std::uint16_t n = in.number();
        m.tempo = (n >= 32 && n <= 255) ? n : 120;
        break;
      }
      case 'P': {
        speaker.silence();
        std::int64_t n = in.number();
        if (n < 1 || n > 64) n = m.defaultLength;
        t = in.dots(t);
        std::int64_t wait = std::min((240 / n) * (t / m.tempo), kMaxNoteMs);
        clock.delay(static_cast<int>(wait));
        break;
      }
      case 'M': {
        if (in.atEnd()) break;
        switch (std::toupper(static_cast<unsigned char>(in.next()))) {
          case 'S':
            m.style = 6;
            break;
          case 'N':
            m.style = 7;
            break;
          case 'L':
            m.style = 8;
            break;
          case 'B':
            m.background = true;
            break;
          case 'F':
            m.background = false;
            break;
          default:
            break;
        }
        break;
      }
      default:
        break;  // spaces, stray digits, other letters
    }
  }
  speaker.silence();
}

}  // namespace kivo
