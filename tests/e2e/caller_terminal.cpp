/*
 * Bytes go into libvterm through feed(), which updates the screen cells and may call onOutput()
 * with replies that collect in answers_ until takeAnswers() empties it. Reading is layered: cell()
 * converts one libvterm cell, row() joins cells, and the searches and dump() work on whole rows.
 * Rows and columns count from 1 here but from 0 in libvterm, so each lookup subtracts one.
 */
#include "e2e/caller_terminal.h"

#include <vterm.h>

namespace kivo::e2e {
namespace {

// The lead byte carries the top bits and each later byte six more: U+2554 becomes E2 95 94.
void appendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Gives -1 for the default colour and -2 for a direct RGB colour, which has no palette number. The
// default is tested first because it is a flag beside the colour's type.
int colourNumber(const VTermColor& c, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
  if (!VTERM_COLOR_IS_INDEXED(&c)) return -2;
  return c.indexed.idx;
}

void onOutput(const char* s, std::size_t len, void* user) {
  static_cast<std::string*>(user)->append(s, len);
}

}  // namespace

CallerTerminal::CallerTerminal(bool utf8) : vt_(vterm_new(kRows, kColumns)) {
  vterm_set_utf8(vt_, utf8 ? 1 : 0);
  // libvterm keeps this pointer to answers_, so the object must stay at its address.
  vterm_output_set_callback(vt_, &onOutput, &answers_);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_reset(screen_, 1);
}

// The screen belongs to vt_ and is freed with it.
CallerTerminal::~CallerTerminal() { vterm_free(vt_); }

void CallerTerminal::feed(std::string_view bytes) {
  if (!bytes.empty()) vterm_input_write(vt_, bytes.data(), bytes.size());
}

std::string CallerTerminal::takeAnswers() {
  std::string a;
  a.swap(answers_);
  return a;
}

CallerTerminal::Look CallerTerminal::cell(int row, int column) const {
  VTermScreenCell c{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &c);
  Look look;
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i)
    appendUtf8(look.text, c.chars[i]);
  if (look.text.empty()) look.text = " ";
  look.foreground = colourNumber(c.fg, true);
  look.background = colourNumber(c.bg, false);
  look.bold = c.attrs.bold != 0;
  return look;
}

std::string CallerTerminal::row(int row) const {
  std::string text;
  for (int col = 1; col <= kColumns; ++col) {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &c);
    if (c.width == 0) continue;  // the right half of a wide character
    text += cell(row, col).text;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Rows are searched singly and already trimmed, so text that wraps or ends in a trailing blank is
// not found.
int CallerTerminal::rowOf(std::string_view text) const {
  for (int r = 1; r <= kRows; ++r)
    if (row(r).find(text) != std::string::npos) return r;
  return 0;
}

int CallerTerminal::firstUsedRow() const {
  for (int r = 1; r <= kRows; ++r)
    if (!row(r).empty()) return r;
  return 0;
}

std::string CallerTerminal::dump() const {
  std::string out;
  for (int r = 1; r <= kRows; ++r) {
    out += std::to_string(r) + (r < 10 ? " |" : "|") + row(r) + "\n";
  }
  return out;
}

}  // namespace kivo::e2e
