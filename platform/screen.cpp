#include "platform/screen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace kivo {

Screen::Screen() {
  for (Cell& c : cells_) c = Cell{' ', startAttr_};
}

void Screen::setWindow(int x1, int y1, int x2, int y2) {
  if (x1 < 1 || y1 < 1 || x2 > kColumns || y2 > kRows || x1 > x2 || y1 > y2) return;
  x1_ = x1;
  y1_ = y1;
  x2_ = x2;
  y2_ = y2;
  cx_ = 1;
  cy_ = 1;
}

void Screen::setForeground(int colour) {
  // Colour 20 on attribute 0x17 gives fg 0x84 and the result 0x94: blinking red on the old blue
  // background.
  std::uint8_t fg = static_cast<std::uint8_t>(colour & 0x0F);
  if (colour > 15) fg |= 0x80;
  attr_ = static_cast<std::uint8_t>((attr_ & 0x70) | fg);
}

void Screen::setBackground(int colour) {
  // Mask 0x8F keeps blink and foreground: background 1 on 0x87 gives 0x97.
  attr_ = static_cast<std::uint8_t>((attr_ & 0x8F) | ((colour & 7) << 4));
}

void Screen::putControl(std::uint8_t b) {
  switch (b) {
    case '\r':
      cx_ = 1;
      return;
    case '\n':
      lineFeed();
      return;
    default:  // '\b'
      if (cx_ > 1) --cx_;
      return;
  }
}

void Screen::putText(std::span<const std::uint8_t> bytes) {
  const int width = x2_ - x1_ + 1;
  const std::uint8_t attr = attr_;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::uint8_t b = bytes[i];
    if (b <= '\r' && (b == '\r' || b == '\n' || b == '\b')) {
      putControl(b);
      ++i;
      continue;
    }
    // Copy the run that fits on the cursor row in one go, the column in a
    // local (a store to a cell could otherwise change any member).
    Cell* row = &cells_[at(x1_, y1_ + cy_ - 1)];
    int cx = cx_;
    while (i < bytes.size() && cx <= width) {
      b = bytes[i];
      if (b <= '\r' && (b == '\r' || b == '\n' || b == '\b')) break;
      row[cx - 1] = Cell{b, attr};
      ++cx;
      ++i;
    }
    cx_ = cx;
    if (cx_ > width) {
      cx_ = 1;
      lineFeed();
    }
  }
}

void Screen::lineFeed() {
  if (cy_ < y2_ - y1_ + 1) {
    ++cy_;
  } else {
    scrollUp(1);
  }
}

void Screen::lineFeeds(int count) {
  if (count <= 0) return;
  // In a 25-row window with the cursor on row 23, five feeds move it down 2 rows to 25 and scroll
  // the other 3.
  const int below = y2_ - y1_ + 1 - cy_;
  const int step = std::min(count, below);
  cy_ += step;
  scrollUp(count - step);
}

void Screen::gotoXY(int column, int row) {
  if (column < 1 || row < 1 || column > x2_ - x1_ + 1 || row > y2_ - y1_ + 1) return;
  cx_ = column;
  cy_ = row;
}

namespace {

// n copies of c from p: one cell, then doubling copies of what is there.
void fillCells(Cell* p, std::size_t n, Cell c) {
  if (n == 0) return;
  p[0] = c;
  // Each copy is at most as long as the part already filled, so source and target do not overlap
  // and memcpy is allowed. For n = 10 the filled length goes 1, 2, 4, 8, 10.
  for (std::size_t done = 1; done < n;) {
    std::size_t k = std::min(done, n - done);
    std::memcpy(p + done, p, k * sizeof(Cell));
    done += k;
  }
}

}  // namespace

void Screen::fillRow(int row, int fromColumn, int toColumn, Cell c) {
  // A reversed range must stop here, since a negative length cast to size_t would become a huge
  // count.
  if (toColumn < fromColumn) return;
  fillCells(&cells_[at(fromColumn, row)], static_cast<std::size_t>(toColumn - fromColumn + 1), c);
}

void Screen::fillRows(int top, int bottom, Cell c) {
  if (bottom < top) return;
  if (x1_ == 1 && x2_ == kColumns) {
    // Whole-width rows are one run of cells.
    fillCells(&cells_[at(1, top)], static_cast<std::size_t>(bottom - top + 1) * kColumns, c);
    return;
  }
  for (int r = top; r <= bottom; ++r) fillRow(r, x1_, x2_, c);
}

void Screen::fillArea(int left, int top, int right, int bottom, Cell c) {
  // After clipping, a rectangle wholly outside the window has left > right or top > bottom, and
  // the loop then draws nothing.
  left = std::max(left, x1_);
  top = std::max(top, y1_);
  right = std::min(right, x2_);
  bottom = std::min(bottom, y2_);
  for (int r = top; r <= bottom && left <= right; ++r) fillRow(r, left, right, c);
}

void Screen::clearArea(int left, int top, int right, int bottom) {
  fillArea(left, top, right, bottom, Cell{' ', attr_});
}

void Screen::clearWindow() {
  fillRows(y1_, y2_, Cell{' ', attr_});
  cx_ = 1;
  cy_ = 1;
}

void Screen::clearToEndOfLine() { fillRow(cursorRow(), cursorColumn(), x2_, Cell{' ', attr_}); }

void Screen::moveRows(int to, int from, int count) {
  // Must come before the addresses are formed: the count is zero when a line is inserted or
  // deleted on the window's last row or the whole window scrolls, and one of the two row numbers
  // may then be 26, past the end of cells_.
  if (count <= 0) return;
  Cell* dst = &cells_[at(x1_, to)];
  const Cell* src = &cells_[at(x1_, from)];
  if (x1_ == 1 && x2_ == kColumns) {
    std::memmove(dst, src, static_cast<std::size_t>(count) * kColumns * sizeof(Cell));
    return;
  }
  const std::size_t width = static_cast<std::size_t>(x2_ - x1_ + 1);
  // The two ranges may overlap, so rows are copied in the order that reads each one before it is
  // overwritten: top down when moving up, bottom up when moving down.
  if (to < from) {
    for (int i = 0; i < count; ++i)
      std::memmove(dst + i * kColumns, src + i * kColumns, width * sizeof(Cell));
  } else {
    for (int i = count - 1; i >= 0; --i)
      std::memmove(dst + i * kColumns, src + i * kColumns, width * sizeof(Cell));
  }
}

void Screen::insertLine() {
  const int top = cursorRow();
  // With the cursor on row 5 and the window ending at row 25, rows 5-24 move to 6-25 and the old
  // row 25 is lost. The cursor stays where it is.
  moveRows(top + 1, top, y2_ - top);
  fillRow(top, x1_, x2_, Cell{' ', attr_});
}

void Screen::deleteLine() {
  const int top = cursorRow();
  moveRows(top, top + 1, y2_ - top);
  fillRow(y2_, x1_, x2_, Cell{' ', attr_});
}

void Screen::scrollUp(int lines) {
  if (lines <= 0) return;
  // The limit keeps the move count at zero or more. In a 25-row window, 3 lines move rows 4-25 to
  // 1-22 and blank 23-25.
  lines = std::min(lines, y2_ - y1_ + 1);
  moveRows(y1_, y1_ + lines, y2_ - y1_ + 1 - lines);
  fillRows(y2_ - lines + 1, y2_, Cell{' ', attr_});
}

void Screen::textMode(int mode) {
  if (mode < 0 || mode > 3) return;
  // The 40-column modes are shown in the same 80 x 25 cells: the sysop's
  // terminal has no narrower mode to switch to.
  x1_ = 1;
  y1_ = 1;
  x2_ = kColumns;
  y2_ = kRows;
  // Set before clearWindow, which blanks with the current attribute and also homes the cursor in
  // the new window.
  attr_ = startAttr_;
  clearWindow();
}

std::array<std::uint8_t, Screen::kVideoBytes> Screen::videoMemory() const {
  std::array<std::uint8_t, kVideoBytes> out{};
  // Cell i takes bytes 2i and 2i + 1, so column 1 of row 2, index 80, starts at byte 160.
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    out[2 * i] = cells_[i].ch;
    out[2 * i + 1] = cells_[i].attr;
  }
  return out;
}

void Screen::setVideoMemory(std::span<const std::uint8_t, kVideoBytes> bytes) {
  for (std::size_t i = 0; i < cells_.size(); ++i) cells_[i] = Cell{bytes[2 * i], bytes[2 * i + 1]};
}

std::string Screen::rowText(int row) const {
  std::string s(kColumns, ' ');
  for (int c = 1; c <= kColumns; ++c)
    s[static_cast<std::size_t>(c - 1)] = static_cast<char>(cell(c, row).ch);
  return s;
}

namespace {

// Code page 437 as the IBM PC shows it: 0x01-0x1F and 0x7F as the glyphs the
// video adapter draws for them, 0x00 as a blank.
constexpr char16_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

}  // namespace

char32_t cp437ToUnicode(std::uint8_t b) { return kCp437[b]; }

int unicodeToCp437(char32_t u) {
  // Built once from the table above, so the two never disagree.
  static const std::vector<std::pair<char32_t, std::uint8_t>> table = [] {
    std::vector<std::pair<char32_t, std::uint8_t>> t;
    // Bytes below 32 and 127 are left out so that their glyphs, such as U+263A, give -1 rather
    // than a control byte.
    for (int b = 32; b < 256; ++b) {
      if (b == 127) continue;
      t.emplace_back(cp437ToUnicode(static_cast<std::uint8_t>(b)), static_cast<std::uint8_t>(b));
    }
    return t;
  }();
  // ASCII is its own CP437 byte and skips the search, so the scan below serves code points from
  // 0x80 up: U+00E9 gives 0x82.
  if (u < 0x80) return u >= 32 && u != 127 ? static_cast<int>(u) : -1;
  for (const auto& [code, byte] : table)
    if (code == u) return byte;
  return -1;
}

std::string Screen::dump() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(kRows * (kColumns * 3 + 1) + kRows * (kColumns * 2 + 1) + 64);
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) appendUtf8(out, cp437ToUnicode(cell(c, r).ch));
    out += '\n';
  }
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) {
      std::uint8_t a = cell(c, r).attr;
      out += kHex[a >> 4];
      out += kHex[a & 15];
    }
    out += '\n';
  }
  char tail[96];
  std::snprintf(tail, sizeof tail, "cursor %d,%d window %d,%d-%d,%d attribute %02x\n",
                cursorColumn(), cursorRow(), x1_, y1_, x2_, y2_, attr_);
  out += tail;
  return out;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    // The lead byte takes the top 4 bits and each following byte 6 more: U+2588 becomes E2 96 88.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace kivo
