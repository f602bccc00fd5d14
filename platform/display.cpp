#include "platform/display.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/signals.h"
#include "platform/tty_session.h"

// Function forms only: the macro forms (refresh, beep, erase ...) would
// clash with our own names.
#define NCURSES_NOMACROS 1
#ifndef NCURSES_WIDECHAR
// Must be set before curses.h is read, which then declares cchar_t, setcchar and mvwadd_wch for
// draw().
#define NCURSES_WIDECHAR 1
#endif
#include <ncursesw/curses.h>

namespace kivo {

namespace displayDetail {

// Compares and records in one pass, so a second call with the same screen and size returns an
// empty list. The list is the only notice of a change: a caller that drops it leaves the terminal
// behind.
std::vector<CellChange> ShownCells::update(const Screen& screen, int columns, int rows) {
  // Keeps the index below inside cells_ whatever size the terminal reports; zero or less gives an
  // empty list.
  columns = std::clamp(columns, 0, Screen::kColumns);
  rows = std::clamp(rows, 0, Screen::kRows);
  std::vector<CellChange> out;
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= columns; ++c) {
      const Cell& now = screen.cell(c, r);
      // Row by row from zero: column 3 of row 2 is index 82.
      Cell& shown = cells_[static_cast<std::size_t>((r - 1) * Screen::kColumns + (c - 1))];
      // A cell outside the part drawn last time is not on the terminal yet.
      bool known = c <= knownColumns_ && r <= knownRows_;
      if (known && shown == now) continue;
      shown = now;
      out.push_back({c, r, now});
    }
  }
  // Set only after the loops, which test against the previous rectangle. A shrink is recorded too,
  // so columns that come back later are sent again.
  knownColumns_ = columns;
  knownRows_ = rows;
  return out;
}

// The PC counts blue as bit 0 and red as bit 2, ANSI the other way round, so the table swaps those
// bits: 1 (blue) gives 4, 3 (cyan) gives 6. The mask keeps the index in the table.
int ansiColourOf(int pc) {
  static constexpr int kMap[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kMap[pc & 7];
}

// Pair numbers are the colour index with its low three bits flipped, so the
// most common attribute, light grey on black (index 7), is pair 0, the
// terminal's default pair, and every index gets a pair within the count.
CellStyle styleOf(std::uint8_t attr, ColourDepth depth) {
  // Attribute 0x1F is foreground 15 on background 1. Sixteen colours: (15 + 16) ^ 7 = pair 24.
  // Eight colours: (7 + 8) ^ 7 = pair 8, with bold for the bright bit. Mono: bold and reverse.
  CellStyle s;
  int fg = attr & 0x0F;
  int bg = (attr >> 4) & 0x07;
  s.blink = (attr & 0x80) != 0;
  switch (depth) {
    case ColourDepth::Sixteen:
      s.pair = static_cast<short>((fg + 16 * bg) ^ 7);
      break;
    case ColourDepth::Eight:
      s.pair = static_cast<short>(((fg & 7) + 8 * bg) ^ 7);
      s.bold = (fg & 8) != 0;
      break;
    case ColourDepth::Mono:
      // As a monochrome adapter shows it: a background is reverse video,
      // foreground 1 underlined, the bright bit bold.
      s.bold = (fg & 8) != 0;
      s.reverse = bg != 0;
      s.underline = bg == 0 && (fg & 7) == 1;
      break;
  }
  return s;
}

// Foregrounds times backgrounds: 16 x 8 or 8 x 8. Mono sets up none, and styleOf leaves its pair
// at 0.
int pairsUsed(ColourDepth depth) {
  switch (depth) {
    case ColourDepth::Sixteen:
      return 128;
    case ColourDepth::Eight:
      return 64;
    case ColourDepth::Mono:
      return 0;
  }
  return 0;
}

// The inverse of the pair number in styleOf, as flipping the same bits twice restores the index.
// Pair 24 at sixteen colours: index 31, foreground 15, background ANSI 4. The two must change
// together.
void pairColours(ColourDepth depth, int pair, short& fg, short& bg) {
  int index = pair ^ 7;
  if (depth == ColourDepth::Sixteen) {
    int f = index % 16;
    // ansiColourOf drops the bright bit, so it is added back: PC 9 gives 4 + 8 = 12.
    fg = static_cast<short>(ansiColourOf(f & 7) + (f & 8));
    bg = static_cast<short>(ansiColourOf(index / 16));
  } else {
    fg = static_cast<short>(ansiColourOf(index % 8));
    bg = static_cast<short>(ansiColourOf(index / 8));
  }
}

char32_t glyphOf(std::uint8_t b) {
  char32_t u = cp437ToUnicode(b);
  if (u < 0x20 || (u >= 0x7F && u < 0xA0)) return U' ';
  return u;
}

// Single, double and mixed box pieces of one shape share a letter, as the VT100 set has single
// lines only: 0xDA and 0xC9 both give 'l'. The switch runs before the letter table, so 0x9C
// becomes the pound sign and not 'L'.
Fallback fallbackOf(std::uint8_t b) {
  if (b >= 0x20 && b < 0x7F) return {static_cast<char>(b), false};
  switch (b) {
    case 0xC4:
    case 0xCD:
      return {'q', true};
    case 0xB3:
    case 0xBA:
      return {'x', true};
    case 0xDA:
    case 0xC9:
    case 0xD5:
    case 0xD6:
      return {'l', true};
    case 0xBF:
    case 0xBB:
    case 0xB8:
    case 0xB7:
      return {'k', true};
    case 0xC0:
    case 0xC8:
    case 0xD4:
    case 0xD3:
      return {'m', true};
    case 0xD9:
    case 0xBC:
    case 0xBE:
    case 0xBD:
      return {'j', true};
    case 0xC3:
    case 0xCC:
    case 0xC6:
    case 0xC7:
      return {'t', true};
    case 0xB4:
    case 0xB9:
    case 0xB5:
    case 0xB6:
      return {'u', true};
    case 0xC1:
    case 0xCA:
    case 0xCF:
    case 0xD0:
      return {'v', true};
    case 0xC2:
    case 0xCB:
    case 0xD1:
    case 0xD2:
      return {'w', true};
    case 0xC5:
    case 0xCE:
    case 0xD7:
    case 0xD8:
      return {'n', true};
    case 0xB0:
    case 0xB1:
    case 0xB2:
      return {'a', true};
    case 0xDB:
    case 0xDC:
    case 0xDD:
    case 0xDE:
    case 0xDF:
    case 0xFE:
      return {'0', true};
    case 0x04:
      return {'`', true};
    case 0xF8:
      return {'f', true};
    case 0xF1:
      return {'g', true};
    case 0x07:
    case 0xF9:
    case 0xFA:
      return {'~', true};
    case 0xF3:
      return {'y', true};
    case 0xF2:
      return {'z', true};
    case 0xE3:
      return {'{', true};
    case 0x9C:
      return {'}', true};
    case 0x10:
    case 0x1A:
      return {'+', true};
    case 0x11:
    case 0x1B:
      return {',', true};
    case 0x18:
    case 0x1E:
      return {'-', true};
    case 0x19:
    case 0x1F:
      return {'.', true};
    case 0x00:
    case 0xFF:
      return {' ', false};
    default:
      break;
  }
  // Accented letters to their base letters.
  static constexpr char kLatin[] = "CueaaaaceeeiiiAAEaAooouuyOUcLYPfaiounN";
  // One letter for each byte from 0x80 to 0xA5: 0x87 is index 7, 'c'.
  if (b >= 0x80 && b <= 0xA5) return {kLatin[b - 0x80], false};
  return {'?', false};
}

std::string clipNote(int columns, int rows) {
  if (columns >= Screen::kColumns && rows >= Screen::kRows) return "";
  return "[terminal " + std::to_string(columns) + "x" + std::to_string(rows) +
         ", the screen is 80x25: clipped]";
}

}  // namespace displayDetail

namespace {

using namespace displayDetail;

// Suspend and resume are not counted here but passed straight to the current session, if there is
// one.
class HeadlessDisplay final : public Display {
 public:
  bool active() const override { return false; }
  void refresh(const Screen&) override {}
  bool hasColours() const override { return true; }
  void beep() override {}
  void suspend() override {
    // A terminal keyboard may hold the terminal without a display.
    if (auto s = TtySession::current()) s->suspend();
  }
  void resume() override {
    if (auto s = TtySession::current()) s->resume();
  }
};

// tigetstr returns null for a capability the terminal lacks and -1 for a name that is no string
// capability; both become "". It reads the current terminal's entry, so a screen must be set up
// first.
std::string terminfoString(const char* name) {
  char* s = tigetstr(const_cast<char*>(name));
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return "";
  return s;
}

class TerminalDisplay final : public Display {
 public:
  TerminalDisplay(std::shared_ptr<TtySession> session, SCREEN* screen, FILE* out, FILE* in,
                  bool unicode)
      : session_(std::move(session)), screen_(screen), out_(out), in_(in), unicode_(unicode) {
    // The mode calls and stdscr below act on the current screen, so this comes first.
    set_term(screen_);
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    leaveok(stdscr, FALSE);
    colours_ = has_colors();
    // start_color sets COLORS and COLOR_PAIRS, so it must run before they are read. Both counts
    // matter: 256 colours with only 64 pairs gives depth Eight.
    if (colours_ && start_color() != ERR) {
      if (COLORS >= 16 && COLOR_PAIRS >= pairsUsed(ColourDepth::Sixteen))
        depth_ = ColourDepth::Sixteen;
      else if (COLORS >= 8 && COLOR_PAIRS >= pairsUsed(ColourDepth::Eight))
        depth_ = ColourDepth::Eight;
      if (depth_ != ColourDepth::Mono) {
        // Gives pair 0 the colours pairColours computes for it, white on black; the loop therefore
        // starts at 1.
        assume_default_colors(COLOR_WHITE, COLOR_BLACK);
        for (int p = 1; p < pairsUsed(depth_); ++p) {
          short fg, bg;
          pairColours(depth_, p, fg, bg);
          init_pair(static_cast<short>(p), fg, bg);
        }
      }
    }
    // The cursor's shape by DECSCUSR where the terminal has it (xterm's
    // "very visible" cursor only blinks); else curs_set's visibility 2.
    setShape_ = terminfoString("Ss");
    resetShape_ = terminfoString("Se");
    // Without a string to put the old shape back, the shape is never changed and curs_set does the
    // work.
    if (resetShape_.empty()) setShape_.clear();
    // What a signal or exit() writes: leave full screen, plain attributes,
    // a visible cursor of the terminal's own shape.
    session_->setEmergencyReset(terminfoString("sgr0") + terminfoString("cnorm") + resetShape_ +
                                terminfoString("rmcup"));
  }

  // endwin and delscreen come before the streams are closed, since curses writes through them. In
  // a suspended state suspend() has already left full screen, so that step is skipped.
  ~TerminalDisplay() override {
    set_term(screen_);
    if (suspendDepth_ == 0) {
      restoreShape();
      endwin();
    }
    session_->setEmergencyReset("");
    delscreen(screen_);
    std::fclose(out_);
    std::fclose(in_);
    if (suspendDepth_ > 0) session_->resume();  // balance our own suspend
  }

  bool active() const override { return true; }
  bool hasColours() const override { return colours_; }

  void beep() override {
    if (suspendDepth_ > 0) return;
    set_term(screen_);
    ::beep();
  }

  void suspend() override {
    if (suspendDepth_++ > 0) return;
    set_term(screen_);
    // Shape, endwin and flush all come before the session lets go of the terminal, so no late
    // output mixes with the child's.
    restoreShape();
    endwin();
    std::fflush(out_);
    session_->suspend();
  }

  void resume() override {
    // A resume without a suspend is ignored; of nested ones only the last does the work.
    if (suspendDepth_ == 0 || --suspendDepth_ > 0) return;
    session_->resume();
    set_term(screen_);
    // The child may have drawn anything: repaint all of it.
    shownCursor_ = -1;
    // stdscr still holds the cells drawn before, so curses can repaint them and shown_ need not be
    // forgotten.
    clearok(curscr, TRUE);
    wnoutrefresh(stdscr);
    doupdate();
  }

  void refresh(const Screen& screen) override {
    if (suspendDepth_ > 0 || session_->suspended()) return;
    set_term(screen_);
    bool full = false;
    if (takeContinued()) {
      session_->reapplyRawMode();
      full = true;
    }
    if (takeResized()) {
      winsize ws{};
      if (ioctl(session_->fd(), TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
        resize_term(ws.ws_row, ws.ws_col);
      full = true;
    }
    if (full || firstRefresh_) {
      firstRefresh_ = false;
      werase(stdscr);
      clearok(curscr, TRUE);
      shown_.forget();
      shownCursor_ = -1;
    }
    int cols = std::min(COLS, Screen::kColumns);
    int rows = std::min(LINES, Screen::kRows);
    std::string note = clipNote(COLS, LINES);
    int noteRow = -1;
    if (!note.empty()) {
      noteRow = LINES > Screen::kRows ? Screen::kRows : LINES - 1;
      rows = std::min(rows, noteRow);
    }
    std::vector<CellChange> changes = shown_.update(screen, cols, rows);
    for (const CellChange& c : changes) draw(c);
    if (!note.empty() && (full || !noteShown_)) {
      note.resize(std::min<std::size_t>(note.size(), static_cast<std::size_t>(COLS)));
      wattr_set(stdscr, A_REVERSE, 0, nullptr);
      mvwaddnstr(stdscr, noteRow, 0, note.c_str(), static_cast<int>(note.size()));
      wattr_set(stdscr, A_NORMAL, 0, nullptr);
      noteShown_ = true;
    }
    if (note.empty()) noteShown_ = false;

    int col = screen.cursorColumn(), row = screen.cursorRow();
    CursorShape shape = screen.cursorShape();
    bool visible = shape != CursorShape::Hidden && col <= cols && row <= rows;
    int cursorKey = visible ? (row * 256 + col) * 4 + static_cast<int>(shape) : 0;
    if (changes.empty() && cursorKey == shownCursor_ && !full) return;
    bool block = shape == CursorShape::Block;
    curs_set(visible ? (block && setShape_.empty() ? 2 : 1) : 0);
    if (visible) wmove(stdscr, row - 1, col - 1);
    shownCursor_ = cursorKey;
    wnoutrefresh(stdscr);
    doupdate();
    if (visible && !setShape_.empty() && (shapeSent_ != (block ? 1 : 3))) {
      // Blinking block or blinking underline, as the PC's cursor blinks.
      shapeSent_ = block ? 1 : 3;
      writeTerminal(tiparm(setShape_.c_str(), shapeSent_));
    }
  }

 private:
  void writeTerminal(const char* s) {
    if (s == nullptr) return;
    std::fputs(s, out_);
    std::fflush(out_);
  }

  void restoreShape() {
    // Zero means no shape was sent. Going back to it makes the next refresh after a resume send
    // the shape again.
    if (shapeSent_ != 0) writeTerminal(resetShape_.c_str());
    shapeSent_ = 0;
  }

  void draw(const CellChange& c) {
    CellStyle s = styleOf(c.cell.attr, depth_);
    attr_t a = A_NORMAL;
    if (s.bold) a |= A_BOLD;
    if (s.blink) a |= A_BLINK;
    if (s.reverse) a |= A_REVERSE;
    if (s.underline) a |= A_UNDERLINE;
    int y = c.row - 1, x = c.column - 1;
    char32_t u = glyphOf(c.cell.ch);
    // A glyph the locale shows two columns wide, or cannot print, would shift the rest of the row,
    // so it takes the fallback.
    if (unicode_ && wcwidth(static_cast<wchar_t>(u)) == 1) {
      wchar_t text[2] = {static_cast<wchar_t>(u), 0};
      cchar_t cc;
      setcchar(&cc, text, a, s.pair, nullptr);
      mvwadd_wch(stdscr, y, x, &cc);
      return;
    }
    Fallback f = fallbackOf(c.cell.ch);
    chtype ch = f.acs ? NCURSES_ACS(f.ch) : static_cast<chtype>(static_cast<unsigned char>(f.ch));
    mvwaddch(stdscr, y, x, ch | a | static_cast<chtype>(COLOR_PAIR(s.pair)));
  }

  std::shared_ptr<TtySession> session_;
  SCREEN* screen_;
  FILE* out_;
  FILE* in_;
  bool unicode_;
  bool colours_ = false;
  ColourDepth depth_ = ColourDepth::Mono;
  ShownCells shown_;
  bool firstRefresh_ = true;
  bool noteShown_ = false;
  int shownCursor_ = -1;
  std::string setShape_, resetShape_;  // terminfo Ss / Se, or empty
  int shapeSent_ = 0;                  // the DECSCUSR shape in force, 0 the terminal's own
  int suspendDepth_ = 0;
};

// Curses gets its own copies, so closing the streams leaves the session's descriptor open. Copies
// start at 3, clear of the standard streams, and are not passed on to child programs.
FILE* dupStream(int fd, const char* mode) {
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return nullptr;
  FILE* f = fdopen(copy, mode);
  if (f == nullptr) ::close(copy);
  return f;
}

}  // namespace

std::unique_ptr<Display> makeHeadlessDisplay() { return std::make_unique<HeadlessDisplay>(); }

std::unique_ptr<Display> makeDisplay(const LocalSettings& settings, const LineUse& line,
                                     std::string* note) {
  if (note) note->clear();
  auto headless = [&](std::string why) {
    if (note) *note = std::move(why);
    return makeHeadlessDisplay();
  };
  if (settings.local == "none") return makeHeadlessDisplay();
  if (!settings.local.empty() && settings.local != "tty")
    return headless("KIVO_LOCAL: unknown value '" + settings.local + "' (tty or none)");
  if (line.tty) return makeHeadlessDisplay();
  std::string why;
  std::shared_ptr<TtySession> session = TtySession::acquire(&why);
  if (!session) {
    // A missing terminal is reported only when the setting asked for one; otherwise headless is an
    // ordinary outcome.
    if (settings.local == "tty") return headless("KIVO_LOCAL=tty: " + why);
    return makeHeadlessDisplay();
  }
  // Must precede both nl_langinfo and newterm, which take the character set from the locale.
  std::setlocale(LC_CTYPE, "");
  bool unicode = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') return headless("no local screen: TERM is not set");
  FILE* out = dupStream(session->fd(), "w");
  FILE* in = dupStream(session->fd(), "r");
  SCREEN* screen = (out && in) ? newterm(term, out, in) : nullptr;
  if (screen == nullptr) {
    // The streams still belong to this function when newterm fails; on success the display closes
    // them.
    if (out) std::fclose(out);
    if (in) std::fclose(in);
    return headless(std::string("no local screen: the terminal type '") + term + "' is not known");
  }
  return std::make_unique<TerminalDisplay>(std::move(session), screen, out, in, unicode);
}

bool writeScreenDump(const Screen& screen, const std::string& path, std::string* error) {
  std::string text = screen.dump();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose may change errno, so the write's error is kept first. Buffered text may fail only at
  // fclose, so its result counts too.
  int savedErrno = errno;
  if (std::fclose(f) != 0) {
    ok = false;
    savedErrno = errno;
  }
  if (!ok && error) *error = "cannot write " + path + ": " + std::strerror(savedErrno);
  return ok;
}

bool writeScreenDumpIfAsked(const Screen& screen, const LocalSettings& settings,
                            std::string* error) {
  if (settings.screenDump.empty()) return true;
  return writeScreenDump(screen, settings.screenDump, error);
}

}  // namespace kivo
