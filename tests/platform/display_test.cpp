/*
 * Checks the local display without needing one that is active: which cells an update reports, how
 * PC attributes and CP437 bytes become terminal colours and glyphs, and when a display stays
 * headless. ShownCells remembers what earlier updates reported, so in its tests the order of the
 * setCell and update calls decides the expected result. The colour and glyph tests compare
 * functions from displayDetail with tables or ranges. The dump tests go through the file system,
 * writing a Screen out and reading the bytes back.
 */
#include "platform/display.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace kivo {
namespace {

using namespace displayDetail;

// Binary mode keeps the bytes as written; a file that cannot be opened gives an empty string,
// which the comparison with the expected text then catches.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// --- What is drawn --------------------------------------------------------

TEST(ShownCells, FirstUpdateDrawsEveryCellThenNothingUntilACellChanges) {
  // Nothing has been drawn yet, so the first update reports 80 x 25 = 2000 cells. The update also
  // records them as shown, which is why the same call straight after it is empty.
  Screen s;
  ShownCells shown;
  EXPECT_EQ(shown.update(s, 80, 25).size(), 2000u);
  EXPECT_TRUE(shown.update(s, 80, 25).empty());
  s.setCell(5, 3, {'X', 0x1E});
  s.setCell(80, 25, {0xC9, 0x07});
  // Columns come before rows and both count from 1, so {80, 25} is the bottom right cell. The
  // changes come in row order, row 3 before row 25.
  EXPECT_EQ(shown.update(s, 80, 25),
            (std::vector<CellChange>{{5, 3, {'X', 0x1E}}, {80, 25, {0xC9, 0x07}}}));
  EXPECT_TRUE(shown.update(s, 80, 25).empty());
}

// Reverse video changes how a blank cell looks, so the comparison must take in the attribute as
// well as the character.
TEST(ShownCells, AnAttributeChangeAloneIsAChange) {
  Screen s;
  ShownCells shown;
  shown.update(s, 80, 25);
  s.setCell(1, 1, {' ', 0x70});
  EXPECT_EQ(shown.update(s, 80, 25), (std::vector<CellChange>{{1, 1, {' ', 0x70}}}));
}

TEST(ShownCells, ASmallTerminalGetsOnlyItsPartAndTheRestWhenItGrows) {
  Screen s;
  ShownCells shown;
  EXPECT_EQ(shown.update(s, 40, 10).size(), 400u);
  // This change must neither be reported to the 40x10 terminal nor be recorded as shown, or the
  // cell would be missing when the terminal grows.
  s.setCell(60, 20, {'Z', 0x07});  // outside the small terminal
  s.setCell(2, 2, {'a', 0x07});
  EXPECT_EQ(shown.update(s, 40, 10), (std::vector<CellChange>{{2, 2, {'a', 0x07}}}));
  // Grown to full size: everything that was never drawn is drawn now, the
  // part drawn before only where it changed (nothing).
  std::vector<CellChange> grown = shown.update(s, 80, 25);
  EXPECT_EQ(grown.size(), 2000u - 400u);
  // A cell of the new part lies right of column 40 or below row 10; one inside both limits would
  // be a needless redraw.
  for (const CellChange& c : grown) EXPECT_TRUE(c.column > 40 || c.row > 10);
}

TEST(ShownCells, ASizeLargerThanTheScreenIsClipped) {
  Screen s;
  ShownCells shown;
  EXPECT_EQ(shown.update(s, 200, 60).size(), 2000u);
}

// The screen itself has not changed here; dropping the record of shown cells is what brings all
// 2000 back.
TEST(ShownCells, ForgetRedrawsEverything) {
  Screen s;
  ShownCells shown;
  shown.update(s, 80, 25);
  shown.forget();
  EXPECT_EQ(shown.update(s, 80, 25).size(), 2000u);
}

// --- Colours --------------------------------------------------------------

TEST(Colours, PcColoursMapToTheTerminalsColourNumbers) {
  // PC: black blue green cyan red magenta brown grey;
  // terminal: black red green yellow blue magenta cyan white.
  const int expected[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  // The two numberings swap the red and blue bits and keep green: PC 1 (blue) becomes 4, and PC 3
  // (blue and green) becomes 6.
  for (int pc = 0; pc < 8; ++pc) EXPECT_EQ(ansiColourOf(pc), expected[pc]) << pc;
}

// An attribute byte and the style it must give at one colour depth. The low four bits are the
// foreground, bits 4 to 6 the background, bit 7 blink. 0x1E is foreground 14 on background 1:
// brown becomes 3, plus 8 for bright is 11, on 4. With eight colours the bright bit turns into
// bold and the foreground stays 3.
struct StyleCase {
  std::uint8_t attr;
  ColourDepth depth;
  short fg, bg;  // expected pair colours (ignored in Mono)
  bool bold, blink;
};

TEST(Colours, AttributesAsPairsBoldAndBlink) {
  const StyleCase cases[] = {
      {0x07, ColourDepth::Sixteen, 7, 0, false, false},   // light grey on black
      {0x1E, ColourDepth::Sixteen, 11, 4, false, false},  // yellow on blue
      {0x4F, ColourDepth::Sixteen, 15, 1, false, false},  // white on red
      {0x08, ColourDepth::Sixteen, 8, 0, false, false},   // dark grey
      {0x8C, ColourDepth::Sixteen, 9, 0, false, true},    // blinking light red
      {0x1E, ColourDepth::Eight, 3, 4, true, false},      // yellow: brown + bold
      {0x70, ColourDepth::Eight, 0, 7, false, false},     // black on grey
      {0xF9, ColourDepth::Eight, 4, 7, true, true},
  };
  for (const StyleCase& c : cases) {
    CellStyle st = styleOf(c.attr, c.depth);
    short fg = -1, bg = -1;
    // Pair 0 is not looked up through pairColours; the test takes it as 7 on 0.
    if (st.pair == 0) {
      fg = 7;  // the default pair
      bg = 0;
    } else {
      pairColours(c.depth, st.pair, fg, bg);
    }
    EXPECT_EQ(fg, c.fg) << std::hex << int(c.attr);
    EXPECT_EQ(bg, c.bg) << std::hex << int(c.attr);
    EXPECT_EQ(st.bold, c.bold) << std::hex << int(c.attr);
    EXPECT_EQ(st.blink, c.blink) << std::hex << int(c.attr);
  }
}

// Bit 7 is blink and not a colour, so 16 foregrounds times 8 backgrounds leave 128 attributes to
// tell apart. With eight colours a bright and a plain foreground may differ in bold alone, hence
// bold in the key.
TEST(Colours, EveryAttributeHasItsOwnPairWithinTheCount) {
  for (ColourDepth depth : {ColourDepth::Sixteen, ColourDepth::Eight}) {
    std::set<std::pair<short, bool>> seen;  // (pair, bold) tells the colours apart
    for (int a = 0; a < 128; ++a) {
      CellStyle st = styleOf(static_cast<std::uint8_t>(a), depth);
      ASSERT_GE(st.pair, 0);
      ASSERT_LT(st.pair, pairsUsed(depth));
      seen.insert({st.pair, st.bold});
    }
    EXPECT_EQ(seen.size(), 128u);
  }
}

TEST(Colours, LightGreyOnBlackIsTheDefaultPair) {
  EXPECT_EQ(styleOf(0x07, ColourDepth::Sixteen).pair, 0);
  EXPECT_EQ(styleOf(0x07, ColourDepth::Eight).pair, 0);
}

// The CellStyle values are pair, bold, blink, reverse and underline, in that order. Without
// colours the pair stays 0, and blue (0x01) shows as underline.
TEST(Colours, MonochromeUsesReverseBoldAndUnderline) {
  EXPECT_EQ(styleOf(0x70, ColourDepth::Mono), (CellStyle{0, false, false, true, false}));
  EXPECT_EQ(styleOf(0x0F, ColourDepth::Mono), (CellStyle{0, true, false, false, false}));
  EXPECT_EQ(styleOf(0x01, ColourDepth::Mono), (CellStyle{0, false, false, false, true}));
  EXPECT_EQ(styleOf(0x87, ColourDepth::Mono), (CellStyle{0, false, true, false, false}));
}

// --- Glyphs ---------------------------------------------------------------

TEST(Glyphs, NoByteIsDrawnAsAControlCharacter) {
  for (int b = 0; b < 256; ++b) {
    char32_t u = glyphOf(static_cast<std::uint8_t>(b));
    // These ranges are the control characters below space, DEL and the block from 0x80 to 0x9F,
    // which a terminal may obey instead of drawing.
    EXPECT_FALSE(u < 0x20 || (u >= 0x7F && u < 0xA0)) << b;
  }
}

TEST(Glyphs, ControlCodesAreThePcGlyphs) {
  EXPECT_EQ(glyphOf(0x00), U' ');
  EXPECT_EQ(glyphOf(0x01), U'\u263A');  // smiley
  EXPECT_EQ(glyphOf(0x1B), U'\u2190');  // ESC is the left arrow
  EXPECT_EQ(glyphOf(0x07), U'\u2022');  // BEL is a bullet
  EXPECT_EQ(glyphOf(0x7F), U'\u2302');  // house
  EXPECT_EQ(glyphOf(0xC9), U'\u2554');  // double top left corner
  EXPECT_EQ(glyphOf('A'), U'A');
}

// With acs set, ch is a letter that selects a line-drawing character: 'l' is the upper left corner
// and 'q' the horizontal line. That is why ch itself stays printable ASCII.
TEST(Glyphs, FallbacksArePrintableAsciiOrLineDrawing) {
  for (int b = 0; b < 256; ++b) {
    Fallback f = fallbackOf(static_cast<std::uint8_t>(b));
    EXPECT_TRUE(f.ch >= 0x20 && f.ch < 0x7F) << b;
  }
  EXPECT_EQ(fallbackOf(0xC9).ch, 'l');
  EXPECT_TRUE(fallbackOf(0xC9).acs);
  EXPECT_EQ(fallbackOf(0xCD).ch, 'q');
  EXPECT_EQ(fallbackOf(0x1B).ch, ',');  // the left arrow
  EXPECT_EQ(fallbackOf(0x82).ch, 'e');  // e acute
  EXPECT_FALSE(fallbackOf(0x82).acs);
}

TEST(ClipNote, OnlyWhenTheTerminalIsSmallerThanTheScreen) {
  EXPECT_EQ(clipNote(80, 25), "");
  EXPECT_EQ(clipNote(132, 50), "");
  EXPECT_EQ(clipNote(79, 25), "[terminal 79x25, the screen is 80x25: clipped]");
  EXPECT_EQ(clipNote(80, 24), "[terminal 80x24, the screen is 80x25: clipped]");
}

// --- Headless and the dump ------------------------------------------------

TEST(DisplayFactory, NoneIsHeadless) {
  // The note starts non-empty to show that makeDisplay clears it when there is nothing to report.
  std::string note = "x";
  auto d = makeDisplay(LocalSettings{"none", "", ""}, {}, &note);
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(d->active());
  EXPECT_TRUE(d->hasColours());
  EXPECT_EQ(note, "");
  Screen s;
  d->refresh(s);  // draws nothing, must not fail
  d->suspend();
  d->resume();
  d->beep();
}

// The setting asks for the terminal, but the line already uses it, and the line wins.
TEST(DisplayFactory, ALineOnTheTerminalLeavesItHeadless) {
  auto d = makeDisplay(LocalSettings{"tty", "", ""}, LineUse{.tty = true});
  EXPECT_FALSE(d->active());
}

TEST(DisplayFactory, AnUnknownSettingIsHeadlessWithANote) {
  std::string note;
  auto d = makeDisplay(LocalSettings{"vga", "", ""}, {}, &note);
  EXPECT_FALSE(d->active());
  EXPECT_EQ(note, "KIVO_LOCAL: unknown value 'vga' (tty or none)");
}

TEST(ScreenDump, WritesTheTextAsUtf8ThenTheAttributes) {
  Screen s;
  s.setCell(1, 1, {0xC9, 0x1E});
  s.setCell(2, 1, {'K', 0x07});
  s.setCell(3, 1, {0x01, 0x4F});
  std::string path = ::testing::TempDir() + "kivo_screen_dump.txt";
  std::string error;
  ASSERT_TRUE(writeScreenDump(s, path, &error)) << error;
  std::string text = readFile(path);
  EXPECT_EQ(text, s.dump());
  // Searching backwards from position 0 can match at the start alone. The space after the three
  // glyphs is the untouched fourth cell.
  EXPECT_EQ(text.rfind("\u2554K\u263A ", 0), 0u) << "row 1 starts with the glyphs in UTF-8";
  // Two hex digits per cell in column order: 1e, 07 and 4f as set above, then 07 from the
  // untouched fourth cell.
  std::size_t attrRow = text.find("1e074f07");
  EXPECT_NE(attrRow, std::string::npos) << "the attributes of row 1";
  std::remove(path.c_str());
}

TEST(ScreenDump, OnlyWhenAskedAndFailureIsReported) {
  Screen s;
  EXPECT_TRUE(writeScreenDumpIfAsked(s, LocalSettings{}));
  std::string error;
  EXPECT_FALSE(writeScreenDumpIfAsked(s, LocalSettings{"", "", "/nonexistent/dir/dump"}, &error));
  // The text after the colon is left open, so the test does not depend on the wording of the
  // reason.
  EXPECT_EQ(error.rfind("cannot write /nonexistent/dir/dump: ", 0), 0u) << error;
}

}  // namespace
}  // namespace kivo
