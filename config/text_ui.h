// TextUi: the editor's small text-mode window and input toolkit.
//
// Everything is drawn into a Screen model; the program shows that model on
// the sysop's terminal through the `present` hook, which the toolkit calls
// whenever the picture should be visible (before it waits for a key, and on
// every step of the closing wipe). Keys come from the Keyboard seam, time
// from the Clock seam and the beep goes to the Speaker seam, so tests drive
// the whole editor with fakes and read the drawn cells back.
//
// Key codes: an ordinary key is its character (0-255); an extended key (the
// BIOS byte 0 followed by a scan code) is kExtendedKey plus the scan code.
// The two ranges are kept apart on purpose: with 128 plus the scan code, a
// CP437 character typed on the keyboard (160, say) would read as a cursor
// or Alt key (160 is 128 plus the scan code of Alt-D).
//
// Waiting for a key: while none is waiting, the idle hook runs, the screen
// is presented and the wait sleeps for one PC timer tick (55 ms): in the
// event wait on the keyboard's descriptor when there is one (a key ends the
// sleep at once), otherwise through the clock's delay. A wait never spins,
// and a fake clock moves on while it waits.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/event_wait.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "platform/speaker.h"

namespace kivo {

inline constexpr int kExtendedKey = 0x100;

namespace key {
constexpr int Backspace = 8, Enter = 13, Esc = 27;
constexpr int Up = kExtendedKey + scan::Up, Down = kExtendedKey + scan::Down,
              Left = kExtendedKey + scan::Left, Right = kExtendedKey + scan::Right,
              Home = kExtendedKey + scan::Home, End = kExtendedKey + scan::End,
              PgUp = kExtendedKey + scan::PgUp, PgDn = kExtendedKey + scan::PgDn,
              Ins = kExtendedKey + scan::Ins, Del = kExtendedKey + scan::Del,
              F10 = kExtendedKey + scan::F10, AltD = kExtendedKey + scan::AltD;
}  // namespace key

// PC text colours used by the editor.
namespace colour {
constexpr int Black = 0, Blue = 1, Red = 4, LightGrey = 7, Yellow = 14, White = 15;
}

constexpr std::uint8_t makeAttribute(int foreground, int background) {
  return static_cast<std::uint8_t>((foreground & 0x0F) | ((background & 0x07) << 4));
}

class TextUi {
 public:
  // One PC timer tick: how long a key wait sleeps between idle-hook calls.
  static constexpr int kTickMs = 55;
  static constexpr int kWipeStepMs = 50;

  // events may be null: then every wait sleeps through the clock.
  TextUi(Screen& screen, Keyboard& keyboard, Clock& clock, Speaker& speaker,
         EventWait* events = nullptr)
      : screen_(screen), keyboard_(keyboard), clock_(clock), speaker_(speaker), events_(events) {}

  Screen& screen() { return screen_; }
  Clock& clock() { return clock_; }

  void setIdleHook(std::function<void()> hook) { idle_ = std::move(hook); }
  void setPresent(std::function<void()> present) { present_ = std::move(present); }
  void present() {
    if (present_) present_();
  }

  // Text at a column and row (1-based) in the given colours; cut at the
  // right edge of the screen.
  void writeAt(int column, int row, std::string_view text, int foreground, int background);
  // Text centred on a row: it starts in column 40 minus half its length.
  void writeCentred(int row, std::string_view text, int foreground, int background);
  // A run of `count` copies of `ch`.
  void repeatAt(int column, int row, std::uint8_t ch, int count, int foreground, int background);

  // A double-line box around the rectangle (corners inclusive); the inside
  // is not touched.
  void drawBox(int left, int top, int right, int bottom, int foreground, int background);

  // A window: what lies beneath is kept, the rectangle is filled with the
  // background colour and (when framed) framed with a double line in the
  // foreground colour. Windows nest; closeWindow restores the most recent
  // one. A window that a pick list draws its own box into is not framed, so
  // the two frames do not stand side by side.
  void openWindow(int left, int top, int right, int bottom, int foreground, int background,
                  bool framed = true);
  void closeWindow();
  std::size_t openWindows() const { return saved_.size(); }

  // Clears the screen from the top, one row per step, kWipeStepMs between
  // steps, presenting each step; leaves the cursor at the top left.
  void wipe();

  // The cursor on the whole screen (1-based) and its shape.
  void placeCursor(int column, int row);
  void setCursorShape(CursorShape shape) { screen_.setCursorShape(shape); }

  // Waits for a key (running the idle hook meanwhile) and returns its code.
  int readKey();

  // A 500 Hz tone for 50 ms: the answer to a refused key.
  void beep();

 private:
  struct SavedArea {
    int left, top, right, bottom;
    std::vector<Cell> cells;
    int cursorColumn, cursorRow;
    CursorShape shape;
  };
  void sleepOneTick();

  Screen& screen_;
  Keyboard& keyboard_;
  Clock& clock_;
  Speaker& speaker_;
  EventWait* events_;
  std::function<void()> idle_;
  std::function<void()> present_;
  std::vector<SavedArea> saved_;
};

}  // namespace kivo
