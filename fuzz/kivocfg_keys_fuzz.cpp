// Arbitrary keys into kivocfg's editor, on a screen model with a fake
// clock and keyboard, in a fresh directory: the form, field editing, the
// pick lists, the error boxes and the save question. The editor must end
// (it returns, or ends the program) or wait for a key that never comes;
// nothing may crash or run into undefined behaviour. A saved kivo.cfg is
// one whole record, and the cursor stays on the screen.
//
// Input: byte 0 bit 0 a colour display, bit 1 a kivo.cfg already there
// (the next 494 bytes, or what there is of them); the rest are keys, where
// a 0 and the byte after it are one extended key (its scan code).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/config_editor.h"
#include "config/text_ui.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_drives.h"
#include "fakes/fake_keyboard.h"
#include "fakes/fake_speaker.h"
#include "platform/keyboard.h"
#include "platform/program_end.h"
#include "platform/screen.h"
#include "records/door_config.h"

namespace {

struct KeysExhausted {};

// The scripted keys, then "no key" a bounded number of times, then the end
// of the run: an editor waiting for a key that never comes.
class EndingKeyboard final : public kivo::Keyboard {
 public:
  explicit EndingKeyboard(kivo::FakeKeyboard& keys) : keys_(keys) {}
  bool keyWaiting() override {
    if (keys_.keyWaiting()) return true;
    if (++starved_ > 2000) throw KeysExhausted{};
    return false;
  }
  std::uint8_t readKey() override { return keys_.readKey(); }

 private:
  kivo::FakeKeyboard& keys_;
  int starved_ = 0;
};

kivo::FakeDrives& drives() {
  static kivo::FakeDrives d;
  static bool once = [] {
    d.addDrive('C', "c");
    return true;
  }();
  (void)once;
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool colour = (data[0] & 1) != 0;
  kivo::FakeDrives& d = drives();
  std::filesystem::remove_all(d.host("work"));
  std::filesystem::remove_all(d.host("c"));
  d.makeDir("work");
  d.makeDir("c/BIM");
  d.setCurrentDirectory(d.host("work"));
  std::size_t at = 1;
  if (data[0] & 2) {
    const std::size_t n = std::min(size - at, kivo::DoorConfig::kSize);
    std::ofstream(d.host("work/kivo.cfg"), std::ios::binary | std::ios::trunc)
        << std::string(reinterpret_cast<const char*>(data + at), n);
    at += n;
  }

  kivo::FakeClock clock;
  kivo::FakeKeyboard keys;
  for (; at < size; ++at) {
    if (data[at] == 0) {
      if (at + 1 < size) keys.pressExtended(data[++at]);
    } else {
      keys.type(std::string(1, static_cast<char>(data[at])));
    }
  }
  EndingKeyboard keyboard(keys);
  kivo::Screen screen;
  kivo::FakeSpeaker speaker(&clock);
  kivo::TextUi ui(screen, keyboard, clock, speaker);
  kivo::ConfigEditor editor(ui, colour);
  try {
    editor.run();
  } catch (const kivo::ProgramEnd&) {
  } catch (const KeysExhausted&) {
  }
  std::error_code ec;
  const auto saved = std::filesystem::file_size(d.host("work/kivo.cfg"), ec);
  if (!ec && !(data[0] & 2) && saved != kivo::DoorConfig::kSize) __builtin_trap();
  if (screen.cursorColumn() < 1 || screen.cursorColumn() > kivo::Screen::kColumns ||
      screen.cursorRow() < 1 || screen.cursorRow() > kivo::Screen::kRows)
    __builtin_trap();
  return 0;
}
