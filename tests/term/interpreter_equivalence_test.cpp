// The interpreter against its reference copy (the code before its fast
// paths): on every seed file of the interpreter's and the text display's
// fuzz corpus and on random input, fed one byte per call, as one buffer and
// in random pieces, the screen (every cell, cursor, window, attribute), the
// interpreter's own state and the sounds must be the same byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "fakes/fake_clock.h"
#include "fakes/fake_speaker.h"
#include "term/interpreter.h"
#include "term/reference_interpreter.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

struct Settings {
  bool monochrome = false;
  bool quiet = false;
  bool window = false;  // a window of 40 x 10 from column 21, row 8
};

const Settings kSettings[] = {{}, {true, false, false}, {false, true, true}};

// What one run leaves: the screen and everything else the interpreter holds
// that a caller can see.
struct Outcome {
  Screen screen;
  std::uint16_t savedColumn = 0, savedRow = 0;
  std::uint32_t screenErases = 0;
  bool reverseVideo = false, inSequence = false;
  std::vector<FakeSpeaker::Event> sounds;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

template <typename Term>
void configure(Term& t, Screen& screen, const Settings& s) {
  t.localMonochrome = s.monochrome;
  t.bellQuiet = s.quiet;
  if (s.window) screen.setWindow(21, 8, 60, 17);
}

template <typename Term>
Outcome finish(const Term& t, Screen& screen, FakeSpeaker& speaker) {
  return {screen,         t.savedColumn,  t.savedRow,    t.screenErases,
          t.reverseVideo, t.inSequence(), speaker.events};
}

std::span<const std::uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

Outcome referenceRun(const std::string& in, const Settings& s) {
  Screen screen;
  FakeClock clock;
  FakeSpeaker speaker(&clock);
  reference::Interpreter t(screen, speaker, clock);
  configure(t, screen, s);
  for (char c : in) t.putLocal(static_cast<std::uint8_t>(c));
  return finish(t, screen, speaker);
}

// pieces: 0 one byte per call, 1 the whole buffer, else random lengths from
// 1 to `pieces`.
Outcome run(const std::string& in, const Settings& s, std::size_t pieces, std::uint32_t seed) {
  Screen screen;
  FakeClock clock;
  FakeSpeaker speaker(&clock);
  Interpreter t(screen, speaker, clock);
  configure(t, screen, s);
  if (pieces == 0) {
    for (char c : in) t.putLocal(static_cast<std::uint8_t>(c));
  } else if (pieces == 1) {
    t.putLocal(bytesOf(in));
  } else {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> length(1, pieces);
    for (std::size_t at = 0; at < in.size();) {
      const std::size_t n = std::min(length(rng), in.size() - at);
      // A copy of its own, so no piece reads past its end.
      const std::vector<std::uint8_t> piece(in.begin() + static_cast<std::ptrdiff_t>(at),
                                            in.begin() + static_cast<std::ptrdiff_t>(at + n));
      t.putLocal(std::span<const std::uint8_t>(piece));
      at += n;
    }
  }
  return finish(t, screen, speaker);
}

void expectSame(const std::string& name, const std::string& in) {
  for (const Settings& s : kSettings) {
    const Outcome want = referenceRun(in, s);
    const struct {
      const char* how;
      std::size_t pieces;
    } ways[] = {{"byte by byte", 0}, {"as one buffer", 1}, {"in pieces", 97}};
    for (const auto& way : ways) {
      const Outcome got = run(in, s, way.pieces, static_cast<std::uint32_t>(in.size()));
      if (got == want) continue;
      ADD_FAILURE() << name << " " << way.how << " (mono " << s.monochrome << ", quiet " << s.quiet
                    << ", window " << s.window << ")\nwant:\n"
                    << want.screen.dump() << "saved " << want.savedColumn << "," << want.savedRow
                    << " erases " << want.screenErases << " reverse " << want.reverseVideo
                    << " pending " << want.inSequence << " sounds " << want.sounds.size()
                    << "\ngot:\n"
                    << got.screen.dump() << "saved " << got.savedColumn << "," << got.savedRow
                    << " erases " << got.screenErases << " reverse " << got.reverseVideo
                    << " pending " << got.inSequence << " sounds " << got.sounds.size();
      return;
    }
  }
}

TEST(InterpreterEquivalence, CorpusFilesGiveTheReferenceScreens) {
  int files = 0;
  for (const char* dir : {"fuzz/corpus/term_fuzz", "fuzz/corpus/text_fuzz"}) {
    for (const auto& entry : fs::directory_iterator(fs::path(KIVO_SOURCE_DIR) / dir)) {
      std::ifstream f(entry.path(), std::ios::binary);
      const std::string in((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      expectSame(entry.path().filename().string(), in);
      ++files;
    }
  }
  EXPECT_GE(files, 10);
}

// Random input from alphabets that reach every state: bytes of any value,
// ANSI-heavy (ESC [ digits ; letters, CR LF, text) and AVATAR-heavy (^V
// codes, ^Y repeats with small counts, patterns), with the sequence starters
// often enough that sequences break into each other, and whole sequences
// with more parameters than are kept.
std::string randomInput(std::mt19937& rng, int flavour, std::size_t size) {
  static const std::string kAnsi = "\x1b\x1b\x1b[[[[0123456789;;;;;mmmHJKABCDfsuhlRM\"'=?\r\n ab";
  static const std::string kAvatar =
      "\x16\x16\x16\x19\x19\x01\x02\x03\x04\x05\x06\x07\x08\x0d\x0c\x09\x0e\x03 xy\r\n";
  std::uniform_int_distribution<int> any(0, 255);
  std::string s;
  s.reserve(size);
  while (s.size() < size) {
    switch (flavour) {
      case 0:
        s += static_cast<char>(any(rng));
        break;
      case 1:
        s += kAnsi[static_cast<std::size_t>(any(rng)) % kAnsi.size()];
        break;
      case 2: {
        // Whole sequences with up to 14 parameters (more than the ten kept).
        static const std::string kFinals = "mmmHfJKABCDsuhlRLM";
        s += "\x1b[";
        const int count = any(rng) % 15;
        for (int i = 0; i < count; ++i) {
          if (i > 0) s += ';';
          if (any(rng) % 4 != 0) s += std::to_string(any(rng) % 50);
        }
        s += kFinals[static_cast<std::size_t>(any(rng)) % kFinals.size()];
        s += kAnsi[static_cast<std::size_t>(any(rng)) % kAnsi.size()];
        break;
      }
      default:
        // Small numbers often, so counts, rows and columns make sense.
        s += any(rng) < 96 ? static_cast<char>(any(rng) % 12)
                           : kAvatar[static_cast<std::size_t>(any(rng)) % kAvatar.size()];
        break;
    }
  }
  return s;
}

TEST(InterpreterEquivalence, RandomInputGivesTheReferenceScreens) {
  std::mt19937 rng(20270102);
  for (int flavour = 0; flavour < 4; ++flavour) {
    for (int round = 0; round < 40; ++round) {
      const std::size_t size = round < 20 ? 64 + static_cast<std::size_t>(round) * 16 : 4096;
      expectSame("random flavour " + std::to_string(flavour) + " round " + std::to_string(round),
                 randomInput(rng, flavour, size));
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace kivo
