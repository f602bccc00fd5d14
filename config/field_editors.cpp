/*
 * Runs three keyboard editors for a form: a line of text, a yes/no answer and a pick list. Each
 * one draws its state through TextUi, waits for a key and changes local variables until it returns
 * a value, so the caller alone decides what to store. Esc returns the incoming text in editString,
 * cut to the field, but in the pick list it takes the highlighted entry just as Enter does. None
 * of them restores the screen, which is left to the caller.
 */
#include "config/field_editors.h"

#include <algorithm>
#include <string>

#include "platform/ascii.h"

namespace kivo {
namespace {

constexpr std::uint8_t kMarkLeft = 0x10, kMarkRight = 0x11;

// The first upper-case letter of an entry, 0 when it has none.
char firstCapital(std::string_view entry) {
  for (char c : entry)
    if (c >= 'A' && c <= 'Z') return c;
  return 0;
}

}  // namespace

Palette paletteFor(bool colourDisplay) {
  // The values fill Palette's members by position, so their order here is tied to its declaration.
  if (colourDisplay) return Palette{true, colour::Red, colour::Blue, colour::White};
  return Palette{false, colour::Black, colour::Black, colour::LightGrey};
}

PString editString(TextUi& ui, const Palette& palette, const PString& text, int maxLength,
                   int column, int row, bool hostPaths) {
  // At least 1, or max - 1 below would wrap round to a huge index.
  const std::size_t max = static_cast<std::size_t>(std::clamp(maxLength, 1, 255));
  std::string s(text.view().substr(0, max));
  // The cursor index, 0-based; it rests on the last character when the text
  // is full, so it never leaves the field.
  std::size_t pos = std::min(s.size(), max - 1);
  bool insert = false;
  for (;;) {
    ui.writeAt(column, row, s, colour::White, palette.window);
    ui.repeatAt(column + static_cast<int>(s.size()), row, ' ', static_cast<int>(max - s.size()),
                colour::White, palette.window);
    ui.setCursorShape(insert ? CursorShape::Block : CursorShape::Underline);
    ui.placeCursor(column + static_cast<int>(pos), row);
    int k = ui.readKey();
    const std::size_t lastPos = std::min(s.size(), max - 1);
    if (k >= 32 && k <= 126) {
      char c = static_cast<char>(k);
      // A host path keeps its case: it is one once it starts with "/",
      // or when this "/" becomes its first character.
      const bool hostPath = hostPaths && ((pos > 0 && s[0] == '/') || (pos == 0 && c == '/'));
      // While s starts with "/", letters typed after it keep their case; a letter typed at index 0
      // is raised, as it takes the slash's first place. Characters already in s are not converted.
      if (!hostPath) c = asciiUpper(c);
      if (insert) {
        if (s.size() >= max) {
          ui.beep();
          continue;
        }
        s.insert(pos, 1, c);
      } else if (pos < s.size()) {
        s[pos] = c;
      } else {
        // Reached only with pos == s.size(), and pos is at most max - 1, so the text never
        // outgrows the field.
        s.push_back(c);
      }
      // On a full field the cursor stays on the last character: with max 4, a fifth letter typed
      // over "ABCD" replaces the D.
      pos = std::min(pos + 1, max - 1);
      continue;
    }
    switch (k) {
      case key::Left:
        if (pos > 0) --pos;
        break;
      case key::Right:
        if (pos < lastPos) ++pos;
        break;
      case key::Home:
        pos = 0;
        break;
      case key::End:
        pos = lastPos;
        break;
      case key::Backspace:
        if (pos > 0) {
          s.erase(pos - 1, 1);
          --pos;
        }
        break;
      case key::Del:
        if (pos < s.size()) s.erase(pos, 1);
        break;
      case key::Ins:
        insert = !insert;
        break;
      case key::AltD:
        s.clear();
        pos = 0;
        break;
      case key::Enter:
        ui.setCursorShape(CursorShape::Underline);
        return PString(s);
      case key::Esc:
        ui.setCursorShape(CursorShape::Underline);
        // Gives up the edits, though a text longer than the field still comes back cut.
        return PString(text.view().substr(0, max));
      default:
        ui.beep();
        break;
    }
  }
}

bool editYesNo(TextUi& ui, const Palette& palette, bool value, int column, int row) {
  ui.setCursorShape(CursorShape::Underline);
  for (;;) {
    ui.writeAt(column, row, value ? "Y" : "N", colour::White, palette.window);
    ui.placeCursor(column, row);
    int k = ui.readKey();
    if (k == 'Y' || k == 'y' || k == 'N' || k == 'n') {
      value = k == 'Y' || k == 'y';
      ui.writeAt(column, row, value ? "Y" : "N", colour::White, palette.window);
      return value;
    }
    // value is still the one passed in, since Y and N return at once.
    if (k == key::Enter || k == key::Esc) return value;
    ui.beep();
  }
}

int pickFromList(TextUi& ui, const Palette& palette, std::span<const std::string_view> entries,
                 int start) {
  const int count = static_cast<int>(entries.size());
  // 0 stands only for an empty list; otherwise the result counts from 1.
  if (count == 0) return 0;
  const int width = static_cast<int>(entries[0].size());
  const int visible = std::min(count, kPickRows);
  const bool scrolls = count > kPickRows;
  // Border, mark, entry, mark, border.
  const int boxWidth = width + 4;
  // Entries of 18 characters make a box of 22, from column 29 to 50.
  const int left = 40 - boxWidth / 2;
  const int right = left + boxWidth - 1;
  const int top = kPickTop;
  const int bottom = top + visible + 1;
  const int boxFg = palette.colourDisplay ? colour::Yellow : colour::White;
  const int boxBg = palette.colourDisplay ? colour::Blue : colour::Black;
  const int barBg = palette.colourDisplay ? colour::Red : colour::Black;

  // 0-based highlighted entry: the field's current value, so that Enter or
  // Esc without a move keeps it.
  // A value outside the list starts on the first entry.
  int current = start >= 1 && start <= count ? start - 1 : 0;
  int first = 0;  // 0-based entry shown on the box's first row

  ui.drawBox(left, top, right, bottom, boxFg, boxBg);
  ui.setCursorShape(CursorShape::Hidden);
  for (;;) {
    if (current < first) first = current;
    // Scrolls just far enough to show the highlighted entry: with 10 rows shown, going from index
    // 9 to 10 moves first from 0 to 1. first + visible never passes count, so e below is a valid
    // index.
    if (current >= first + visible) first = current - visible + 1;
    for (int i = 0; i < visible; ++i) {
      int e = first + i;
      int r = top + 1 + i;
      std::string_view text = entries[static_cast<std::size_t>(e)];
      if (e == current) {
        ui.writeAt(left + 1, r, std::string_view(reinterpret_cast<const char*>(&kMarkLeft), 1),
                   colour::White, barBg);
        ui.writeAt(left + 2, r, text, colour::White, barBg);
        ui.writeAt(left + 2 + width, r,
                   std::string_view(reinterpret_cast<const char*>(&kMarkRight), 1), colour::White,
                   barBg);
      } else {
        ui.writeAt(left + 1, r, " ", colour::LightGrey, boxBg);
        ui.writeAt(left + 2, r, text, colour::LightGrey, boxBg);
        ui.writeAt(left + 2 + width, r, " ", colour::LightGrey, boxBg);
        char cap = firstCapital(text);
        if (cap != 0) {
          int at = static_cast<int>(text.find(cap));
          ui.writeAt(left + 2 + at, r, std::string_view(&text[static_cast<std::size_t>(at)], 1),
                     colour::White, boxBg);
        }
      }
    }
    int k = ui.readKey();
    switch (k) {
      case key::Up:
        // Wraps only when the whole list is on show; a scrolling list stops at its ends.
        if (current > 0)
          --current;
        else if (!scrolls)
          current = count - 1;
        break;
      case key::Down:
        if (current < count - 1)
          ++current;
        else if (!scrolls)
          current = 0;
        break;
      case key::PgUp:
        current = std::max(0, current - kPickRows);
        break;
      case key::PgDn:
        current = std::min(count - 1, current + kPickRows);
        break;
      case key::Home:
        current = 0;
        break;
      case key::End:
        current = count - 1;
        break;
      case key::Enter:
      case key::Esc:
        return current + 1;
      default:
        // Extended key codes are kept out, as the cast to char would cut them and could turn one
        // into a letter.
        if (k < kExtendedKey) {
          char letter = asciiUpper(static_cast<char>(k));
          if (letter >= 'A' && letter <= 'Z') {
            // Starts after the current entry and tries it last, so repeated presses go round the
            // matches: from Blue, B goes to Brown, then Black. With no match current stays.
            for (int step = 1; step <= count; ++step) {
              int e = (current + step) % count;
              if (firstCapital(entries[static_cast<std::size_t>(e)]) == letter) {
                current = e;
                break;
              }
            }
          }
        }
        break;
    }
  }
}

}  // namespace kivo
