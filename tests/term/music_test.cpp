#include "term/music.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "fakes/fake_clock.h"
#include "fakes/fake_speaker.h"

namespace kivo {
namespace {

using Span = FakeSpeaker::Span;

struct Player {
  FakeClock clock;
  FakeSpeaker speaker{&clock};
  MusicState state;
  std::vector<Span> play(std::string_view s) {
    speaker.events.clear();
    playMusic(state, s, speaker, clock);
    return speaker.sounding();
  }
  std::int64_t now() { return clock.monotonicMs(); }
};

TEST(MusicTable, EqualTemperamentWithThreeExceptions) {
  for (int e = 1; e <= 84; ++e) {
    int expected = static_cast<int>(std::lround(440.0 * std::pow(2.0, (e - 34) / 12.0)));
    if (e == 2) expected = 70;
    if (e == 7) expected = 93;
    if (e == 48) expected = 987;
    EXPECT_EQ(noteFrequency(e), expected) << "entry " << e;
  }
  EXPECT_EQ(noteFrequency(1), 65);
  EXPECT_EQ(noteFrequency(34), 440);
  EXPECT_EQ(noteFrequency(84), 7902);
  // Outside the table: the nearest end.
  EXPECT_EQ(noteFrequency(0), 65);
  EXPECT_EQ(noteFrequency(85), 7902);
}

// One note: what sounds, for how long, and the silence after it.
struct NoteCase {
  const char* music;
  int hz;
  std::int64_t soundMs;
  std::int64_t totalMs;
};

void PrintTo(const NoteCase& c, std::ostream* os) { *os << '"' << c.music << '"'; }

class MusicNote : public ::testing::TestWithParam<NoteCase> {};

TEST_P(MusicNote, SoundsThenRests) {
  const NoteCase& c = GetParam();
  Player p;
  auto spans = p.play(c.music);
  ASSERT_EQ(spans.size(), 1u) << c.music;
  EXPECT_EQ(spans[0].hz, c.hz) << c.music;
  EXPECT_EQ(spans[0].lengthMs, c.soundMs) << c.music;
  EXPECT_EQ(p.now(), c.totalMs) << c.music;
  EXPECT_TRUE(p.speaker.silentAtEnd());
}

INSTANTIATE_TEST_SUITE_P(
    Notes, MusicNote,
    ::testing::Values(
        // Quarter at 120, normal style: 437.5 rounds to 438, then 62 silent.
        NoteCase{"C", 523, 438, 500}, NoteCase{"c", 523, 438, 500}, NoteCase{"ML C", 523, 500, 500},
        NoteCase{"MS C", 523, 375, 500}, NoteCase{"mn c", 523, 438, 500},
        // An eighth with a dot: 250 + 125.
        NoteCase{"C8.", 523, 328, 375}, NoteCase{"C8,", 523, 328, 375},
        // Two dots: T = 2250, so 1125 ms for a quarter.
        NoteCase{"C4..", 523, 984, 1125},
        // Sharp, plus and flat; the table's ends.
        NoteCase{"C#", 554, 438, 500}, NoteCase{"C+", 554, 438, 500}, NoteCase{"D-", 554, 438, 500},
        NoteCase{"O6B#", 7902, 438, 500}, NoteCase{"O0C-", 65, 438, 500},
        // Length 0 is the default; other lengths scale the time.
        NoteCase{"C0", 523, 438, 500}, NoteCase{"C1", 523, 1750, 2000},
        NoteCase{"C64", 523, 27, 31},   // 31.25 -> 31, 7/8 of it 27.125 -> 27
        NoteCase{"C3", 523, 584, 667},  // 666.67 -> 667, 583.625 -> 584
        // Halves round up: 240000 / 1280 = 187.5 -> 188, 7/8 of it 164.5 -> 165.
        NoteCase{"T40C32", 523, 165, 188},
        // Numbered notes ignore the octave and take the default length.
        NoteCase{"O5N34", 440, 438, 500}, NoteCase{"N0", 65, 438, 500},
        NoteCase{"N99", 7902, 438, 500}, NoteCase{"L8N34.", 440, 328, 375},
        // Tempo.
        NoteCase{"T255C", 523, 206, 235},  // 235.29 -> 235, 205.6 -> 206
        NoteCase{"T32C", 523, 1641, 1875}));

TEST(Music, LegatoRunsStraightIntoTheNextNote) {
  Player p;
  p.play("MLCD");
  const std::vector<FakeSpeaker::Event> want = {{523, 0}, {587, 500}, {0, 1000}};
  EXPECT_EQ(p.speaker.events, want);
}

TEST(Music, NormalStyleSilencesBetweenNotes) {
  Player p;
  p.play("CD");
  const std::vector<FakeSpeaker::Event> want = {
      {523, 0}, {0, 438}, {587, 500}, {0, 938}, {0, 1000}};
  EXPECT_EQ(p.speaker.events, want);
}

TEST(Music, PauseUsesWholeNumberDivisions) {
  struct Case {
    const char* music;
    std::int64_t ms;
  };
  const Case cases[] = {
      {"P4", 480},                                  // (240 / 4) x (1000 / 120) = 60 x 8
      {"P", 480},                                   // no number: the default length
      {"P0", 480},     {"P65", 480}, {"P1", 1920},  // 240 x 8
      {"P64", 24},                                  // 3 x 8
      {"P7", 272},                                  // 34 x 8
      {"P4.", 720},                                 // 60 x (1500 / 120 = 12)
      {"T255P4", 180},                              // 60 x 3
  };
  for (const Case& c : cases) {
    Player p;
    auto spans = p.play(c.music);
    EXPECT_TRUE(spans.empty()) << c.music;
    EXPECT_EQ(p.now(), c.ms) << c.music;
    EXPECT_TRUE(p.speaker.silentAtEnd());
  }
}

TEST(Music, SettingsAndTheirReplacements) {
  struct Case {
    const char* music;
    MusicState want;
  };
  auto with = [](std::uint16_t octave, std::uint16_t length, std::uint16_t tempo,
                 std::uint8_t style, bool background) {
    MusicState m;
    m.octave = octave;
    m.defaultLength = length;
    m.tempo = tempo;
    m.style = style;
    m.background = background;
    return m;
  };
  const Case cases[] = {
      {"O5", with(5, 4, 120, 7, false)},
      {"O9", with(6, 4, 120, 7, false)},
      {"o0<", with(0, 4, 120, 7, false)},
      {"O6>", with(6, 4, 120, 7, false)},
      {"<<", with(1, 4, 120, 7, false)},
      {">", with(4, 4, 120, 7, false)},
      {"O", with(0, 4, 120, 7, false)},
      {"L16", with(3, 16, 120, 7, false)},
      {"L0", with(3, 4, 120, 7, false)},
      {"L65", with(3, 4, 120, 7, false)},
      {"L8L", with(3, 4, 120, 7, false)},
      {"L65544", with(3, 8, 120, 7, false)},  // 16-bit wrap: 65544 is 8
      {"T200", with(3, 4, 200, 7, false)},
      {"T20", with(3, 4, 120, 7, false)},
      {"T300", with(3, 4, 120, 7, false)},
      {"T32t255", with(3, 4, 255, 7, false)},
      {"MS", with(3, 4, 120, 6, false)},
      {"ml", with(3, 4, 120, 8, false)},
      {"MLMN", with(3, 4, 120, 7, false)},
      {"MB", with(3, 4, 120, 7, true)},
      {"MBMF", with(3, 4, 120, 7, false)},
      {"MX", with(3, 4, 120, 7, false)},
      {"M", with(3, 4, 120, 7, false)},
      {"  12 xyz!", with(3, 4, 120, 7, false)},
  };
  for (const Case& c : cases) {
    Player p;
    auto spans = p.play(c.music);
    EXPECT_EQ(p.state, c.want) << c.music;
    EXPECT_TRUE(spans.empty()) << c.music;
    EXPECT_EQ(p.now(), 0) << c.music;
  }
}

TEST(Music, MovesPastTheLetterAfterM) {
  // "MC" reads C as the style letter (no style), so no note plays.
  Player p;
  EXPECT_TRUE(p.play("MC").empty());
  // A note follows a style command directly.
  EXPECT_EQ(p.play("MSC").size(), 1u);
}

TEST(Music, StateCarriesOverBetweenStrings) {
  Player p;
  p.play("O5T240MSL8");
  auto spans = p.play("C");
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].hz, 2093);
  EXPECT_EQ(spans[0].lengthMs, 94);  // 125 ms, 6/8 of it 93.75 -> 94
  spans = p.play("D");
  EXPECT_EQ(spans[0].hz, 2349);
}

TEST(Music, TheLastCharacterIsPlayed) {
  Player p;
  auto spans = p.play("T120 O4 L8 E D C");
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[2].hz, 1047);
  EXPECT_EQ(p.now(), 750);
}

TEST(Music, EndsSilent) {
  Player p;
  p.play("ML C");
  ASSERT_FALSE(p.speaker.events.empty());
  EXPECT_EQ(p.speaker.events.back(), (FakeSpeaker::Event{0, 500}));
  p.play("");
  EXPECT_EQ(p.speaker.events, (std::vector<FakeSpeaker::Event>{{0, 500}}));
}

// Dots grow the note time by half each: without a bound a few dozen of them
// hold the door in one note for hours (and overflow the arithmetic).
TEST(Music, ManyDotsAreCappedAtThirtySeconds) {
  const std::string dots(200, '.');
  struct Case {
    std::string music;
    bool note;
  };
  const Case cases[] = {
      {"T32L1C" + dots, true},
      {"T32N1" + dots, true},
      {"T32P1" + dots, false},
      {"C" + std::string(60, ','), true},
  };
  for (const Case& c : cases) {
    Player p;
    auto spans = p.play(c.music);
    EXPECT_EQ(p.now(), kMaxNoteMs) << c.music.substr(0, 8);
    if (c.note) {
      ASSERT_EQ(spans.size(), 1u);
      EXPECT_EQ(spans[0].lengthMs, 26250);  // 7/8 of the capped 30 s
    } else {
      EXPECT_TRUE(spans.empty());
    }
  }
  // A long tune of capped notes still ends.
  Player p;
  std::string tune;
  for (int i = 0; i < 8; ++i) tune += "C" + std::string(25, '.');
  p.play(tune);
  EXPECT_EQ(p.now(), 8 * kMaxNoteMs);
}

TEST(Music, DotsBelowTheCapAreExact) {
  // Ten dots: T goes 1000, 1500, 2250, 3375, 5062, 7593, 11389, 17083,
  // 25624, 38436, 57654 (halves dropped); a sixty-fourth at 255 lasts
  // 240 x 57654 / (255 x 64) = 847.85 -> 848 ms.
  Player p;
  p.play("T255L64C..........");
  EXPECT_EQ(p.now(), 848);
}

}  // namespace
}  // namespace kivo
