/*
 * Drawing turns colours into one attribute byte and stores cells in the Screen model, testing each
 * position so that shapes may hang over an edge. Windows form a stack: opening pushes the cells
 * and cursor beneath, closing pops the latest, so they must be closed in reverse order. Drawing
 * alone shows nothing; the key wait and the wipe call the present hook.
 */
#include "config/text_ui.h"

namespace kivo {
namespace {

constexpr std::uint8_t kTopLeft = 0xC9, kTopRight = 0xBB, kBottomLeft = 0xC8, kBottomRight = 0xBC,
                       kHorizontal = 0xCD, kVertical = 0xBA;

bool onScreen(int column, int row) {
  return column >= 1 && column <= Screen::kColumns && row >= 1 && row <= Screen::kRows;
}

}  // namespace

void TextUi::writeAt(int column, int row, std::string_view text, int foreground, int background) {
  // White on blue gives 15 | (1 << 4) = 31; the background keeps three bits, so it can be 0 to 7.
  std::uint8_t attr = makeAttribute(foreground, background);
  for (std::size_t i = 0; i < text.size(); ++i) {
    int c = column + static_cast<int>(i);
    if (onScreen(c, row)) screen_.setCell(c, row, Cell{static_cast<std::uint8_t>(text[i]), attr});
  }
}

void TextUi::writeCentred(int row, std::string_view text, int foreground, int background) {
  // Seven characters give 40 - 3 = 37 and fill columns 37 to 43.
  writeAt(40 - static_cast<int>(text.size()) / 2, row, text, foreground, background);
}

void TextUi::repeatAt(int column, int row, std::uint8_t ch, int count, int foreground,
                      int background) {
  std::uint8_t attr = makeAttribute(foreground, background);
  for (int i = 0; i < count; ++i)
    if (onScreen(column + i, row)) screen_.setCell(column + i, row, Cell{ch, attr});
}

void TextUi::drawBox(int left, int top, int right, int bottom, int foreground, int background) {
  std::uint8_t attr = makeAttribute(foreground, background);
  auto put = [&](int c, int r, std::uint8_t ch) {
    if (onScreen(c, r)) screen_.setCell(c, r, Cell{ch, attr});
  };
  for (int c = left + 1; c < right; ++c) {
    put(c, top, kHorizontal);
    put(c, bottom, kHorizontal);
  }
  for (int r = top + 1; r < bottom; ++r) {
    put(left, r, kVertical);
    put(right, r, kVertical);
  }
  put(left, top, kTopLeft);
  put(right, top, kTopRight);
  put(left, bottom, kBottomLeft);
  put(right, bottom, kBottomRight);
}

void TextUi::openWindow(int left, int top, int right, int bottom, int foreground, int background,
                        bool framed) {
  SavedArea area{left,
                 top,
                 right,
                 bottom,
                 {},
                 screen_.cursorColumn(),
                 screen_.cursorRow(),
                 screen_.cursorShape()};
  // Cells are kept row by row and off-screen ones are skipped. closeWindow reads them back with a
  // running index, so its loops and its onScreen test must match these exactly.
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c)
      if (onScreen(c, r)) area.cells.push_back(screen_.cell(c, r));
  saved_.push_back(std::move(area));
  if (!framed) {
    for (int r = top; r <= bottom; ++r)
      repeatAt(left, r, ' ', right - left + 1, foreground, background);
    return;
  }
  // Just the inside is blanked, as drawBox covers the edge: left 10 and right 20 give 9 spaces in
  // columns 11 to 19.
  for (int r = top + 1; r < bottom; ++r)
    repeatAt(left + 1, r, ' ', right - left - 1, foreground, background);
  drawBox(left, top, right, bottom, foreground, background);
}

void TextUi::closeWindow() {
  if (saved_.empty()) return;
  SavedArea area = std::move(saved_.back());
  saved_.pop_back();
  std::size_t i = 0;
  for (int r = area.top; r <= area.bottom; ++r)
    for (int c = area.left; c <= area.right; ++c)
      if (onScreen(c, r)) screen_.setCell(c, r, area.cells[i++]);
  placeCursor(area.cursorColumn, area.cursorRow);
  screen_.setCursorShape(area.shape);
}

void TextUi::wipe() {
  std::uint8_t attr = makeAttribute(colour::LightGrey, colour::Black);
  for (int r = 1; r <= Screen::kRows; ++r) {
    for (int c = 1; c <= Screen::kColumns; ++c) screen_.setCell(c, r, Cell{' ', attr});
    present();
    clock_.delay(kWipeStepMs);
  }
  screen_.setAttribute(attr);
  placeCursor(1, 1);
  screen_.setCursorShape(CursorShape::Underline);
  present();
}

void TextUi::placeCursor(int column, int row) {
  screen_.setWindow(1, 1, Screen::kColumns, Screen::kRows);
  screen_.gotoXY(column, row);
}

void TextUi::sleepOneTick() {
  int fd = keyboard_.pollFd();
  if (fd >= 0 && events_ != nullptr)
    events_->waitForEvents(-1, fd, kTickMs);
  else
    clock_.delay(kTickMs);
}

int TextUi::readKey() {
  // The idle hook must return for the key to be noticed; a key already waiting skips both the hook
  // and the presenting.
  while (!keyboard_.keyWaiting()) {
    if (idle_) idle_();
    present();
    sleepOneTick();
  }
  std::uint8_t b = keyboard_.readKey();
  if (b != 0) return b;
  // A zero byte announces a second byte, the scan code, which must be read here or it would pass
  // for a key of its own. Alt-D, scan code 32, returns 256 + 32 = 288.
  return kExtendedKey + keyboard_.readKey();
}

void TextUi::beep() {
  speaker_.tone(500);
  clock_.delay(50);
  speaker_.silence();
}

}  // namespace kivo
