// kivocfg: the full-screen editor of kivo.cfg, on the sysop's terminal.
//
// Takes no arguments but --help (-h). Works on kivo.cfg in the current directory. The
// screen model is shown through the display, keys come from the terminal
// (or KIVO_KEYS), the beep goes to the PC speaker (KIVO_SPEAKER) or, when
// there is none, to the terminal's bell. The terminal is given back as it
// was on every way out; a fatal input/output error's message is written
// after that, so it stays readable.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "config/config_editor.h"
#include "config/text_ui.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/event_wait.h"
#include "platform/fatal_io.h"
#include "platform/keyboard_tty.h"
#include "platform/local_console.h"
#include "platform/program_end.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "platform/speaker.h"
#include "platform/speaker_backends.h"
#include "platform/sysop_console.h"
#include "platform/version.h"

namespace kivo {
namespace {

// The speaker when there is one; otherwise a tone rings the terminal's bell.
class BeepSpeaker final : public Speaker {
 public:
  BeepSpeaker(std::unique_ptr<Speaker> speaker, Display& display) : display_(display) {
    if (speakerKind(*speaker) != SpeakerKind::None) speaker_ = std::move(speaker);
  }
  void tone(int hz) override {
    if (speaker_)
      speaker_->tone(hz);
    else
      display_.beep();
  }
  void silence() override {
    if (speaker_) speaker_->silence();
  }

 private:
  std::unique_ptr<Speaker> speaker_;
  Display& display_;
};

// The keyboard, except that a key file (KIVO_KEYS) that has run out ends the
// program instead of leaving it waiting for keys that cannot come.
class EndingKeyboard final : public Keyboard {
 public:
  explicit EndingKeyboard(std::unique_ptr<Keyboard> keyboard) : keyboard_(std::move(keyboard)) {}
  bool keyWaiting() override {
    if (keyboard_->keyWaiting()) return true;
    auto* stream = dynamic_cast<StreamKeyboard*>(keyboard_.get());
    if (stream != nullptr && stream->exhausted()) {
      ended = true;
      endProgram(1);
    }
    return false;
  }
  std::uint8_t readKey() override { return keyboard_->readKey(); }
  int pollFd() const override { return keyboard_->pollFd(); }
  bool ended = false;

 private:
  std::unique_ptr<Keyboard> keyboard_;
};

// CP437 text as the terminal's characters.
std::string forTerminal(std::string_view cp437) {
  bool utf8 = localeIsUtf8();
  std::string out;
  for (char ch : cp437) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 32 && b < 127) {
      out.push_back(static_cast<char>(b));
      continue;
    }
    if (!utf8) {
      out.push_back('*');
      continue;
    }
    appendUtf8(out, cp437ToUnicode(b));
  }
  return out;
}

constexpr const char* kUsage =
    "Usage: kivocfg\n"
    "The full-screen editor of the KIVO door's configuration: kivo.cfg in the\n"
    "current directory (an existing KIVO.CFG in any case is that file; without\n"
    "one the editor starts from the defaults). The form shows the file's full path.\n"
    "\n"
    "Keys: Up and Down move between the fields, Enter edits one, Alt-D empties a\n"
    "text field while it is edited, Esc leaves it as it was; F10 ends and asks\n"
    "whether to save. Paths starting with \"/\" are host paths and keep their case.\n"
    "\n"
    "Settings (environment variables):\n"
    "  KIVO_DRIVE_A ... KIVO_DRIVE_Z  the host directory of a DOS drive letter,\n"
    "                 for the checks of the path fields\n"
    "  KIVO_LOCAL     tty or none; KIVO_KEYS a file or fd:N of typed keys;\n"
    "  KIVO_SCREEN_DUMP  a file for the screen at the end; KIVO_SPEAKER\n"
    "                 pcspkr[:DEVICE], wav:FILE or none (else the terminal's bell)\n"
    "  --help, -h     this text\n"
    "\n"
    "Exit codes: 0 when done, 1 without a terminal or when the key input ran out,\n"
    "2 for an argument it does not know, else the DOS error number of a fatal\n"
    "input/output error.\n";

int runKivocfg() {
  std::string displayNote, fatalLine, failure;
  int code = 0;
  bool keysRanOut = false;
  bool headless = false;
  setFatalIoReporter([&fatalLine](std::string_view line) { fatalLine = std::string(line); });
  {
    Clock& clock = systemClock();
    LocalConsole console = openLocalConsole(LineUse{}, clock);
    displayNote = console.displayNote;
    std::unique_ptr<Display>& display = console.display;
    EndingKeyboard keyboard(std::move(console.keyboard));
    headless = !display->active() && console.settings.keys.empty();
    BeepSpeaker speaker(makeSpeaker(std::getenv("KIVO_SPEAKER"), clock), *display);
    Screen screen;
    if (!headless) {
      TextUi ui(screen, keyboard, clock, speaker, &systemEventWait());
      ui.setPresent([&] { display->refresh(screen); });
      try {
        ConfigEditor editor(ui, display->hasColours());
        code = editor.run();
      } catch (const ProgramEnd& end) {
        code = end.code;
        keysRanOut = keyboard.ended;
      } catch (const std::exception& e) {
        // Not expected; the terminal still comes back before the message.
        failure = e.what();
        code = 1;
      }
    }
    writeScreenDumpIfAsked(screen, console.settings);
  }  // the display and the keyboard give the terminal back here
  if (headless) {
    std::fprintf(stderr, "kivocfg: needs a terminal (or key input through KIVO_KEYS)%s%s\n",
                 displayNote.empty() ? "" : ": ", displayNote.c_str());
    return 1;
  }
  if (!fatalLine.empty()) std::fprintf(stderr, "%s\n", forTerminal(fatalLine).c_str());
  if (!failure.empty()) std::fprintf(stderr, "kivocfg: %s\n", failure.c_str());
  if (keysRanOut) std::fprintf(stderr, "kivocfg: the key input ended before the editor did\n");
  return code;
}

}  // namespace
}  // namespace kivo

int main(int argc, char** argv) {
  kivo::setUpSignals({});
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("kivocfg %s\n", KIVO_VERSION);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kivo::kUsage, stdout);
      return 0;
    }
  }
  // No arguments: one given by mistake must not open the editor on
  // whatever kivo.cfg the current directory holds.
  if (argc > 1) {
    std::fprintf(stderr, "kivocfg: takes no arguments (%s)\n%s", argv[1], kivo::kUsage);
    return 2;
  }
  return kivo::runKivocfg();
}
