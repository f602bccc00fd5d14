// Screen: the PC 80 x 25 text screen as a plain value.
//
// Cells of character and attribute, a current window (1-based, inclusive
// corners), a cursor counted from the window's top left, and the current
// attribute. Pure memory: the display (platform/display.h) shows it on the
// sysop's terminal, tests read it back as text and attributes.
//
// Attribute byte: foreground bits 0-3, background bits 4-6, blink bit 7.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace kivo {

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};

enum class CursorShape : std::uint8_t { Underline, Block, Hidden };

class Screen {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;
  static constexpr std::size_t kVideoBytes = kColumns * kRows * 2;

  Screen();

  // Window. Corners out of order or off the screen are ignored; a valid
  // window moves the cursor to its top left.
  void setWindow(int x1, int y1, int x2, int y2);
  int windowLeft() const { return x1_; }
  int windowTop() const { return y1_; }
  int windowRight() const { return x2_; }
  int windowBottom() const { return y2_; }

  // Attribute. setForeground above 15 sets blink and uses the low 4 bits and
  // keeps only the old background bits; setBackground (value & 7) keeps the
  // foreground and blink bits.
  void setAttribute(std::uint8_t attr) { attr_ = attr; }
  std::uint8_t attribute() const { return attr_; }
  void setForeground(int colour);
  void setBackground(int colour);

  // Put one byte: CR, LF and BS act; every other byte is shown as its glyph.
  // Wraps after the window's last column and scrolls below its last row.
  // The printable step is here, inline: it is the interpreter's most common
  // operation.
  void putChar(std::uint8_t b) {
    if (b <= '\r' && (b == '\r' || b == '\n' || b == '\b')) [[unlikely]] {
      putControl(b);
      return;
    }
    cells_[at(x1_ + cx_ - 1, y1_ + cy_ - 1)] = Cell{b, attr_};
    if (++cx_ > x2_ - x1_ + 1) [[unlikely]] {
      cx_ = 1;
      lineFeed();
    }
  }
  // putChar for each byte, with runs of plain bytes copied a row at a time.
  void putText(std::span<const std::uint8_t> bytes);
  // count line feeds at once (a scroll of the whole window height or more
  // leaves it blank).
  void lineFeeds(int count);
  // Cursor, relative to the window; a position outside it is ignored.
  void gotoXY(int column, int row);
  int whereX() const { return cx_; }
  int whereY() const { return cy_; }
  // Cursor position on the whole screen, 1-based.
  int cursorColumn() const { return x1_ + cx_ - 1; }
  int cursorRow() const { return y1_ + cy_ - 1; }
  void setCursorShape(CursorShape s) { shape_ = s; }
  // The attribute the screen had when the program started (text modes
  // return to it).
  void setStartAttribute(std::uint8_t attr) { startAttr_ = attr; }
  std::uint8_t startAttribute() const { return startAttr_; }
  CursorShape cursorShape() const { return shape_; }

  void clearWindow();
  void clearToEndOfLine();
  // Blank (current attribute) or fill the rectangle given in whole-screen
  // coordinates, clipped to the window; the cursor does not move.
  void clearArea(int left, int top, int right, int bottom);
  void fillArea(int left, int top, int right, int bottom, Cell c);
  void insertLine();
  void deleteLine();
  // Text modes 0-3: clear, whole-screen window, the start attribute back.
  // Other numbers are ignored.
  void textMode(int mode);

  // A cell of the whole screen, 1-based column and row.
  const Cell& cell(int column, int row) const { return cells_[at(column, row)]; }
  void setCell(int column, int row, Cell c) { cells_[at(column, row)] = c; }

  // The video-memory view: character then attribute for each cell, row by
  // row, 4000 bytes.
  std::array<std::uint8_t, kVideoBytes> videoMemory() const;
  void setVideoMemory(std::span<const std::uint8_t, kVideoBytes> bytes);

  // Row text as the raw CP437 bytes (1-based row), trailing spaces kept.
  std::string rowText(int row) const;
  // Whole screen as UTF-8 text rows, then one row of hex attributes per
  // screen row, then a line with the cursor, window and attribute; for
  // KIVO_SCREEN_DUMP and test failure messages.
  std::string dump() const;

  friend bool operator==(const Screen&, const Screen&) = default;

 private:
  // The index of a cell in cells_ (1-based column and row on the screen).
  static std::size_t at(int column, int row) {
    return static_cast<std::size_t>((row - 1) * kColumns + column - 1);
  }
  // CR, LF and BS for putChar.
  void putControl(std::uint8_t b);
  void scrollUp(int lines);
  void lineFeed();
  void fillRow(int row, int fromColumn, int toColumn, Cell c);
  // Rows top to bottom of the screen, the window's columns.
  void fillRows(int top, int bottom, Cell c);
  // count rows of the window's columns from row `from` to row `to`.
  void moveRows(int to, int from, int count);
  std::array<Cell, kColumns * kRows> cells_{};
  int x1_ = 1, y1_ = 1, x2_ = kColumns, y2_ = kRows;
  int cx_ = 1, cy_ = 1;
  std::uint8_t attr_ = 0x07;
  std::uint8_t startAttr_ = 0x07;
  CursorShape shape_ = CursorShape::Underline;
};

// CP437 byte to its Unicode code point (0x00-0x1F and 0x7F as their glyphs).
char32_t cp437ToUnicode(std::uint8_t b);
// Appends a character of the Basic Multilingual Plane as UTF-8.
void appendUtf8(std::string& out, char32_t cp);
// The CP437 byte shown as Unicode code point u, or -1 when CP437 has none.
// Control characters (below 32 and 127) have none: typed keys come as
// ASCII bytes, not as the PC's control glyphs.
int unicodeToCp437(char32_t u);

}  // namespace kivo
