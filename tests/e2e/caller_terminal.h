// CallerTerminal: the caller's terminal emulator, libvterm, 80 x 24.
//
// What the caller receives is fed in; the screen is read back by cells
// (text as UTF-8, colours as ANSI colour numbers with bold) and rows.
// What the terminal answers (a cursor position report) is kept for the
// test to send back on the line. In UTF-8 mode it decodes UTF-8 as a
// desktop terminal does; otherwise each byte is one character, as on a
// terminal of one byte per character.
#pragma once

#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace kivo::e2e {

class CallerTerminal {
 public:
  static constexpr int kRows = 24;
  static constexpr int kColumns = 80;

  explicit CallerTerminal(bool utf8);
  ~CallerTerminal();
  CallerTerminal(const CallerTerminal&) = delete;
  CallerTerminal& operator=(const CallerTerminal&) = delete;

  void feed(std::string_view bytes);
  // What the terminal sent back since the last call.
  std::string takeAnswers();

  struct Look {
    std::string text;  // UTF-8, " " for an empty cell
    int foreground;    // ANSI colour 0-7, -1 for the default
    int background;
    bool bold;
  };
  // Row and column 1-based.
  Look cell(int row, int column) const;
  // The row's text, trailing spaces removed.
  std::string row(int row) const;
  // The first row holding text, 0 when none does.
  int rowOf(std::string_view text) const;
  // The first row that is not blank, 0 for a blank screen.
  int firstUsedRow() const;
  std::string dump() const;

 private:
  VTerm* vt_;
  VTermScreen* screen_;
  std::string answers_;
};

}  // namespace kivo::e2e
