// A configuration editor on a screen model, a scripted keyboard and a fake
// clock, with a fresh directory tree: "work" is the current directory and
// "c" is drive C.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_editor.h"
#include "config/text_ui.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_drives.h"
#include "fakes/fake_keyboard.h"
#include "fakes/fake_speaker.h"
#include "platform/program_end.h"
#include "platform/screen.h"

namespace kivo {

// The text of `width` cells from column, row of a screen.
inline std::string textAt(const Screen& s, int column, int row, int width) {
  return s.rowText(row).substr(static_cast<std::size_t>(column - 1),
                               static_cast<std::size_t>(width));
}
// Every cell of the run has attribute attr.
inline bool attrsAre(const Screen& s, int column, int row, int width, std::uint8_t attr) {
  for (int c = column; c < column + width; ++c)
    if (s.cell(c, row).attr != attr) return false;
  return true;
}

// The program does not see a FakeKeyboard directly but this: it keeps a
// copy of the screen as it was when each key was read (the picture the
// operator saw when pressing it), can answer "no key" a number of times
// first (time for idle work), and ends a test that forgot a key with
// KeysExhausted instead of letting the program wait for ever.
struct KeysExhausted {};

class SeeingKeyboard final : public Keyboard {
 public:
  SeeingKeyboard(FakeKeyboard& keys, const Screen& screen) : keys_(keys), screen_(screen) {}
  bool keyWaiting() override {
    if (pauses > 0) {
      --pauses;
      return false;
    }
    if (keys_.keyWaiting()) {
      starved_ = 0;
      return true;
    }
    if (++starved_ > kStarveLimit) throw KeysExhausted{};
    return false;
  }
  std::uint8_t readKey() override {
    if (!secondByte_) seen.push_back(screen_);
    std::uint8_t b = keys_.readKey();
    secondByte_ = !secondByte_ && b == 0;
    return b;
  }

  static constexpr int kStarveLimit = 100;
  int pauses = 0;
  std::vector<Screen> seen;

 private:
  FakeKeyboard& keys_;
  const Screen& screen_;
  bool secondByte_ = false;
  int starved_ = 0;
};

class EditorRig {
 public:
  explicit EditorRig(bool colourDisplay = true) : editor(ui, colourDisplay) {
    drives.addDrive('C', "c");
    drives.makeDir("work");
    drives.setCurrentDirectory(drives.host("work"));
    ui.setPresent([this] { presented.push_back(screen); });
  }

  // A host file under drive C, e.g. "bim/bimodem.com".
  void makeDriveFile(const std::string& relative) {
    std::size_t slash = relative.rfind('/');
    if (slash != std::string::npos) drives.makeDir("c/" + relative.substr(0, slash));
    drives.writeFile("c/" + relative, "x");
  }
  std::string configPath() const { return drives.host("work/kivo.cfg"); }
  void writeConfigFile(const std::vector<std::uint8_t>& bytes) {
    drives.writeFile("work/kivo.cfg", std::string(bytes.begin(), bytes.end()));
  }
  bool configExists() const { return drives.exists("work/kivo.cfg"); }
  std::vector<std::uint8_t> readConfigFile() const {
    std::string s = drives.readFile("work/kivo.cfg");
    return std::vector<std::uint8_t>(s.begin(), s.end());
  }

  // Keys.
  void down(int n = 1) {
    for (int i = 0; i < n; ++i) keys.pressExtended(scan::Down);
  }
  void up(int n = 1) {
    for (int i = 0; i < n; ++i) keys.pressExtended(scan::Up);
  }
  void enter() { keys.type("\r"); }
  void esc() { keys.type("\x1B"); }
  void altD() { keys.pressExtended(scan::AltD); }
  void f10() { keys.pressExtended(scan::F10); }
  void text(std::string_view t) { keys.type(t); }
  // Moves from field `from` to field `to` with Down, edits it: empties it,
  // types `t`, then Enter.
  void retype(int from, int to, std::string_view t) {
    down(to - from);
    enter();
    altD();
    text(t);
    enter();
  }

  static bool showsErrorBox(const Screen& s) {
    return textAt(s, 27, 10, 24) == "         ERROR:         " &&
           textAt(s, 27, 11, 24) == "Path or file not correct" &&
           textAt(s, 27, 12, 24) == "     Press any key      ";
  }
  // How many keys were pressed while the error box was up.
  int errorBoxesShown() const {
    int n = 0;
    for (const Screen& s : seeing.seen) n += showsErrorBox(s) ? 1 : 0;
    return n;
  }
  int beeps() const {
    int n = 0;
    for (const FakeSpeaker::Event& e : speaker.events)
      if (e.hz == 500) ++n;
    return n;
  }
  // The screen as it was when the F10 of the form was pressed (the last
  // key of the form; the save question's key comes after it).
  const Screen& atF10() const { return seeing.seen.at(seeing.seen.size() - 2); }

  // Runs the whole program on the typed keys; returns the exit code, or
  // -1 - code for a ProgramEnd.
  int runEditor() {
    try {
      return editor.run();
    } catch (const ProgramEnd& end) {
      return -1 - end.code;
    }
  }

  FakeDrives drives;
  Screen screen;
  FakeKeyboard keys;
  SeeingKeyboard seeing{keys, screen};
  FakeClock clock;
  FakeSpeaker speaker{&clock};
  TextUi ui{screen, seeing, clock, speaker};
  ConfigEditor editor;
  std::vector<Screen> presented;
};

class EditorTest : public ::testing::Test, public EditorRig {};

// Attributes of the colour display.
inline constexpr std::uint8_t kLabelAttr = 0x47;    // light grey on red
inline constexpr std::uint8_t kValueAttr = 0x4F;    // white on red
inline constexpr std::uint8_t kCurrentAttr = 0x1F;  // white on blue

}  // namespace kivo
