// The floor the interpreter is measured against: the least a terminal must
// do with each byte, written as plainly and as fast as it goes. Three states
// (ground, ESC, CSI), 80 x 25 cells of character and attribute with wrap and
// scroll, CR and LF, numeric parameters; SGR colours, cursor position and
// moves, erase display and line. It takes the whole buffer in one call and
// knows no AVATAR, music, window or bounds beyond the screen's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kivo::bench {

class FloorTerminal {
 public:
  struct Cell {
    std::uint8_t ch = ' ', attr = 7;
  };
  static constexpr int kColumns = 80, kRows = 25;

  // The state in locals while the loop runs: a store to a cell (bytes
  // alias everything) would otherwise reload every member.
  void feed(const std::uint8_t* p, std::size_t n) {
    int x = x_, y = y_, state = state_;
    std::uint8_t attr = attr_;
    Cell* cells = cells_;
    for (const std::uint8_t* end = p + n; p < end; ++p) {
      const std::uint8_t b = *p;
      if (state == 0) {
        if (b >= 32) [[likely]] {
          cells[y * kColumns + x] = Cell{b, attr};
          if (++x == kColumns) [[unlikely]] {
            x = 0;
            y = lineFeed(y, attr);
          }
        } else if (b == 27) {
          state = 1;
        } else if (b == '\r') {
          x = 0;
        } else if (b == '\n') {
          y = lineFeed(y, attr);
        } else {
          cells[y * kColumns + x] = Cell{b, attr};
          if (++x == kColumns) {
            x = 0;
            y = lineFeed(y, attr);
          }
        }
      } else if (state == 1) {
        if (b == '[') {
          state = 2;
          count_ = 0;
          params_[0] = 0;
        } else {
          state = 0;
        }
      } else if (b >= '0' && b <= '9') {
        params_[count_] = static_cast<std::uint16_t>(params_[count_] * 10 + (b - '0'));
      } else if (b == ';') {
        if (count_ < 9) params_[++count_] = 0;
      } else {
        x_ = x;
        y_ = y;
        attr_ = attr;
        finalByte(b);
        x = x_;
        y = y_;
        attr = attr_;
        state = 0;
      }
    }
    x_ = x;
    y_ = y;
    state_ = state;
    attr_ = attr;
  }
  const Cell& cell(int x, int y) const { return cells_[y * kColumns + x]; }

 private:
  int lineFeed(int y, std::uint8_t attr) {
    if (y < kRows - 1) return y + 1;
    std::memmove(cells_, cells_ + kColumns, sizeof(Cell) * kColumns * (kRows - 1));
    for (int i = 0; i < kColumns; ++i) cells_[(kRows - 1) * kColumns + i] = Cell{' ', attr};
    return y;
  }
  static int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
  void finalByte(std::uint8_t b) {
    const int n = params_[0] == 0 ? 1 : params_[0];
    switch (b) {
      case 'm':
        for (int i = 0; i <= count_; ++i) {
          const int v = params_[i];
          if (v == 0)
            attr_ = 7;
          else if (v == 1)
            attr_ |= 8;
          else if (v >= 30 && v <= 37)
            attr_ = static_cast<std::uint8_t>((attr_ & ~7) | (v - 30));
          else if (v >= 40 && v <= 47)
            attr_ = static_cast<std::uint8_t>((attr_ & 0x8F) | (v - 40) << 4);
        }
        break;
      case 'H':
      case 'f':
        y_ = clamp(n - 1, 0, kRows - 1);
        x_ = clamp((count_ >= 1 && params_[1] ? params_[1] : 1) - 1, 0, kColumns - 1);
        break;
      case 'A':
        y_ = clamp(y_ - n, 0, kRows - 1);
        break;
      case 'B':
        y_ = clamp(y_ + n, 0, kRows - 1);
        break;
      case 'C':
        x_ = clamp(x_ + n, 0, kColumns - 1);
        break;
      case 'D':
        x_ = clamp(x_ - n, 0, kColumns - 1);
        break;
      case 'J':
        for (Cell& c : cells_) c = Cell{' ', attr_};
        x_ = y_ = 0;
        break;
      case 'K':
        for (int i = x_; i < kColumns; ++i) cells_[y_ * kColumns + i] = Cell{' ', attr_};
        break;
      default:
        break;
    }
  }

  Cell cells_[kColumns * kRows];
  int x_ = 0, y_ = 0, count_ = 0, state_ = 0;
  std::uint8_t attr_ = 7;
  std::uint16_t params_[10] = {};
};

}  // namespace kivo::bench
