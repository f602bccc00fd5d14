// The configuration editor driven with synthetic keys: the edited record,
// the bytes of kivo.cfg and the drawn cells.
#include "config/config_editor.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "config/config_file.h"
#include "editor_fixture.h"
#include "platform/fatal_io.h"

namespace kivo {
namespace {

std::string padded(std::string_view text, std::size_t width) {
  std::string s(text);
  s.resize(width, ' ');
  return s;
}

// ---------------------------------------------------------------------------
// The form

struct FormLook {
  bool colourDisplay;
  std::uint8_t label, value, current;
};

void PrintTo(const FormLook& look, std::ostream* os) {
  *os << (look.colourDisplay ? "colour" : "monochrome") << " display";
}

class FormDrawing : public EditorTest, public ::testing::WithParamInterface<FormLook> {};

TEST_P(FormDrawing, FrameTitleLabelsAndDefaultValues) {
  const FormLook look = GetParam();
  ConfigEditor ed(ui, look.colourDisplay);
  ed.start();
  const Screen& s = screen;

  // Frame, junctions and the dividing lines.
  EXPECT_EQ(s.cell(1, 1).ch, 0xC9);
  EXPECT_EQ(s.cell(80, 1).ch, 0xBB);
  EXPECT_EQ(s.cell(1, 25).ch, 0xC8);
  EXPECT_EQ(s.cell(80, 25).ch, 0xBC);
  EXPECT_EQ(s.cell(1, 14).ch, 0xCC);
  EXPECT_EQ(s.cell(80, 14).ch, 0xB9);
  for (int c = 2; c <= 79; ++c) EXPECT_EQ(s.cell(c, 14).ch, c == 40 ? 0xCB : 0xCD) << c;
  // The divider ends above row 24, the line that names the file.
  for (int r = 15; r <= 23; ++r) EXPECT_EQ(s.cell(40, r).ch, 0xBA) << r;
  EXPECT_NE(s.cell(40, 24).ch, 0xBA);
  EXPECT_EQ(s.cell(40, 25).ch, 0xCD);
  for (int r = 2; r <= 13; ++r) {
    EXPECT_EQ(s.cell(1, r).ch, 0xBA);
    EXPECT_EQ(s.cell(80, r).ch, 0xBA);
  }
  EXPECT_TRUE(attrsAre(s, 1, 14, 80, look.label));

  EXPECT_EQ(textAt(s, 33, 1, 14), "\xB9 KIVO SETUP \xCC");
  EXPECT_EQ(textAt(s, 59, 25, 19), " Press F10 to quit ");
  EXPECT_EQ(textAt(s, 43, 16, 31), "The Kivo Menu Interface Hotkeys");
  EXPECT_TRUE(attrsAre(s, 43, 16, 31, look.label));

  for (const FormField& f : kConfigForm) {
    SCOPED_TRACE(std::string(f.label));
    EXPECT_EQ(textAt(s, f.labelColumn, f.labelRow, static_cast<int>(f.label.size())), f.label);
    EXPECT_TRUE(
        attrsAre(s, f.labelColumn, f.labelRow, static_cast<int>(f.label.size()), look.label));
  }

  // Values: field 1 highlighted, the rest in the value colour.
  const char* values[kFieldCount] = {"C:\\RA\\PROTOCOL\\BIMODEM.COM",
                                     "C:\\RA\\PROTOCOL\\BIMODEM.CFG",
                                     "C:\\RA\\TEXTFILES\\KIVOMENU.A*",
                                     "C:\\RA\\TEXTFILES\\KIVOHELP.A*",
                                     "C:\\RA\\TEXTFILES\\KIVOSTAT.A*",
                                     "KIVO.LOG",
                                     "10",
                                     "15",
                                     "N",
                                     "1",
                                     "N",
                                     "N",
                                     ".ZIP",
                                     "Y",
                                     "1",
                                     "2",
                                     "3",
                                     "4",
                                     "5",
                                     "6"};
  for (int n = 1; n <= kFieldCount; ++n) {
    SCOPED_TRACE(n);
    const FormField& f = kConfigForm[static_cast<std::size_t>(n - 1)];
    EXPECT_EQ(textAt(s, f.valueColumn, f.valueRow, f.width),
              padded(values[n - 1], static_cast<std::size_t>(f.width)));
    EXPECT_TRUE(
        attrsAre(s, f.valueColumn, f.valueRow, f.width, n == 1 ? look.current : look.value));
  }
  EXPECT_EQ(s.cursorShape(), CursorShape::Hidden);
}

INSTANTIATE_TEST_SUITE_P(Displays, FormDrawing,
                         ::testing::Values(FormLook{true, 0x47, 0x4F, 0x1F},
                                           FormLook{false, 0x07, 0x07, 0x0F}));

// Each row of the form reads and stores its own field of the record and no
// other byte: a text stored into 0xEE-filled bytes (which read as "Y")
// changes only the field's bytes and reads back as stored.
TEST(FormTable, EachRowStoresItsOwnFieldAndReadsItBack) {
  struct Row {
    int number;
    const char* text;
    std::size_t offset, size;
  };
  const Row rows[] = {
      {1, "A:\\BIM.COM /X", DoorConfig::kBimodemCommandOffset, 79},
      {2, "A:\\BIM.CFG", DoorConfig::kBimodemConfigFileOffset, 79},
      {3, "M.A*", DoorConfig::kMenuFileOffset, 79},
      {4, "H.A*", DoorConfig::kHelpFileOffset, 79},
      {5, "S.A*", DoorConfig::kStatisticsFileOffset, 79},
      {6, "L.LOG", DoorConfig::kLogFileOffset, 77},
      {7, "12", DoorConfig::kPrimaryColourOffset, 2},
      {8, "3", DoorConfig::kSecondaryColourOffset, 2},
      {9, "N", DoorConfig::kUseDownloadCountersOffset, 1},
      {10, "11", DoorConfig::kCounterFormatOffset, 2},
      {11, "N", DoorConfig::kUseRatiosOffset, 1},
      {12, "N", DoorConfig::kSendAutoStartOffset, 1},
      {13, ".ARJ", DoorConfig::kDefaultExtensionOffset, 5},
      {14, "N", DoorConfig::kHangUpAfterTransferOffset, 1},
      {15, "a", DoorConfig::kHotKeysOffset + 0, 1},
      {16, "b", DoorConfig::kHotKeysOffset + 1, 1},
      {17, "c", DoorConfig::kHotKeysOffset + 2, 1},
      {18, "d", DoorConfig::kHotKeysOffset + 3, 1},
      {19, "e", DoorConfig::kHotKeysOffset + 4, 1},
      {20, "f", DoorConfig::kHotKeysOffset + 5, 1},
  };
  ASSERT_EQ(std::size(rows), kConfigForm.size());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.number);
    const FieldAccess& access = kConfigForm[static_cast<std::size_t>(row.number - 1)].access;
    DoorConfig before = defaultDoorConfig();
    before.bytes.fill(0xEE);
    DoorConfig after = before;
    access.store(after, row.text);
    EXPECT_EQ(access.read(after), row.text);
    for (std::size_t i = 0; i < before.bytes.size(); ++i) {
      bool inField = i >= row.offset && i < row.offset + row.size;
      if (!inField) {
        EXPECT_EQ(after.bytes[i], before.bytes[i]) << "byte " << i;
      }
    }
    EXPECT_NE(access.read(after), access.read(before));
  }
}

// ---------------------------------------------------------------------------
// Moving between fields

TEST_F(EditorTest, UpFromTheFirstFieldGoesToTheLastAndDownFromTheLastToTheFirst) {
  editor.start();
  up();
  down();
  f10();
  editor.formLoop();
  ASSERT_EQ(seeing.seen.size(), 3u);
  // After Up: field 20 (the return hot key) is current, field 1 is not.
  const Screen& afterUp = seeing.seen[1];
  EXPECT_TRUE(attrsAre(afterUp, 73, 23, 3, kCurrentAttr));
  EXPECT_TRUE(attrsAre(afterUp, 2, 3, 78, kValueAttr));
  // After Down from 20: field 1 again.
  const Screen& afterDown = seeing.seen[2];
  EXPECT_TRUE(attrsAre(afterDown, 2, 3, 78, kCurrentAttr));
  EXPECT_TRUE(attrsAre(afterDown, 73, 23, 3, kValueAttr));
  EXPECT_EQ(editor.currentField(), 1);
}

TEST_F(EditorTest, OtherKeysInTheFormDoNothing) {
  editor.start();
  down(2);
  text("x");
  keys.pressExtended(scan::F1);
  f10();
  editor.formLoop();
  EXPECT_EQ(editor.currentField(), 3);
  EXPECT_EQ(editor.config(), defaultDoorConfig());
  EXPECT_EQ(beeps(), 0);
}

// ---------------------------------------------------------------------------
// Fields 1-5: the file checks and the ".A*" rule

TEST_F(EditorTest, FieldThreeIsRewrittenToAStarAndCheckedAgainstTheAnsFile) {
  makeDriveFile("ra/textfiles/menu.ans");  // found whatever its case
  retype(1, 3, "c:\\ra\\textfiles\\menu.asc");
  f10();
  text("N");
  EXPECT_EQ(runEditor(), 0);
  EXPECT_EQ(editor.config().menuFile().str(), "C:\\RA\\TEXTFILES\\MENU.A*");
  EXPECT_EQ(editor.config().str(DoorConfig::kMenuFileOffset, 78).str(),
            "C:\\RA\\TEXTFILES\\MENU.A*");
  EXPECT_EQ(errorBoxesShown(), 0);
  // The form shows the stored name at the field's place.
  const Screen& f10Screen = atF10();
  EXPECT_EQ(textAt(f10Screen, 2, 7, 78), padded("C:\\RA\\TEXTFILES\\MENU.A*", 78));
  EXPECT_TRUE(attrsAre(f10Screen, 2, 7, 78, kCurrentAttr));
}

TEST_F(EditorTest, FieldThreeWithoutItsAnsFileShowsTheErrorBoxAndKeepsTheName) {
  retype(1, 3, "c:\\ra\\textfiles\\menu.asc");
  text(" ");  // "Press any key"
  f10();
  text("N");
  EXPECT_EQ(runEditor(), 0);
  EXPECT_EQ(editor.config().menuFile().str(), "C:\\RA\\TEXTFILES\\MENU.A*");
  EXPECT_EQ(errorBoxesShown(), 1);
  EXPECT_EQ(beeps(), 1);
  // The box is gone again and the form row beneath it is back.
  const Screen& f10Screen = atF10();
  EXPECT_FALSE(showsErrorBox(f10Screen));
  EXPECT_EQ(textAt(f10Screen, 3, 10, 42), "Path and name to the Kivo statistics file:");
  EXPECT_EQ(textAt(f10Screen, 2, 11, 27), "C:\\RA\\TEXTFILES\\KIVOSTAT.A*");
}

TEST_F(EditorTest, ErrorBoxLook) {
  retype(1, 4, "NODOT");
  text(" ");
  f10();
  text("N");
  runEditor();
  const Screen* box = nullptr;
  for (const Screen& s : seeing.seen)
    if (showsErrorBox(s)) box = &s;
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->cell(25, 9).ch, 0xC9);
  EXPECT_EQ(box->cell(52, 13).ch, 0xBC);
  EXPECT_TRUE(attrsAre(*box, 27, 11, 24, 0x17));  // light grey on blue
}

struct TextFileEdit {
  int field;
  const char* typed;
  const char* stored;
  const char* ansFile;  // host file under drive C, or nullptr
  int errorBoxes;
};

TEST_F(EditorTest, TextFileFieldsTable) {
  const TextFileEdit cases[] = {
      // A dot in a directory: only the file name's extension is replaced.
      {3, "C:\\BBS.2\\MENU.ASC", "C:\\BBS.2\\MENU.A*", "bbs.2/MENU.ANS", 0},
      {4, "C:\\BBS.2\\HELP.ASC", "C:\\BBS.2\\HELP.A*", nullptr, 1},
      // No dot: unchanged, and it cannot be right.
      {5, "C:\\RA\\STATS", "C:\\RA\\STATS", "ra/stats.ans", 1},
      // Emptied: stored empty, with the box.
      {3, "", "", nullptr, 1},
      // Already ending in A*: kept as typed, checked with .ANS.
      {4, "c:\\ra\\help.a*", "C:\\RA\\HELP.A*", "ra/help.ANS", 0},
  };
  for (const TextFileEdit& c : cases) {
    SCOPED_TRACE(c.typed);
    EditorRig rig;
    if (c.ansFile) rig.makeDriveFile(c.ansFile);
    rig.retype(1, c.field, c.typed);
    if (c.errorBoxes) rig.text(" ");
    rig.f10();
    rig.text("N");
    EXPECT_EQ(rig.runEditor(), 0);
    const DoorConfig& cfg = rig.editor.config();
    PString stored = c.field == 3   ? cfg.menuFile()
                     : c.field == 4 ? cfg.helpFile()
                                    : cfg.statisticsFile();
    EXPECT_EQ(stored.str(), c.stored);
    EXPECT_EQ(rig.errorBoxesShown(), c.errorBoxes);
    EXPECT_EQ(rig.beeps(), c.errorBoxes);
  }
}

// A path field whose text starts with "/" is a host path and keeps the
// case it is typed in; every other text is upper-cased as typed.
TEST_F(EditorTest, HostPathsKeepTheirCase) {
  struct Case {
    int field;
    const char* typed;
    const char* stored;
    int errorBoxes;
  };
  const Case cases[] = {
      {1, "/srv/bbs/bin/Bimodem.com x", "/srv/bbs/bin/Bimodem.com x", 1},
      {2, "/srv/bbs/bimodem.cfg", "/srv/bbs/bimodem.cfg", 1},
      {3, "/srv/bbs/text/menu.asc", "/srv/bbs/text/menu.A*", 1},
      {5, "/srv/bbs/text/stats", "/srv/bbs/text/stats", 1},
      {6, "/srv/bbs/logs/kivo.log", "/srv/bbs/logs/kivo.log", 0},
      // DOS paths and names that do not start with "/": upper case.
      {6, "c:\\ra\\kivo.log", "C:\\RA\\KIVO.LOG", 0},
      {6, "logs/kivo.log", "LOGS/KIVO.LOG", 0},
      {6, "x/srv", "X/SRV", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EditorRig rig;
    rig.retype(1, c.field, c.typed);
    if (c.errorBoxes != 0) rig.text(" ");
    rig.f10();
    rig.text("Y");
    EXPECT_EQ(rig.runEditor(), 0);
    const DoorConfig& cfg = rig.editor.config();
    const PString stored = c.field == 1   ? cfg.bimodemCommand()
                           : c.field == 2 ? cfg.bimodemConfigFile()
                           : c.field == 3 ? cfg.menuFile()
                           : c.field == 5 ? cfg.statisticsFile()
                                          : cfg.logFile();
    EXPECT_EQ(stored.str(), c.stored);
    EXPECT_EQ(rig.errorBoxesShown(), c.errorBoxes);
    // The saved record holds the same bytes.
    std::vector<std::uint8_t> saved = rig.readConfigFile();
    ASSERT_GE(saved.size(), DoorConfig::kSize);
    EXPECT_TRUE(std::equal(cfg.bytes.begin(), cfg.bytes.end(), saved.begin()));
  }
}

// The hot keys and the extension are no paths: a "/" in front changes
// nothing.
TEST_F(EditorTest, OnlyPathFieldsKeepTheCaseAfterASlash) {
  retype(1, 13, "/zi");
  retype(13, 15, "/");
  f10();
  text("N");
  EXPECT_EQ(runEditor(), 0);
  EXPECT_EQ(editor.config().defaultExtension().str(), "./ZI");
  EXPECT_EQ(editor.config().hotKeys()[0], '/');
}

// The pick lists start on the field's value: Enter or Esc without a move
// keeps it, a move from there chooses the neighbour.
TEST_F(EditorTest, PickListsStartOnTheCurrentValue) {
  struct Case {
    int field;  // 7, 8 or 10
    std::uint16_t before;
    std::vector<std::uint8_t> keys;  // scan codes pressed in the list
    const char* end;                 // "\r" or "\x1b"
    std::uint16_t after;
  };
  const Case cases[] = {
      {7, 11, {}, "\x1b", 11},
      {7, 11, {}, "\r", 11},
      {7, 11, {scan::Down}, "\r", 12},
      {7, 11, {scan::Up}, "\x1b", 10},
      {8, 0, {}, "\x1b", 0},
      {8, 15, {scan::Down}, "\r", 15},  // the last entry stays
      {10, 5, {}, "\x1b", 5},
      {10, 12, {scan::PgUp}, "\r", 2},
      // A value outside the list starts on its first entry.
      {10, 40, {}, "\x1b", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "field " << c.field << " from " << c.before);
    EditorRig rig;
    DoorConfig cfg = defaultDoorConfig();
    if (c.field == 7) cfg.setPrimaryColour(c.before);
    if (c.field == 8) cfg.setSecondaryColour(c.before);
    if (c.field == 10) cfg.setCounterFormat(c.before);
    rig.writeConfigFile(std::vector<std::uint8_t>(cfg.bytes.begin(), cfg.bytes.end()));
    rig.down(c.field - 1);
    rig.enter();
    for (std::uint8_t k : c.keys) rig.keys.pressExtended(k);
    rig.text(c.end);
    rig.f10();
    rig.text("N");
    EXPECT_EQ(rig.runEditor(), 0);
    const DoorConfig& got = rig.editor.config();
    EXPECT_EQ(c.field == 7   ? got.primaryColour()
              : c.field == 8 ? got.secondaryColour()
                             : got.counterFormat(),
              c.after);
  }
}

// The list opened on light cyan shows it highlighted between its marks.
TEST_F(EditorTest, ThePickListDrawsTheCurrentValueHighlighted) {
  DoorConfig cfg = defaultDoorConfig();
  cfg.setPrimaryColour(11);
  writeConfigFile(std::vector<std::uint8_t>(cfg.bytes.begin(), cfg.bytes.end()));
  down(6);
  enter();
  esc();
  f10();
  text("N");
  EXPECT_EQ(runEditor(), 0);
  const Screen& list = seeing.seen[seeing.seen.size() - 3];
  // Entries 2 to 11 are shown; "11. Light Cyan" on the last row.
  EXPECT_EQ(textAt(list, 31, 8, 18), kColourEntries[2]);
  EXPECT_EQ(textAt(list, 31, 17, 18), "11. Light Cyan    ");
  EXPECT_EQ(list.cell(30, 17).ch, 0x10);
  EXPECT_EQ(list.cell(49, 17).ch, 0x11);
  EXPECT_TRUE(attrsAre(list, 30, 17, 20, 0x4F));
  EXPECT_EQ(list.cell(30, 8).ch, ' ');
}

// Row 24 names the file being edited, the bottom border its keys.
TEST_F(EditorTest, TheFormNamesItsFileAndKeys) {
  f10();
  text("N");
  EXPECT_EQ(runEditor(), 0);
  const Screen& form = atF10();
  EXPECT_EQ(textAt(form, 3, 24, 6 + static_cast<int>(configPath().size())),
            "File: " + configPath());
  EXPECT_EQ(textAt(form, 3, 25, 37), " Enter edits  Up/Down  Alt-D empties ");
  EXPECT_EQ(textAt(form, 59, 25, 19), " Press F10 to quit ");
  EXPECT_NE(form.cell(40, 24).ch, 0xBA);  // the divider stops above
  EXPECT_EQ(form.cell(40, 23).ch, 0xBA);
}

TEST(FormFileLine, LongPathsLoseTheirStart) {
  EXPECT_EQ(fileLine("/srv/bbs/kivo.cfg"), "File: /srv/bbs/kivo.cfg");
  const std::string deep = "/" + std::string(100, 'd') + "/kivo.cfg";
  const std::string line = fileLine(deep);
  EXPECT_EQ(line.size(), 76u);
  EXPECT_EQ(line.substr(0, 9), "File: ...");
  EXPECT_EQ(line.substr(line.size() - 9), "/kivo.cfg");
}

TEST_F(EditorTest, BimodemFieldOpensOnlyTheFirstWordOfTheCommand) {
  makeDriveFile("bim/bimodem.com");
  retype(1, 1, "C:\\BIM\\BIMODEM.COM /X");
  f10();
  text("N");
  EXPECT_EQ(runEditor(), 0);
  EXPECT_EQ(errorBoxesShown(), 0);
  EXPECT_EQ(editor.config().bimodemCommand().str(), "C:\\BIM\\BIMODEM.COM /X");
}

TEST_F(EditorTest, MissingBimodemFilesShowTheErrorBoxButAreStored) {
  makeDriveFile("bim/bimodem.com");
  retype(1, 1, "C:\\BIM\\NOPE.COM /X");
  text(" ");
  retype(1, 2, "C:\\BIM\\BIMODEM.CFG");
  text(" ");
  f10();
  text("N");
  EXPECT_EQ(runEditor(), 0);
  EXPECT_EQ(errorBoxesShown(), 2);
  EXPECT_EQ(editor.config().bimodemCommand().str(), "C:\\BIM\\NOPE.COM /X");
  EXPECT_EQ(editor.config().bimodemConfigFile().str(), "C:\\BIM\\BIMODEM.CFG");
}

TEST_F(EditorTest, ExistingBimodemConfigPassesTheCheck) {
  makeDriveFile("BIM/bimodem.cfg");
  retype(1, 2, "c:\\bim\\BIMODEM.CFG");
  f10();
  text("N");
  EXPECT_EQ(runEditor(), 0);
  EXPECT_EQ(errorBoxesShown(), 0);
}

TEST_F(EditorTest, LogFieldTakesSeventySixCharactersAndIsNotChecked) {
  down(5);
  enter();
  altD();
  text(std::string(80, 'l'));
  enter();
  f10();
  text("N");
  EXPECT_EQ(runEditor(), 0);
  EXPECT_EQ(editor.config().logFile().str(), std::string(76, 'L'));
  EXPECT_EQ(errorBoxesShown(), 0);
}

// ---------------------------------------------------------------------------
// Field 13 and the hot keys

TEST_F(EditorTest, DefaultExtensionTable) {
  const struct {
    const char* typed;
    const char* stored;
  } cases[] = {{"ARJ", ".ARJ"}, {".LZH", ".LZH"}, {"ZIPS", ".IPS"}, {"", "."}, {"lzh", ".LZH"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EditorRig rig;
    rig.retype(1, 13, c.typed);
    rig.f10();
    rig.text("N");
    EXPECT_EQ(rig.runEditor(), 0);
    // The record's String[4] at offset 482: the length byte, then the text.
    std::string stored = c.stored;
    EXPECT_EQ(rig.editor.config().u8(DoorConfig::kDefaultExtensionOffset), stored.size());
    EXPECT_EQ(rig.editor.config().chars(DoorConfig::kDefaultExtensionOffset + 1, stored.size()),
              stored);
    const Screen& f10Screen = rig.atF10();
    EXPECT_EQ(textAt(f10Screen, 28, 21, 7), padded(stored, 7));
    EXPECT_TRUE(attrsAre(f10Screen, 28, 21, 7, kCurrentAttr));
  }
}

TEST_F(EditorTest, HotKeysEditedToEmptyKeepTheirKeyAndASpaceIsStored) {
  down(14);
  enter();
  keys.pressExtended(scan::Del);  // emptied
  enter();
  down();
  enter();
  text(" ");
  enter();
  down();
  enter();
  text("q");
  enter();
  down();
  enter();
  altD();
  enter();
  f10();
  text("N");
  EXPECT_EQ(runEditor(), 0);
  EXPECT_EQ(editor.config().hotKeys(), "1 Q456");
  const Screen& f10Screen = atF10();
  const char* shown[] = {"1  ", "   ", "Q  ", "4  ", "5  ", "6  "};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(textAt(f10Screen, 73, 18 + i, 3), shown[i]) << i;
  EXPECT_TRUE(attrsAre(f10Screen, 73, 21, 3, kCurrentAttr));
}

// ---------------------------------------------------------------------------
// Yes/no fields

TEST_F(EditorTest, YesNoFields) {
  down(8);  // 9: counters
  enter();
  text("y");
  down(2);  // 11: ratios
  enter();
  text("x");  // refused
  enter();    // keeps N
  down();     // 12: auto-start
  enter();
  text("Y");
  down(2);  // 14: hang up
  enter();
  esc();  // keeps Y
  up(2);  // 12 again
  enter();
  text("n");
  f10();
  text("N");
  EXPECT_EQ(runEditor(), 0);
  const DoorConfig& c = editor.config();
  EXPECT_EQ(c.u8(DoorConfig::kUseDownloadCountersOffset), 1);
  EXPECT_EQ(c.u8(DoorConfig::kUseRatiosOffset), 0);
  EXPECT_EQ(c.u8(DoorConfig::kSendAutoStartOffset), 0);
  EXPECT_EQ(c.u8(DoorConfig::kHangUpAfterTransferOffset), 1);
  EXPECT_EQ(beeps(), 1);
  const Screen& f10Screen = atF10();
  EXPECT_EQ(textAt(f10Screen, 28, 17, 7), "Y      ");
  EXPECT_EQ(textAt(f10Screen, 28, 20, 7), "N      ");
}

// ---------------------------------------------------------------------------
// Pick lists

TEST_F(EditorTest, ColourPickListEscTakesTheHighlightedEntry) {
  down(6);
  enter();
  keys.pressExtended(scan::Home);  // the highlight moved to the first entry
  esc();
  f10();
  text("N");
  EXPECT_EQ(runEditor(), 0);
  EXPECT_EQ(editor.config().u16(DoorConfig::kPrimaryColourOffset), 0);

  // The list as it was when Esc was pressed: box centred with its top at
  // row 7, the first entry highlighted between its marks.
  const Screen& list = seeing.seen[seeing.seen.size() - 3];
  EXPECT_EQ(list.cell(29, 7).ch, 0xC9);
  EXPECT_EQ(list.cell(50, 7).ch, 0xBB);
  EXPECT_EQ(list.cell(29, 18).ch, 0xC8);
  EXPECT_EQ(list.cell(50, 18).ch, 0xBC);
  EXPECT_EQ(list.cell(29, 7).attr, 0x1E);  // yellow on blue
  EXPECT_EQ(list.cell(30, 8).ch, 0x10);
  EXPECT_EQ(textAt(list, 31, 8, 18), "0.  Black         ");
  EXPECT_EQ(list.cell(49, 8).ch, 0x11);
  EXPECT_TRUE(attrsAre(list, 30, 8, 20, 0x4F));  // white on red
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(textAt(list, 31, 8 + i, 18), kColourEntries[static_cast<std::size_t>(i)]);
  // Other entries light grey on blue with their first capital in white.
  EXPECT_EQ(list.cell(30, 9).ch, ' ');
  EXPECT_EQ(list.cell(31, 9).attr, 0x17);
  EXPECT_EQ(list.cell(35, 9).ch, 'B');
  EXPECT_EQ(list.cell(35, 9).attr, 0x1F);
  EXPECT_EQ(list.cell(36, 9).attr, 0x17);
  EXPECT_EQ(list.cell(35, 15).ch, 'L');  // "7.  Light Grey"
  EXPECT_EQ(list.cell(35, 15).attr, 0x1F);
  // The window under it: filled, its frame is the list's box.
  EXPECT_EQ(list.cell(27, 7), (Cell{' ', 0x1E}));
  EXPECT_EQ(list.cell(51, 18), (Cell{' ', 0x1E}));
  EXPECT_EQ(list.cell(26, 7).ch, '.');  // the form beneath: "...KIVOMENU.A*"

  // Closed again: the form beneath is back, the new value shown.
  const Screen& f10Screen = atF10();
  EXPECT_EQ(textAt(f10Screen, 2, 7, 27), "C:\\RA\\TEXTFILES\\KIVOMENU.A*");
  EXPECT_EQ(textAt(f10Screen, 28, 15, 7), "0      ");
}

TEST_F(EditorTest, ColourPickListLetterSearchWrapsAround) {
  down(6);  // 7
  enter();
  keys.pressExtended(scan::Home);
  text("ll");  // Light Grey, then Light Blue
  enter();
  down();  // 8
  enter();
  keys.pressExtended(scan::End);  // White
  text("L");                      // wraps to Light Grey
  text("z");                      // no entry: stays
  enter();
  f10();
  text("N");
  EXPECT_EQ(runEditor(), 0);
  EXPECT_EQ(editor.config().primaryColour(), 9);
  EXPECT_EQ(editor.config().secondaryColour(), 7);
}

TEST_F(EditorTest, ColourPickListScrollsAndStopsAtItsEnds) {
  down(6);
  enter();
  keys.pressExtended(scan::End);
  keys.pressExtended(scan::Down);  // stays on the last
  keys.pressExtended(scan::Home);
  keys.pressExtended(scan::Up);    // stays on the first
  keys.pressExtended(scan::PgDn);  // 10. Light Green
  keys.pressExtended(scan::PgDn);  // the last
  keys.pressExtended(scan::PgUp);  // 5. Magenta
  enter();
  f10();
  text("N");
  EXPECT_EQ(runEditor(), 0);
  EXPECT_EQ(editor.config().primaryColour(), 5);
  // When Down was pressed after End: entries 6-15 shown, White highlighted
  // on the last row.
  const Screen& atEnd = seeing.seen[8];
  EXPECT_EQ(textAt(atEnd, 31, 8, 18), "6.  Brown         ");
  EXPECT_EQ(textAt(atEnd, 31, 17, 18), "15. White         ");
  EXPECT_EQ(atEnd.cell(30, 17).ch, 0x10);
  EXPECT_EQ(atEnd.cell(49, 17).ch, 0x11);
}

TEST_F(EditorTest, CounterFormatPickList) {
  down(9);
  enter();
  text("x");  // no capital letter in these entries
  keys.pressExtended(scan::PgDn);
  keys.pressExtended(scan::PgDn);
  keys.pressExtended(scan::Up);
  enter();
  f10();
  text("N");
  EXPECT_EQ(runEditor(), 0);
  EXPECT_EQ(editor.config().u16(DoorConfig::kCounterFormatOffset), 11);
  const Screen& list = seeing.seen[10];
  EXPECT_EQ(list.cell(32, 7).ch, 0xC9);  // 16 wide, centred
  EXPECT_EQ(list.cell(47, 7).ch, 0xBB);
  EXPECT_EQ(textAt(list, 34, 8, 12), "1.   [00]   ");
  EXPECT_EQ(list.cell(30, 7), (Cell{' ', 0x1E}));  // the window
  EXPECT_EQ(list.cell(48, 18), (Cell{' ', 0x1E}));
  const Screen& f10Screen = atF10();
  EXPECT_EQ(textAt(f10Screen, 28, 18, 7), "11     ");
}

// ---------------------------------------------------------------------------
// Loading and saving

TEST_F(EditorTest, F10ThenNoLeavesKivoCfgUntouched) {
  std::vector<std::uint8_t> original(600);
  for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<std::uint8_t>(i * 7);
  DoorConfig c = defaultDoorConfig();
  std::copy(c.bytes.begin(), c.bytes.end(), original.begin());
  writeConfigFile(original);
  retype(1, 6, "OTHER.LOG");
  f10();
  text("n");
  EXPECT_EQ(runEditor(), 0);
  EXPECT_EQ(editor.config().logFile().str(), "OTHER.LOG");
  EXPECT_EQ(readConfigFile(), original);
}

TEST_F(EditorTest, F10ThenNoWithoutKivoCfgCreatesNothing) {
  f10();
  text("N");
  EXPECT_EQ(runEditor(), 0);
  EXPECT_FALSE(configExists());
}

TEST_F(EditorTest, F10ThenYesCreatesKivoCfgWithTheDefaultsAndTheEdits) {
  retype(1, 6, "MY.LOG");
  down(3);  // 9
  enter();
  text("Y");
  down(10);  // 19
  enter();
  text("f");
  enter();
  f10();
  text("Y");
  EXPECT_EQ(runEditor(), 0);
  DoorConfig expected = defaultDoorConfig();
  expected.setLogFile("MY.LOG");
  expected.setUseDownloadCounters(true);
  expected.setHotKey(MenuFunction::ShowFileAreas, 'F');
  std::vector<std::uint8_t> want(expected.bytes.begin(), expected.bytes.end());
  EXPECT_EQ(readConfigFile(), want);
}

TEST_F(EditorTest, SaveQuestionStartsOnYesAndEnterSaves) {
  f10();
  enter();
  EXPECT_EQ(runEditor(), 0);
  const Screen& question = seeing.seen.back();
  EXPECT_EQ(textAt(question, 41, 19, 22), "Save configuration? Y ");
  EXPECT_TRUE(attrsAre(question, 41, 19, 20, 0x1E));  // yellow on blue
  EXPECT_EQ(question.cell(61, 19).ch, 'Y');
  EXPECT_EQ(question.cell(40, 18).ch, 0xC9);
  EXPECT_EQ(question.cell(63, 20).ch, 0xBC);
  EXPECT_EQ(question.cursorColumn(), 61);
  EXPECT_EQ(question.cursorRow(), 19);
  DoorConfig expected = defaultDoorConfig();
  EXPECT_EQ(readConfigFile(),
            std::vector<std::uint8_t>(expected.bytes.begin(), expected.bytes.end()));
}

TEST_F(EditorTest, SavingOverALongerFileKeepsItsTail) {
  std::vector<std::uint8_t> original(600, 0xAB);
  DoorConfig c = defaultDoorConfig();
  c.setU8(DoorConfig::kSpareOffset, 0x5A);
  std::copy(c.bytes.begin(), c.bytes.end(), original.begin());
  writeConfigFile(original);
  retype(1, 13, "ARJ");
  f10();
  text("Y");
  EXPECT_EQ(runEditor(), 0);
  std::vector<std::uint8_t> got = readConfigFile();
  ASSERT_EQ(got.size(), 600u);
  c.setDefaultExtension(".ARJ");
  EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), got.begin()));
  EXPECT_EQ(got[DoorConfig::kSpareOffset], 0x5A);  // carried as read
  for (std::size_t i = 494; i < 600; ++i) EXPECT_EQ(got[i], 0xAB) << i;
}

TEST_F(EditorTest, LoadsAnExistingKivoCfgWhateverItsCase) {
  DoorConfig c = defaultDoorConfig();
  c.setLogFile("FOUND.LOG");
  c.setPrimaryColour(0x010A);
  drives.writeFile("work/KIVO.CFG", std::string(c.bytes.begin(), c.bytes.end()));
  editor.start();
  EXPECT_EQ(editor.config(), c);
  EXPECT_EQ(textAt(screen, 2, 13, 9), "FOUND.LOG");
  EXPECT_EQ(textAt(screen, 28, 15, 7), "266    ");
}

TEST_F(EditorTest, AShortKivoCfgIsAFatalReadError) {
  writeConfigFile(std::vector<std::uint8_t>(493, 0));
  f10();
  text("Y");
  std::string message;
  setFatalIoReporter([&message](std::string_view line) { message = std::string(line); });
  int result = runEditor();
  setFatalIoReporter({});
  EXPECT_EQ(result, -1 - 100);
  EXPECT_EQ(message, fatalIoMessage(100));
  EXPECT_EQ(readConfigFile().size(), 493u);  // nothing written
  EXPECT_TRUE(seeing.seen.empty());          // ended before the form
}

// ---------------------------------------------------------------------------
// The closing wipe and the title animation

TEST_F(EditorTest, TheWipeBlanksOneRowPerStepFromTheTop) {
  f10();
  text("N");
  EXPECT_EQ(runEditor(), 0);
  ASSERT_GE(presented.size(), 26u);
  const std::size_t first = presented.size() - 26;
  for (int step = 1; step <= 25; ++step) {
    const Screen& s = presented[first + static_cast<std::size_t>(step - 1)];
    for (int r = 1; r <= 25; ++r) {
      bool blank = s.rowText(r) == std::string(80, ' ') && attrsAre(s, 1, r, 80, 0x07);
      EXPECT_EQ(blank, r <= step) << "step " << step << " row " << r;
    }
  }
  EXPECT_EQ(presented.back(), Screen());
  EXPECT_EQ(clock.elapsedMs(), 25 * TextUi::kWipeStepMs);
}

TEST_F(EditorTest, TitleAnimationRunsAlongTheTitleWhileTheFormWaits) {
  editor.start();
  seeing.pauses = 5;
  f10();
  editor.formLoop();
  // Five idle rounds, each one clock tick later: steps 0-4 shown, so the
  // highlight stands on the third letter (step 4).
  const Screen& s = seeing.seen.back();
  EXPECT_EQ(textAt(s, 35, 1, 10), "KIVO SETUP");
  for (int c = 35; c <= 44; ++c) EXPECT_EQ(s.cell(c, 1).attr, c == 37 ? 0x4F : 0x47) << c;
}

TEST(TitleAnimation, StepsOnEveryChangeOfTheHundredthsAndPausesOnOddAndLastSteps) {
  Screen screen;
  FakeKeyboard keys;
  FakeClock clock;
  FakeSpeaker speaker;
  TextUi ui(screen, keys, clock, speaker);
  Palette palette = paletteFor(true);
  TitleAnimation title(ui, palette);
  auto lit = [&]() {
    int column = 0;
    for (int c = 35; c <= 44; ++c)
      if (screen.cell(c, 1).attr == 0x4F) column = column == 0 ? c : -1;
    return column;  // 0: none, -1: more than one
  };
  for (int round = 0; round < 2; ++round) {
    for (int step = 0; step <= 25; ++step) {
      title();
      SCOPED_TRACE(step);
      EXPECT_EQ(textAt(screen, 35, 1, 10), "KIVO SETUP");
      EXPECT_EQ(lit(), step % 2 == 0 && step <= 18 ? 35 + step / 2 : 0);
      // The same hundredths again: nothing moves.
      title();
      EXPECT_EQ(lit(), step % 2 == 0 && step <= 18 ? 35 + step / 2 : 0);
      clock.advance(10);
    }
  }
}

}  // namespace
}  // namespace kivo
