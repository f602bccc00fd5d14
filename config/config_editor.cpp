/*
 * Drives the settings form from one table, kConfigForm, whose rows tie a label, a place on the
 * screen and an editing kind to a pair of functions that read and store one setting of config_.
 * run() loads the record, draws the form, loops over keys and asks whether to save. An edit goes
 * into config_ in memory at once, and even a failed file check leaves it there; the disk is
 * written only in finish(). Field numbers run from 1, so the table is indexed with number - 1.
 */
#include "config/config_editor.h"

#include <charconv>
#include <string>

#include "config/config_file.h"
#include "config/field_rules.h"
#include "platform/dosfile.h"

namespace kivo {

namespace {

// The ways a field's value goes between the record and the form's text.
template <auto Get, auto Set>
constexpr FieldAccess text() {
  // Get and Set are template arguments, so the lambdas capture nothing and convert to the plain
  // function pointers of FieldAccess.
  return {[](const DoorConfig& c) { return (c.*Get)(); },
          [](DoorConfig& c, const PString& t) { (c.*Set)(t.view()); }};
}

std::uint16_t numberOf(const PString& t) {
  unsigned value = 0;
  // from_chars leaves value at 0 when the text has no leading digit or the number overflows, and
  // stops at the first other character: "12x" gives 12. The cast keeps the low 16 bits.
  std::from_chars(t.view().data(), t.view().data() + t.size(), value);
  return static_cast<std::uint16_t>(value);
}

template <auto Get, auto Set>
constexpr FieldAccess number() {
  return {[](const DoorConfig& c) { return PString(std::to_string((c.*Get)())); },
          [](DoorConfig& c, const PString& t) { (c.*Set)(numberOf(t)); }};
}

template <auto Get, auto Set>
constexpr FieldAccess yesNo() {
  return {[](const DoorConfig& c) { return PString((c.*Get)() ? "Y" : "N"); },
          [](DoorConfig& c, const PString& t) { (c.*Set)(t == "Y"); }};
}

template <MenuFunction F>
constexpr FieldAccess hotKey() {
  return {[](const DoorConfig& c) { return PString::ofChar(c.hotKey(F)); },
          [](DoorConfig& c, const PString& t) {
            if (!t.empty()) c.setHotKey(F, static_cast<char>(t[0]));
          }};
}

using C = DoorConfig;

}  // namespace

// The order of the rows is the order Up and Down walk through and sets the field numbers. Each row
// gives the label, its column and row, the value's column, row and width, then maxLength, which is
// 0 where the kind's editor does not use it.
const std::array<FormField, kFieldCount> kConfigForm = {{
    {"Path and name to your bimodem.com file:", 3, 2, 2, 3, 78, 78, FieldKind::Program,
     text<&C::bimodemCommand, &C::setBimodemCommand>()},
    {"Path and name to your bimodem config file:", 3, 4, 2, 5, 78, 78, FieldKind::ExistingFile,
     text<&C::bimodemConfigFile, &C::setBimodemConfigFile>()},
    {"Path and name to the Kivo menu file:", 3, 6, 2, 7, 78, 78, FieldKind::TextFile,
     text<&C::menuFile, &C::setMenuFile>()},
    {"Path and name to the Kivo help file:", 3, 8, 2, 9, 78, 78, FieldKind::TextFile,
     text<&C::helpFile, &C::setHelpFile>()},
    {"Path and name to the Kivo statistics file:", 3, 10, 2, 11, 78, 78, FieldKind::TextFile,
     text<&C::statisticsFile, &C::setStatisticsFile>()},
    {"Path and name for the Kivo logfile: (Or blank for no extra log)", 3, 12, 2, 13, 78, 76,
     FieldKind::Text, text<&C::logFile, &C::setLogFile>()},
    {"Kivo primair Color     :", 3, 15, 28, 15, 7, 0, FieldKind::Colour,
     number<&C::primaryColour, &C::setPrimaryColour>()},
    {"Kivo secondair Color   :", 3, 16, 28, 16, 7, 0, FieldKind::Colour,
     number<&C::secondaryColour, &C::setSecondaryColour>()},
    {"Use download counters  :", 3, 17, 28, 17, 7, 0, FieldKind::YesNo,
     yesNo<&C::useDownloadCounters, &C::setUseDownloadCounters>()},
    {"Download counter format:", 3, 18, 28, 18, 7, 0, FieldKind::CounterFormat,
     number<&C::counterFormat, &C::setCounterFormat>()},
    {"Use ratios (limits.ctl):", 3, 19, 28, 19, 7, 0, FieldKind::YesNo,
     yesNo<&C::useRatios, &C::setUseRatios>()},
    {"Send Auto-Start string :", 3, 20, 28, 20, 7, 0, FieldKind::YesNo,
     yesNo<&C::sendAutoStart, &C::setSendAutoStart>()},
    {"File extension default :", 3, 21, 28, 21, 7, 4, FieldKind::Extension,
     text<&C::defaultExtension, &C::setDefaultExtension>()},
    {"Hangup after transfer  :", 3, 23, 28, 23, 7, 0, FieldKind::YesNo,
     yesNo<&C::hangUpAfterTransfer, &C::setHangUpAfterTransfer>()},
    {"Start bimodem hotkey        :", 43, 18, 73, 18, 3, 1, FieldKind::HotKey,
     hotKey<MenuFunction::StartBimodem>()},
    {"Enter filenames hotkey      :", 43, 19, 73, 19, 3, 1, FieldKind::HotKey,
     hotKey<MenuFunction::EnterFileNames>()},
    {"Show help file hotkey       :", 43, 20, 73, 20, 3, 1, FieldKind::HotKey,
     hotKey<MenuFunction::ShowHelpFile>()},
    {"Show statistics file hotkey :", 43, 21, 73, 21, 3, 1, FieldKind::HotKey,
     hotKey<MenuFunction::ShowStatisticsFile>()},
    {"Show fileareas hotkey       :", 43, 22, 73, 22, 3, 1, FieldKind::HotKey,
     hotKey<MenuFunction::ShowFileAreas>()},
    {"Return to bbs hotkey        :", 43, 23, 73, 23, 3, 1, FieldKind::HotKey,
     hotKey<MenuFunction::ReturnToBbs>()},
}};

// pickFromList takes its width from the first entry, so all must be padded to the same length,
// here 18. An entry's index equals its colour number.
const std::array<std::string_view, 16> kColourEntries = {
    "0.  Black         ", "1.  Blue          ", "2.  Green         ", "3.  Cyan          ",
    "4.  Red           ", "5.  Magenta       ", "6.  Brown         ", "7.  Light Grey    ",
    "8.  Dark Grey     ", "9.  Light Blue    ", "10. Light Green   ", "11. Light Cyan    ",
    "12. Light Red     ", "13. Light Magenta ", "14. Yellow        ", "15. White         ",
};

const std::array<std::string_view, 12> kCounterFormatEntries = {
    "1.   [00]   ", "2.   [000]  ", "3.   [0000] ", "4.   <00>   ", "5.   <000>  ", "6.   <0000> ",
    "7.   (00)   ", "8.   (000)  ", "9.   (0000) ", "10.  {00}   ", "11.  {000}  ", "12.  {0000} ",
};

namespace {

constexpr std::string_view kTitle = "KIVO SETUP";
constexpr std::string_view kKeysText = " Enter edits  Up/Down  Alt-D empties ";
constexpr int kTitleColumn = 35;
constexpr int kLastTitleStep = 25;
// Letter n lights up on step 2n, so the last of the ten (n = 9) on step 18; steps 19 to 25 leave
// the title plain before the run restarts.
constexpr int kLastLitStep = 18;

}  // namespace

void TitleAnimation::operator()() {
  int now = ui_.clock().timeOfDay().hundredths;
  // The hook may be called many times within one hundredth; only a change moves the title on.
  // lastHundredths_ starts at -1, which is no valid hundredth, so the first call draws.
  if (now == lastHundredths_) return;
  lastHundredths_ = now;
  // Rewriting the whole title first puts out the letter lit before. On step 6, for example, index
  // 3 (the O) is then written white at column 38.
  ui_.writeCentred(1, kTitle, colour::LightGrey, palette_.formBackground);
  if (step_ % 2 == 0 && step_ <= kLastLitStep) {
    std::size_t letter = static_cast<std::size_t>(step_ / 2);
    ui_.writeAt(kTitleColumn + step_ / 2, 1, kTitle.substr(letter, 1), colour::White,
                palette_.formBackground);
  }
  step_ = step_ >= kLastTitleStep ? 0 : step_ + 1;
}

ConfigEditor::ConfigEditor(TextUi& ui, bool colourDisplay)
    : ui_(ui),
      palette_(paletteFor(colourDisplay)),
      title_(ui, palette_),
      config_(defaultDoorConfig()) {}

int ConfigEditor::run() {
  start();
  formLoop();
  finish();
  return 0;
}

void ConfigEditor::start() {
  config_ = loadConfig();
  // The hook captures this, so the editor must stay in place for as long as the TextUi can call
  // it.
  ui_.setIdleHook([this] { title_(); });
  drawForm();
  current_ = 1;
  showFields();
}

std::string fileLine(std::string_view path) {
  constexpr std::size_t kRoom = 76;
  std::string line = "File: ";
  // A path of 70 characters just fits (6 + 70 = 76). One of 71 gets "...", added first so that it
  // counts, and keeps its last 76 - 9 = 67 characters.
  if (line.size() + path.size() > kRoom) {
    line += "...";
    path = path.substr(path.size() - (kRoom - line.size()));
  }
  line += path;
  return line;
}

void ConfigEditor::drawForm() {
  const int bg = palette_.formBackground;
  const int fg = colour::LightGrey;
  ui_.setCursorShape(CursorShape::Hidden);
  // Later writes cover earlier ones: blanks, then the box, then the divider and its joints, then
  // the texts set into the borders. A text written before the box would be lost under its lines.
  for (int r = 1; r <= Screen::kRows; ++r) ui_.repeatAt(1, r, ' ', Screen::kColumns, fg, bg);
  ui_.drawBox(1, 1, 80, 25, fg, bg);
  ui_.writeAt(1, 14, "\xCC", fg, bg);
  ui_.repeatAt(2, 14, 0xCD, 78, fg, bg);
  ui_.writeAt(80, 14, "\xB9", fg, bg);
  // The divider stops above row 24, which names the file being edited;
  // the keys stand in the bottom border.
  for (int r = 15; r <= 23; ++r) ui_.writeCentred(r, "\xBA", fg, bg);
  ui_.writeCentred(14, "\xCB", fg, bg);
  ui_.writeAt(3, 24, fileLine(configFilePath()), fg, bg);
  ui_.writeAt(3, 25, kKeysText, fg, bg);
  ui_.writeCentred(1, "\xB9 KIVO SETUP \xCC", fg, bg);
  ui_.writeAt(59, 25, " Press F10 to quit ", fg, bg);
  ui_.writeAt(43, 16, "The Kivo Menu Interface Hotkeys", fg, bg);
  for (const FormField& f : kConfigForm) ui_.writeAt(f.labelColumn, f.labelRow, f.label, fg, bg);
}

PString ConfigEditor::valueText(int number) const {
  if (number < 1 || number > kFieldCount) return PString();
  return kConfigForm[static_cast<std::size_t>(number - 1)].access.read(config_);
}

void ConfigEditor::showFields() {
  for (int n = 1; n <= kFieldCount; ++n) {
    const FormField& f = kConfigForm[static_cast<std::size_t>(n - 1)];
    // Blanks the whole width first, or a shorter new value would leave the tail of the old one.
    ui_.repeatAt(f.valueColumn, f.valueRow, ' ', f.width, palette_.value, palette_.formBackground);
    ui_.writeAt(f.valueColumn, f.valueRow, valueText(n).view(), palette_.value,
                palette_.formBackground);
  }
  // Draws the current field again on top, in the window colour. current_ must lie in 1 to 20 here,
  // as it picks the table row.
  const FormField& f = kConfigForm[static_cast<std::size_t>(current_ - 1)];
  ui_.repeatAt(f.valueColumn, f.valueRow, ' ', f.width, colour::White, palette_.window);
  ui_.writeAt(f.valueColumn, f.valueRow, valueText(current_).view(), colour::White,
              palette_.window);
  ui_.setCursorShape(CursorShape::Hidden);
}

void ConfigEditor::formLoop() {
  for (;;) {
    int k = ui_.readKey();
    if (k == key::F10) return;
    if (k == key::Down)
      current_ = current_ == kFieldCount ? 1 : current_ + 1;
    else if (k == key::Up)
      current_ = current_ == 1 ? kFieldCount : current_ - 1;
    else if (k == key::Enter)
      editField(current_);
    showFields();
  }
}

// Makes the same test as checkFile without showing an error, so that editField can fall back to a
// second name.
static bool canOpen(const PString& dosName) {
  File file;
  if (dosName.empty() || file.open(dosName.view(), Access::Read, Share::DenyNone) != 0)
    return false;
  file.close();
  return true;
}

void ConfigEditor::checkFile(const PString& dosName) {
  File file;
  if (dosName.empty() || file.open(dosName.view(), Access::Read, Share::DenyNone) != 0) {
    errorBox();
    return;
  }
  file.close();
}

void ConfigEditor::errorBox() {
  ui_.beep();
  ui_.openWindow(25, 9, 52, 13, colour::LightGrey, palette_.window);
  ui_.writeAt(27, 10, "         ERROR:         ", colour::LightGrey, palette_.window);
  ui_.writeAt(27, 11, "Path or file not correct", colour::LightGrey, palette_.window);
  ui_.writeAt(27, 12, "     Press any key      ", colour::LightGrey, palette_.window);
  ui_.setCursorShape(CursorShape::Hidden);
  ui_.readKey();
  ui_.closeWindow();
}

int ConfigEditor::pick(std::span<const std::string_view> entries, int left, int right, int start) {
  // The list draws its own box, hence no frame. That box must lie inside the window: colours take
  // columns 29 to 50 of 27 to 51, counter formats 32 to 47 of 30 to 48.
  ui_.openWindow(left, 7, right, 18, colour::Yellow, palette_.window, /*framed=*/false);
  int chosen = pickFromList(ui_, palette_, entries, start);
  ui_.closeWindow();
  return chosen;
}

void ConfigEditor::editField(int number) {
  const FormField& f = kConfigForm[static_cast<std::size_t>(number - 1)];
  const PString old = f.access.read(config_);
  // The path fields take host paths ("/srv/bbs/..."), whose case counts.
  const bool pathField = f.kind == FieldKind::Program || f.kind == FieldKind::ExistingFile ||
                         f.kind == FieldKind::TextFile || f.kind == FieldKind::Text;
  auto edit = [&] {
    return editString(ui_, palette_, old, f.maxLength, f.valueColumn, f.valueRow, pathField);
  };
  // The pick lists start on the value as it is.
  auto shownNumber = [&old] {
    int n = 0;
    for (char c : old.view()) {
      // The limit is tested before each multiplication, so n never passes 10009 and cannot
      // overflow: 65535 stops at 6553 and gives -1. A start outside the list makes it open on its
      // first entry.
      if (c < '0' || c > '9' || n > 1000) return -1;
      n = n * 10 + (c - '0');
    }
    return old.empty() ? -1 : n;
  };
  auto store = [&](const PString& text) { f.access.store(config_, text); };
  switch (f.kind) {
    case FieldKind::Program: {
      PString text = edit();
      // Stored before the check, which only warns: a wrong path stays in the record until it is
      // edited again.
      store(text);
      checkFile(commandProgram(text));
      break;
    }
    case FieldKind::ExistingFile: {
      PString text = edit();
      store(text);
      checkFile(text);
      break;
    }
    case FieldKind::TextFile: {
      PString text = textFileName(edit());
      store(text);
      // A rewritten name that does not fit the field is stored cut short,
      // without its ".A*" ending: say so rather than keep quiet.
      if (text.length() > static_cast<std::size_t>(f.maxLength)) {
        errorBox();
        break;
      }
      // A host path is tried with this name and, if that does not open, once more with its last
      // three characters replaced by "ans"; other names are checked once. No name at all counts as
      // an error.
      std::optional<PString> check = textFileCheckName(text);
      if (!check) {
        errorBox();
      } else if (text.view().starts_with("/") && !canOpen(*check)) {
        // A host path is taken as it stands: its ".ans" may be lower case.
        checkFile(check->substr(0, check->length() - 3) + "ans");
      } else {
        checkFile(*check);
      }
      break;
    }
    case FieldKind::Text:
      store(edit());
      break;
    case FieldKind::Colour:
      // Entry n of the list is colour n - 1.
      store(PString(std::to_string(pick(kColourEntries, 27, 51, shownNumber() + 1) - 1)));
      break;
    case FieldKind::CounterFormat:
      store(PString(std::to_string(pick(kCounterFormatEntries, 30, 48, shownNumber()))));
      break;
    case FieldKind::YesNo:
      store(editYesNo(ui_, palette_, old == "Y", f.valueColumn, f.valueRow) ? "Y" : "N");
      break;
    case FieldKind::Extension:
      store(extensionRule(edit()));
      break;
    case FieldKind::HotKey:
      // With room for one character the cursor cannot move on, so in overwrite mode typing
      // replaces the key. editString turns it to upper case because pathField is false here.
      store(edit());
      break;
  }
}

void ConfigEditor::finish() {
  ui_.openWindow(40, 18, 63, 20, colour::Yellow, palette_.window);
  ui_.writeAt(41, 19, "Save configuration?   ", colour::Yellow, palette_.window);
  // Y is offered first, and editYesNo returns the offered value on Enter and on Esc, so only N
  // leaves without saving.
  bool save = editYesNo(ui_, palette_, true, 61, 19);
  ui_.closeWindow();
  if (save) saveConfig(config_);
  ui_.wipe();
}

}  // namespace kivo
