// The editor's three in-place editors: the string field editor, the yes/no
// editor and the pick list. Each draws into the TextUi's screen and reads
// its keys; a key an editor refuses is answered with the beep.
#pragma once

#include <span>
#include <string_view>

#include "config/text_ui.h"
#include "platform/pstring.h"

namespace kivo {

// The screen colours of one display kind.
struct Palette {
  bool colourDisplay = true;
  int formBackground = colour::Red;
  int window = colour::Blue;
  int value = colour::White;
};

// Colour display: red form, blue windows, white values; monochrome: black,
// black and light grey.
Palette paletteFor(bool colourDisplay);

// Edits `text` (cut to maxLength) in place at column, row, in white on the
// window colour. Returns the edited text after Enter, the text as it was
// after Esc. Typed characters 32-126 are upper-cased; overwrite mode (an
// underline cursor) at the start, Ins toggles insert mode (a block cursor).
// With hostPaths (the path fields) a text that starts with "/" is a host
// path: what is typed into it keeps its case.
PString editString(TextUi& ui, const Palette& palette, const PString& text, int maxLength,
                   int column, int row, bool hostPaths = false);

// Shows "Y" or "N" at column, row: Y or N (either case) sets the value and
// ends at once, Enter keeps the shown value, Esc ends without a change.
bool editYesNo(TextUi& ui, const Palette& palette, bool value, int column, int row);

// The pick list: a box centred on the screen with its top at row 7 and room
// for at most kPickRows entries, scrolling when there are more. The
// highlight starts on entry `start` (from 1), the field's current value. Returns the
// number (from 1) of the highlighted entry when Enter or Esc ends the
// choice. All entries must be of the same width.
inline constexpr int kPickRows = 10;
inline constexpr int kPickTop = 7;
int pickFromList(TextUi& ui, const Palette& palette, std::span<const std::string_view> entries,
                 int start = 1);

}  // namespace kivo
