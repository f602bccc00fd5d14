// ConfigEditor: the full-screen form that edits kivo.cfg.
//
// The form shows the 20 settings of DoorConfig at fixed places; Up and Down
// move between them (wrapping), Enter edits the current one with its
// editing kind, F10 leads to the save question. Everything is drawn into the
// TextUi's screen and every key comes through it, so the whole program runs
// with a fake keyboard and a fake clock.
//
// File checks (the Bimodem program and configuration, the ".ANS" variant of
// the text files) open the named file for reading through the DOS file
// layer, so drive settings and names in any case are honoured. The check of
// the Bimodem command opens only its first word, the program the door runs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/field_editors.h"
#include "config/text_ui.h"
#include "records/door_config.h"

namespace kivo {

enum class FieldKind : std::uint8_t {
  Program,        // field 1: text, its first word (the program) must exist
  ExistingFile,   // field 2: text, the file must exist
  TextFile,       // fields 3-5: text, the ".A*" rule and the ".ANS" check
  Text,           // field 6: text, no check
  Colour,         // fields 7, 8: the colour pick list
  YesNo,          // fields 9, 11, 12, 14
  CounterFormat,  // field 10: the counter-format pick list
  Extension,      // field 13: text of at most 4, the extension rule
  HotKey,         // fields 15-20: one character
};

// Every field's value goes between the record and the form as the text the
// form shows: a number in decimal, "Y" or "N", a hot key's one character.
// `read` gives that text; `store` puts an edited text back into the record
// (an empty hot key keeps the one there).
struct FieldAccess {
  PString (*read)(const DoorConfig&);
  void (*store)(DoorConfig&, const PString&);
};

struct FormField {
  std::string_view label;
  int labelColumn, labelRow;
  int valueColumn, valueRow, width;
  int maxLength;  // for the text kinds
  FieldKind kind;
  FieldAccess access;
};

inline constexpr int kFieldCount = 20;
// Field n (1-20) is kConfigForm[n - 1].
extern const std::array<FormField, kFieldCount> kConfigForm;

// The pick-list entries: colours 0-15 and counter formats 1-12.
extern const std::array<std::string_view, 16> kColourEntries;
extern const std::array<std::string_view, 12> kCounterFormatEntries;

// The idle hook: a white highlight that runs along "KIVO SETUP" on row 1,
// one step each time the hundredths of the clock's time change.
class TitleAnimation {
 public:
  TitleAnimation(TextUi& ui, const Palette& palette) : ui_(ui), palette_(palette) {}
  void operator()();
  int step() const { return step_; }

 private:
  TextUi& ui_;
  const Palette& palette_;
  int lastHundredths_ = -1;
  int step_ = 0;
};

// Row 24 of the form: "File: " and the full path of kivo.cfg, its start cut
// to "..." when it does not fit.
std::string fileLine(std::string_view path);

class ConfigEditor {
 public:
  ConfigEditor(TextUi& ui, bool colourDisplay);

  // The whole program: start, form loop, end. Returns the exit code (0).
  // A fatal input/output error ends it with ProgramEnd.
  int run();

  // The steps of run(), for tests.
  void start();     // palette, loadConfig, idle hook, form, values
  void formLoop();  // until F10
  void finish();    // the save question, saveConfig, the wipe

  void drawForm();
  void showFields();
  void editField(int number);

  DoorConfig& config() { return config_; }
  int currentField() const { return current_; }
  const Palette& palette() const { return palette_; }
  // A field's value as the form shows it.
  PString valueText(int number) const;

 private:
  void checkFile(const PString& dosName);
  void errorBox();
  // The highlight starts on entry start (from 1; out of range: the first).
  int pick(std::span<const std::string_view> entries, int left, int right, int start);

  TextUi& ui_;
  Palette palette_;
  TitleAnimation title_;
  DoorConfig config_;
  int current_ = 1;
};

}  // namespace kivo
