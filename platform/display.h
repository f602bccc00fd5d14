// Display: the screen model shown on the sysop's terminal (ncursesw).
//
// refresh(screen) brings the terminal up to date with the model: only the
// cells that changed since the last refresh are drawn (a copy of what is
// shown is kept), and a refresh that finds nothing changed writes nothing,
// so it may be called after every output and in every wait.
//
// Everything drawn comes from the model's cells: each CP437 byte becomes its
// Unicode glyph (control codes as the PC's glyphs, 0 as a blank), so no byte
// of a caller or a file ever reaches the terminal as it came. In a locale
// that is not UTF-8 the glyphs fall back to ASCII and the terminal's line
// drawing set. Colours: the 16 PC foregrounds (bright ones as the terminal's
// colours 8-15 where it has them, else as bold), the 8 backgrounds, blink;
// a terminal without colours shows bright as bold and a background as
// reverse video. The cursor is put where the model has it, with the model's
// shape (curs_set: underline 1, block 2, hidden 0).
//
// A terminal smaller than 80 x 25 shows the top left of the screen and a
// one-line note (below the screen when there is room, else on the last
// line); a resize (SIGWINCH) redraws everything at the next refresh.
//
// The terminal is restored on every way out (see platform/tty_session.h);
// suspend() hands it back as it was before a child process and resume()
// takes it again and redraws.
//
// Headless (KIVO_LOCAL=none, no controlling terminal, a line on the
// terminal, a terminal type ncurses does not know): nothing is drawn.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/local_console.h"
#include "platform/screen.h"

namespace kivo {

class Display {
 public:
  virtual ~Display() = default;
  // True when a terminal is drawn on.
  virtual bool active() const = 0;
  virtual void refresh(const Screen& screen) = 0;
  // The terminal shows colours (headless counts as colour).
  virtual bool hasColours() const = 0;
  // The terminal's bell, for a machine without a PC speaker.
  virtual void beep() = 0;
  // Around a child process; nested calls count.
  virtual void suspend() = 0;
  virtual void resume() = 0;
};

// The sysop's display for this run (never nullptr): the controlling
// terminal unless KIVO_LOCAL=none, there is none, or the line uses it.
// Sets LC_CTYPE from the environment (the terminal's character set). A
// setting or terminal that cannot be used gives a headless display and a
// line for the sysop in *note.
std::unique_ptr<Display> makeDisplay(const LocalSettings& settings, const LineUse& line,
                                     std::string* note = nullptr);
std::unique_ptr<Display> makeHeadlessDisplay();

// KIVO_SCREEN_DUMP: writes screen.dump() (the text as UTF-8, then the
// attributes) to path. False, with the reason in *error, when it cannot.
bool writeScreenDump(const Screen& screen, const std::string& path, std::string* error = nullptr);
// The same when settings name a dump file; true when there is none.
bool writeScreenDumpIfAsked(const Screen& screen, const LocalSettings& settings,
                            std::string* error = nullptr);

// The pure parts of the display, apart for testing.
namespace displayDetail {

struct CellChange {
  int column;  // 1-based, as Screen counts
  int row;
  Cell cell;
  friend bool operator==(const CellChange&, const CellChange&) = default;
};

// What the terminal shows.
class ShownCells {
 public:
  // The cells of the model's top left `columns` x `rows` (clipped to 80 x 25)
  // that differ from what is shown, in row order; afterwards they count as
  // shown. Cells outside the part drawn last time (the terminal grew) and,
  // after forget(), every cell count as changed.
  std::vector<CellChange> update(const Screen& screen, int columns, int rows);
  void forget() { knownColumns_ = knownRows_ = 0; }

 private:
  std::vector<Cell> cells_ = std::vector<Cell>(Screen::kColumns * Screen::kRows);
  int knownColumns_ = 0, knownRows_ = 0;  // the part drawn last time
};

enum class ColourDepth { Mono, Eight, Sixteen };

// How an attribute byte is drawn.
struct CellStyle {
  short pair = 0;  // colour pair; 0 is light grey on black
  bool bold = false;
  bool blink = false;
  bool reverse = false;
  bool underline = false;
  friend bool operator==(const CellStyle&, const CellStyle&) = default;
};
CellStyle styleOf(std::uint8_t attr, ColourDepth depth);
// The pairs a depth uses (1 .. n-1 are set up; 0 is the default pair).
int pairsUsed(ColourDepth depth);
// The terminal's colours of pair p: foreground and background as ANSI colour
// numbers (0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan,
// 7 white, +8 bright).
void pairColours(ColourDepth depth, int pair, short& fg, short& bg);
// PC colour number (0-7) to the ANSI colour number.
int ansiColourOf(int pc);

// The code point drawn for a CP437 byte: its glyph, never a control
// character (C0, DEL, C1 become a space).
char32_t glyphOf(std::uint8_t b);
// ASCII or VT100 line-drawing stand-in for a byte when the terminal cannot
// show Unicode: acs is true when ch names a line-drawing character.
struct Fallback {
  char ch;
  bool acs;
};
Fallback fallbackOf(std::uint8_t b);

// The note for a terminal smaller than the screen, "" when it is big enough.
std::string clipNote(int columns, int rows);

}  // namespace displayDetail

}  // namespace kivo
