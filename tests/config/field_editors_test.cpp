// The string field editor, the yes/no editor and the pick list on their own.
#include "config/field_editors.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "editor_fixture.h"

namespace kivo {
namespace {

class FieldEditorTest : public ::testing::Test {
 protected:
  // Types a script: ordinary characters as they are, "<X>" for a named key.
  void type(std::string_view script) {
    for (std::size_t i = 0; i < script.size(); ++i) {
      if (script[i] != '<') {
        keys.type(script.substr(i, 1));
        continue;
      }
      std::size_t end = script.find('>', i);
      std::string_view name = script.substr(i + 1, end - i - 1);
      i = end;
      if (name == "Left")
        keys.pressExtended(scan::Left);
      else if (name == "Right")
        keys.pressExtended(scan::Right);
      else if (name == "Home")
        keys.pressExtended(scan::Home);
      else if (name == "End")
        keys.pressExtended(scan::End);
      else if (name == "Ins")
        keys.pressExtended(scan::Ins);
      else if (name == "Del")
        keys.pressExtended(scan::Del);
      else if (name == "AltD")
        keys.pressExtended(scan::AltD);
      else if (name == "Up")
        keys.pressExtended(scan::Up);
      else if (name == "Down")
        keys.pressExtended(scan::Down);
      else if (name == "F1")
        keys.pressExtended(scan::F1);
      else if (name == "BS")
        keys.type("\b");
      else if (name == "Enter")
        keys.type("\r");
      else if (name == "Esc")
        keys.type("\x1B");
      else if (name == "Tab")
        keys.type("\t");
      else if (name == "xA0")
        keys.type("\xA0");
      else if (name == "xD0")
        keys.type("\xD0");
      else
        ADD_FAILURE() << "unknown key " << name;
    }
  }
  int beeps() const {
    int n = 0;
    for (const FakeSpeaker::Event& e : speaker.events)
      if (e.hz == 500) ++n;
    return n;
  }

  Screen screen;
  FakeKeyboard keys;
  SeeingKeyboard seeing{keys, screen};
  FakeClock clock;
  FakeSpeaker speaker{&clock};
  TextUi ui{screen, seeing, clock, speaker};
  Palette palette = paletteFor(true);
};

struct StringCase {
  const char* text;
  int max;
  const char* script;
  const char* result;
  int beeps;
};

TEST_F(FieldEditorTest, StringFieldEditorTable) {
  const StringCase cases[] = {
      // Typing: upper case, overwrite at the start, appending at the end.
      {"ABC", 10, "d<Enter>", "ABCD", 0},
      {"ABC", 10, "<Home>xy<Enter>", "XYC", 0},
      {"abc", 10, "<Enter>", "abc", 0},              // untouched text is not upper-cased
      {"ABCD", 4, "z<Enter>", "ABCZ", 0},            // full: the cursor is on the last
      {"ABCD", 4, "<Home>wxyz0<Enter>", "WXY0", 0},  // never beyond the maximum
      // Insert mode.
      {"ABC", 10, "<Home><Ins>x<Enter>", "XABC", 0},
      {"ABC", 10, "<Left><Ins>xy<Ins>z<Enter>", "ABXYZ", 0},
      {"ABCD", 4, "<Home><Ins>x<Enter>", "ABCD", 1},  // no room: refused
      // Cursor keys stay within the text.
      {"AB", 10, "<Right><Right>c<Enter>", "ABC", 0},
      {"AB", 10, "<Home><Left>c<Enter>", "CB", 0},
      {"ABC", 10, "<Home><End>d<Enter>", "ABCD", 0},
      // Backspace and Del.
      {"ABC", 10, "<BS><Enter>", "AB", 0},
      {"ABC", 10, "<Left><Left><BS><Enter>", "BC", 0},
      {"ABC", 10, "<Home><BS><Enter>", "ABC", 0},
      {"ABC", 10, "<Home><Del><Enter>", "BC", 0},
      {"ABC", 10, "<Del><Enter>", "ABC", 0},
      {"X", 1, "<Del><Enter>", "", 0},
      // Alt-D empties.
      {"ABC", 10, "<AltD>q<Enter>", "Q", 0},
      {"ABC", 10, "<AltD><Enter>", "", 0},
      // Esc gives back the text as it was.
      {"ABC", 10, "<AltD>xyz<Esc>", "ABC", 0},
      {"ABCDEF", 4, "<Esc>", "ABCD", 0},
      {"ABCDEF", 4, "<Enter>", "ABCD", 0},
      // Refused keys beep and change nothing; a CP437 character is not
      // taken for an extended key.
      {"ABC", 10, "<F1><Up><Down><Tab><xA0><xD0><Enter>", "ABC", 6},
  };
  for (const StringCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + c.script);
    speaker.events.clear();
    type(c.script);
    PString got = editString(ui, palette, c.text, c.max, 2, 3);
    EXPECT_EQ(got.str(), c.result);
    EXPECT_EQ(beeps(), c.beeps);
    EXPECT_EQ(keys.pending(), 0u);
  }
}

TEST_F(FieldEditorTest, StringFieldEditorDrawsTheTextAndPlacesTheCursor) {
  type("<Ins>x<Home><Ins><BS><Enter>");
  editString(ui, palette, "ABC", 6, 28, 21);
  ASSERT_EQ(seeing.seen.size(), 6u);
  // At the start: the text, blanks to the maximum, cursor after the text.
  const Screen& first = seeing.seen[0];
  EXPECT_EQ(textAt(first, 28, 21, 6), "ABC   ");
  EXPECT_TRUE(attrsAre(first, 28, 21, 6, 0x1F));
  EXPECT_EQ(first.cursorColumn(), 31);
  EXPECT_EQ(first.cursorRow(), 21);
  EXPECT_EQ(first.cursorShape(), CursorShape::Underline);
  // Insert mode shows the block cursor.
  const Screen& inserting = seeing.seen[1];
  EXPECT_EQ(inserting.cursorShape(), CursorShape::Block);
  const Screen& afterX = seeing.seen[2];
  EXPECT_EQ(textAt(afterX, 28, 21, 6), "ABCX  ");
  EXPECT_EQ(afterX.cursorColumn(), 32);
  EXPECT_EQ(seeing.seen[3].cursorColumn(), 28);
  EXPECT_EQ(seeing.seen[4].cursorShape(), CursorShape::Underline);
}

TEST_F(FieldEditorTest, CursorRestsOnTheLastCharacterOfAFullText) {
  type("<Enter>");
  editString(ui, palette, "ABCD", 4, 10, 5);
  EXPECT_EQ(seeing.seen[0].cursorColumn(), 13);
}

TEST_F(FieldEditorTest, YesNoEditor) {
  const struct {
    bool start;
    const char* script;
    bool result;
    int beeps;
  } cases[] = {
      {false, "y", true, 0},
      {true, "n", false, 0},
      {false, "Y", true, 0},
      {true, "N", false, 0},
      {true, "<Enter>", true, 0},
      {false, "<Esc>", false, 0},
      {false, "x<F1>1<Enter>", false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    speaker.events.clear();
    seeing.seen.clear();
    type(c.script);
    EXPECT_EQ(editYesNo(ui, palette, c.start, 28, 17), c.result);
    EXPECT_EQ(beeps(), c.beeps);
    EXPECT_EQ(seeing.seen[0].cell(28, 17).ch, c.start ? 'Y' : 'N');
    EXPECT_EQ(screen.cell(28, 17).ch, c.result ? 'Y' : 'N');
    EXPECT_EQ(seeing.seen[0].cursorColumn(), 28);
  }
}

TEST_F(FieldEditorTest, BeepIsA500HertzToneOf50Milliseconds) {
  ui.beep();
  ASSERT_EQ(speaker.sounding().size(), 1u);
  EXPECT_EQ(speaker.sounding()[0], (FakeSpeaker::Span{500, 0, 50}));
  EXPECT_TRUE(speaker.silentAtEnd());
}

TEST_F(FieldEditorTest, AShortPickListWrapsAndIsNotScrolled) {
  const std::array<std::string_view, 3> entries = {"One  ", "Two  ", "Three"};
  type("<Up><Enter>");
  EXPECT_EQ(pickFromList(ui, palette, entries), 3);
  type("<Down><Down><Down><Enter>");
  EXPECT_EQ(pickFromList(ui, palette, entries), 1);
  // Box of three rows: top at 7, bottom at 11.
  const Screen& s = seeing.seen[0];
  EXPECT_EQ(s.cell(40 - 9 / 2, 7).ch, 0xC9);
  EXPECT_EQ(s.cell(40 - 9 / 2, 11).ch, 0xC8);
  EXPECT_EQ(textAt(s, 38, 8, 5), "One  ");
}

TEST_F(FieldEditorTest, PickListSearchesForTheFirstCapitalLetter) {
  // The first capital, not the first letter: "xRay" is found by R.
  const std::array<std::string_view, 4> entries = {"1 Alpha", "2 xRay ", "3 Romeo", "4 abc  "};
  type("r<Enter>");
  EXPECT_EQ(pickFromList(ui, palette, entries), 2);
  type("rr<Enter>");
  EXPECT_EQ(pickFromList(ui, palette, entries), 3);
  type("rrr<Enter>");
  EXPECT_EQ(pickFromList(ui, palette, entries), 2);  // wrapped
  type("a<Enter>");                                  // only the current one
  EXPECT_EQ(pickFromList(ui, palette, entries), 1);
}

TEST_F(FieldEditorTest, MonochromePickListColours) {
  Palette mono = paletteFor(false);
  const std::array<std::string_view, 2> entries = {"Aa", "Bb"};
  type("<Enter>");
  pickFromList(ui, mono, entries);
  const Screen& s = seeing.seen[0];
  const int left = 40 - 6 / 2;
  EXPECT_EQ(s.cell(left, 7).attr, 0x0F);      // white on black border
  EXPECT_EQ(s.cell(left + 2, 8).attr, 0x0F);  // the highlight
  EXPECT_EQ(s.cell(left + 2, 9).attr, 0x0F);  // "B", the capital
  EXPECT_EQ(s.cell(left + 3, 9).attr, 0x07);  // light grey
}

}  // namespace
}  // namespace kivo
