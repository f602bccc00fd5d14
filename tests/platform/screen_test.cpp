/*
 * Checks a text screen of 80 by 25 character cells, each with an attribute byte, by driving it as
 * a program would and reading back its cells, cursor and window. Coordinates are 1-based with the
 * column first: window corners, cells and cursorColumn/cursorRow count from the screen's corner,
 * while gotoXY and whereX/whereY count from the window's. Output, scrolling and clearing go
 * through the current window, cursor and attribute, so tests set these before the call under test.
 * rowText covers the full screen row, so screen column x is at string index x - 1.
 */
#include "platform/screen.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo {
namespace {

// Goes through unsigned bytes, since plain char may be signed and codes such as 0xC9 must arrive
// unchanged.
void put(Screen& s, std::string_view text) {
  for (char c : text) s.putChar(static_cast<std::uint8_t>(c));
}

std::string rowPrefix(const Screen& s, int row, int n) { return s.rowText(row).substr(0, n); }

TEST(ScreenWindow, InvalidCornersAreIgnored) {
  struct Case {
    int x1, y1, x2, y2;
  };
  const Case bad[] = {
      {0, 1, 80, 25},  // left off the screen
      {1, 0, 80, 25},  // top off the screen
      {1, 1, 81, 25},  // right off the screen
      {1, 1, 80, 26},  // bottom off the screen
      {10, 5, 9, 20},  // columns out of order
      {10, 5, 20, 4},  // rows out of order
  };
  for (const Case& c : bad) {
    Screen s;
    // The window and cursor start away from their defaults, so a rejected call that still homed
    // the cursor or reset the window would show.
    s.setWindow(5, 5, 30, 10);
    s.gotoXY(3, 4);
    s.setWindow(c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(s.windowLeft(), 5);
    EXPECT_EQ(s.windowTop(), 5);
    EXPECT_EQ(s.windowRight(), 30);
    EXPECT_EQ(s.windowBottom(), 10);
    EXPECT_EQ(s.whereX(), 3) << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2;
    EXPECT_EQ(s.whereY(), 4);
  }
}

TEST(ScreenWindow, ValidWindowHomesCursorAndPositionsAreRelative) {
  Screen s;
  s.gotoXY(40, 12);
  s.setWindow(11, 6, 20, 8);  // a single-cell-wide window is valid too
  EXPECT_EQ(s.whereX(), 1);
  EXPECT_EQ(s.whereY(), 1);
  EXPECT_EQ(s.cursorColumn(), 11);
  EXPECT_EQ(s.cursorRow(), 6);
  // The window is 10 columns by 3 rows, so this is its last cell: column 11 + 10 - 1 = 20, row 6 +
  // 3 - 1 = 8.
  s.gotoXY(10, 3);
  EXPECT_EQ(s.cursorColumn(), 20);
  EXPECT_EQ(s.cursorRow(), 8);
  // Outside the window: ignored.
  s.gotoXY(11, 1);
  s.gotoXY(1, 4);
  s.gotoXY(0, 1);
  EXPECT_EQ(s.whereX(), 10);
  EXPECT_EQ(s.whereY(), 3);
  Screen one;
  one.setWindow(7, 7, 7, 7);
  EXPECT_EQ(one.windowLeft(), 7);
  EXPECT_EQ(one.windowBottom(), 7);
}

TEST(ScreenAttribute, ForegroundAndBackgroundRules) {
  struct Case {
    std::uint8_t before;
    bool foreground;
    int value;
    std::uint8_t after;
  };
  // Bits 0-3 hold the foreground, 4-6 the background and 7 the blink flag. Foreground 20 on 0x17
  // keeps background 0x10, adds blink 0x80 and low bits 4, giving 0x94; background 4 on 0x8E keeps
  // 0x8E and adds 0x40, giving 0xCE.
  const Case cases[] = {
      {0x07, true, 14, 0x0E},      // plain foreground
      {0x9F, true, 2, 0x12},       // keeps only the background bits: blink dropped
      {0x17, true, 16 + 4, 0x94},  // above 15: blink and the low four bits
      {0x07, true, 31, 0x8F},     {0x8E, false, 4, 0xCE},  // background keeps foreground and blink
      {0x0E, false, 9, 0x1E},                              // background value AND 7
      {0xFF, false, 0, 0x8F},
  };
  for (const Case& c : cases) {
    Screen s;
    s.setAttribute(c.before);
    if (c.foreground) {
      s.setForeground(c.value);
    } else {
      s.setBackground(c.value);
    }
    EXPECT_EQ(s.attribute(), c.after) << "before " << int(c.before) << " value " << c.value;
  }
}

TEST(ScreenPut, CharactersTakeTheCurrentAttributeAndControlsAreGlyphs) {
  Screen s;
  s.setAttribute(0x1E);
  put(s, "A\x07\x1b\x7f");
  EXPECT_EQ(rowPrefix(s, 1, 4), std::string("A\x07\x1b\x7f"));
  EXPECT_EQ(s.cell(1, 1).attr, 0x1E);
  EXPECT_EQ(s.cell(5, 1).attr, 0x07);
  EXPECT_EQ(s.whereX(), 5);
}

TEST(ScreenPut, CrLfAndBackspace) {
  Screen s;
  put(s, "abc\b\bX");
  EXPECT_EQ(rowPrefix(s, 1, 3), "aXc");  // BS erases nothing
  put(s, "\rZ\n");
  EXPECT_EQ(rowPrefix(s, 1, 3), "ZXc");
  EXPECT_EQ(s.whereX(), 2);  // LF keeps the column
  EXPECT_EQ(s.whereY(), 2);
  s.gotoXY(1, 2);
  put(s, "\b");
  EXPECT_EQ(s.whereX(), 1);  // no BS past column 1
}

TEST(ScreenPut, WrapsAtWindowEdgeAndScrollsOnlyTheWindow) {
  Screen s;
  s.setCell(5, 4, Cell{'L', 0x07});  // left of the window
  s.setCell(9, 6, Cell{'B', 0x07});  // below the window
  s.setWindow(6, 3, 8, 5);           // 3 x 3
  s.setAttribute(0x20);
  put(s, "abcdefghi");  // the last cell: wraps and scrolls at once
  EXPECT_EQ(s.whereX(), 1);
  EXPECT_EQ(s.whereY(), 3);
  EXPECT_EQ(s.rowText(3).substr(5, 3), "def");
  EXPECT_EQ(s.rowText(4).substr(5, 3), "ghi");
  EXPECT_EQ(s.rowText(5).substr(5, 3), "   ");
  EXPECT_EQ(s.cell(6, 5).attr, 0x20);  // the new row in the current attribute
  EXPECT_EQ(s.cell(5, 4).ch, 'L');
  EXPECT_EQ(s.cell(9, 6).ch, 'B');
  EXPECT_EQ(s.cell(9, 3).ch, ' ');
  put(s, "\n\n\n");
  EXPECT_EQ(s.rowText(3).substr(5, 3), "   ");
  EXPECT_EQ(s.whereY(), 3);
}

TEST(ScreenPut, PutTextMatchesPutChar) {
  // Mixes controls, wrapping and scrolling: 2000 dots are a full 25 rows of 80 and overflow the 15
  // by 5 window many times, so the bulk call has to scroll just as putChar does.
  const std::string text =
      "Hello\r\nworld\bX" + std::string(200, '#') + "\n\n" + std::string(2000, '.') + "\x08\x0d";
  for (bool window : {false, true}) {
    Screen a, b;
    if (window) {
      a.setWindow(3, 20, 17, 24);
      b.setWindow(3, 20, 17, 24);
    }
    put(a, text);
    b.putText(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    EXPECT_EQ(a, b) << a.dump() << b.dump();
  }
}

TEST(ScreenPut, LineFeedsMatchOneAtATime) {
  struct Window {
    int x1, y1, x2, y2;
  };
  const Window windows[] = {{1, 1, 80, 25}, {3, 4, 50, 20}, {1, 10, 80, 12}, {7, 7, 7, 7}};
  for (const Window& w : windows) {
    for (int count : {0, 1, 2, 3, 10, 24, 25, 26, 255}) {
      for (int startRow : {1, 2, 3}) {
        Screen a;
        // Rows differ by one letter from their neighbours and the pattern repeats only after 26
        // rows, so no two of the 25 rows match and a scroll by the wrong distance shows up.
        for (int r = 1; r <= Screen::kRows; ++r)
          for (int c = 1; c <= Screen::kColumns; ++c)
            a.setCell(c, r, Cell{static_cast<std::uint8_t>('A' + (r + c) % 26), 0x07});
        a.setWindow(w.x1, w.y1, w.x2, w.y2);
        // In the one-cell window rows 2 and 3 are out of range, so the call is ignored and the
        // cursor stays at home.
        a.gotoXY(1, startRow);
        a.setAttribute(0x3C);
        Screen b = a;
        for (int i = 0; i < count; ++i) a.putChar('\n');
        b.lineFeeds(count);
        EXPECT_EQ(a, b) << "window " << w.x1 << "," << w.y1 << "-" << w.x2 << "," << w.y2
                        << " count " << count << " row " << startRow;
      }
    }
  }
}

TEST(ScreenClear, WindowAndEndOfLine) {
  Screen s;
  for (int r = 1; r <= Screen::kRows; ++r)
    for (int c = 1; c <= Screen::kColumns; ++c) s.setCell(c, r, Cell{'x', 0x07});
  s.setWindow(10, 10, 20, 12);
  s.setAttribute(0x47);
  s.gotoXY(5, 2);
  s.clearToEndOfLine();
  // Index 8 is column 9. Window column 5 is screen column 14, so columns 14 to 20 are blanked and
  // the x cells on both sides of them stay.
  EXPECT_EQ(s.rowText(11).substr(8, 14), "xxxxx       xx");
  EXPECT_EQ(s.cell(14, 11).attr, 0x47);
  EXPECT_EQ(s.whereX(), 5);
  s.clearWindow();
  EXPECT_EQ(s.rowText(10).substr(8, 14), "x           xx");
  EXPECT_EQ(s.rowText(12).substr(8, 14), "x           xx");
  EXPECT_EQ(s.rowText(13).substr(8, 14), "xxxxxxxxxxxxxx");
  EXPECT_EQ(s.whereX(), 1);
  EXPECT_EQ(s.whereY(), 1);
}

TEST(ScreenLines, InsertAndDeleteInsideTheWindow) {
  Screen s;
  for (int r = 1; r <= 6; ++r)
    for (int c = 1; c <= 6; ++c) s.setCell(c, r, Cell{static_cast<std::uint8_t>('0' + r), 0x07});
  s.setWindow(2, 2, 4, 5);
  s.gotoXY(2, 2);  // screen row 3
  s.setAttribute(0x30);
  // Rows from the cursor down shift one row within columns 2 to 4; the other columns keep their
  // digits, which gives mixed rows such as 433344.
  s.insertLine();
  EXPECT_EQ(rowPrefix(s, 2, 6), "222222");
  EXPECT_EQ(rowPrefix(s, 3, 6), "3   33");
  EXPECT_EQ(rowPrefix(s, 4, 6), "433344");
  EXPECT_EQ(rowPrefix(s, 5, 6), "544455");  // the window's last row lost its 5s
  EXPECT_EQ(rowPrefix(s, 6, 6), "666666");
  EXPECT_EQ(s.cell(3, 3).attr, 0x30);
  EXPECT_EQ(s.whereX(), 2);
  // The first delete removes the inserted blank row and the second removes the 3s, so the 4s land
  // in row 3 and two blank rows come in at the bottom.
  s.deleteLine();
  s.deleteLine();
  EXPECT_EQ(rowPrefix(s, 2, 6), "222222");
  EXPECT_EQ(rowPrefix(s, 3, 6), "344433");
  EXPECT_EQ(rowPrefix(s, 4, 6), "4   44");
  EXPECT_EQ(rowPrefix(s, 5, 6), "5   55");
  EXPECT_EQ(rowPrefix(s, 6, 6), "666666");
}

TEST(ScreenTextMode, ModesZeroToThreeResetAndOthersAreIgnored) {
  for (int mode : {0, 1, 2, 3}) {
    Screen s;
    s.setStartAttribute(0x1F);
    put(s, "junk");
    s.setWindow(5, 5, 10, 10);
    s.setAttribute(0x4E);
    s.textMode(mode);
    EXPECT_EQ(s.windowLeft(), 1);
    EXPECT_EQ(s.windowTop(), 1);
    EXPECT_EQ(s.windowRight(), 80);
    EXPECT_EQ(s.windowBottom(), 25);
    EXPECT_EQ(s.attribute(), 0x1F);
    EXPECT_EQ(s.cell(1, 1), (Cell{' ', 0x1F}));
    EXPECT_EQ(s.cell(80, 25), (Cell{' ', 0x1F}));
    EXPECT_EQ(s.cursorColumn(), 1);
  }
  Screen s;
  put(s, "keep");
  Screen before = s;
  s.textMode(4);
  s.textMode(-1);
  EXPECT_EQ(s, before);
}

TEST(ScreenVideoMemory, CharacterThenAttributeRowByRow) {
  Screen s;
  s.setCell(1, 1, Cell{'A', 0x1E});
  s.setCell(80, 1, Cell{'B', 0x2F});
  s.setCell(1, 2, Cell{'C', 0x30});
  s.setCell(80, 25, Cell{'D', 0x4F});
  auto v = s.videoMemory();
  EXPECT_EQ(v[0], 'A');
  EXPECT_EQ(v[1], 0x1E);
  // A cell's offset is ((row - 1) * 80 + column - 1) * 2: column 80 of row 1 gives 158, and the
  // last cell gives 1999 * 2 = 3998.
  EXPECT_EQ(v[158], 'B');
  EXPECT_EQ(v[159], 0x2F);
  EXPECT_EQ(v[160], 'C');
  EXPECT_EQ(v[161], 0x30);
  EXPECT_EQ(v[3998], 'D');
  EXPECT_EQ(v[3999], 0x4F);
  EXPECT_EQ(v[2], ' ');
  EXPECT_EQ(v[3], 0x07);
  Screen t;
  t.setVideoMemory(v);
  for (int r = 1; r <= Screen::kRows; ++r) EXPECT_EQ(t.rowText(r), s.rowText(r));
  EXPECT_EQ(t.videoMemory(), v);
}

TEST(ScreenFill, AreaIsClippedToTheWindow) {
  Screen s;
  s.setWindow(3, 3, 6, 5);
  s.gotoXY(2, 2);
  // The area is given in screen coordinates and is cut off at the window's corner (6, 5), which
  // leaves columns 5-6 of rows 4-5. The cursor must not move.
  s.fillArea(5, 4, 40, 20, Cell{'#', 0x5A});
  EXPECT_EQ(s.rowText(3).substr(0, 8), "        ");
  EXPECT_EQ(s.rowText(4).substr(0, 8), "    ##  ");
  EXPECT_EQ(s.rowText(5).substr(0, 8), "    ##  ");
  EXPECT_EQ(s.rowText(6).substr(0, 8), "        ");
  EXPECT_EQ(s.cell(6, 5).attr, 0x5A);
  EXPECT_EQ(s.whereX(), 2);
  EXPECT_EQ(s.whereY(), 2);
}

TEST(Cp437, GlyphsOfControlCodesAndHighHalf) {
  struct Case {
    std::uint8_t b;
    char32_t cp;
  };
  const Case cases[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x07, U'\u2022'}, {0x0A, U'\u25D9'}, {0x0D, U'\u266A'},
      {0x1B, U'\u2190'}, {0x1F, U'\u25BC'}, {0x20, U' '},      {'A', U'A'},       {0x7E, U'~'},
      {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0xB0, U'\u2591'}, {0xC4, U'\u2500'}, {0xC9, U'\u2554'},
      {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
  };
  for (const Case& c : cases) EXPECT_EQ(cp437ToUnicode(c.b), c.cp) << int(c.b);
  // Every code but the blank ones maps to a distinct code point.
  std::u32string seen;
  // Starts at 1 and skips 0x20 because 0x00 and 0x20 both map to a space; 0xFF is kept, as its
  // no-break space is a separate code point.
  for (int b = 1; b < 256; ++b) {
    if (b == 0x20) continue;
    char32_t cp = cp437ToUnicode(static_cast<std::uint8_t>(b));
    EXPECT_EQ(seen.find(cp), std::u32string::npos) << b;
    EXPECT_GE(cp, U' ') << b;
    seen += cp;
  }
}

TEST(ScreenDump, TextAsUtf8ThenAttributes) {
  Screen s;
  s.setAttribute(0x1E);
  put(s, "\xC9\xCD\xBB");
  std::string d = s.dump();
  EXPECT_EQ(d.substr(0, 9), "\u2554\u2550\u2557");
  std::size_t attrs = 0;
  // Steps past one newline per screen row to reach the attribute block, where a cell takes two hex
  // digits; the fourth cell, 07, was never written.
  for (int i = 0; i < Screen::kRows; ++i) attrs = d.find('\n', attrs) + 1;
  EXPECT_EQ(d.substr(attrs, 8), "1e1e1e07");
  EXPECT_NE(d.find("cursor 4,1"), std::string::npos);
}

}  // namespace
}  // namespace kivo
