// kivo-view: shows an ANSI or AVATAR file on the local screen as the door's
// local terminal would, waits for a key and ends.
//
//   kivo-view [--cps N] FILE
//   kivo-view --keys
//
// --cps N shows the file at N characters a second, as over a slow line.
// --keys shows the BIOS bytes of every key typed, until a lone Esc; Ins
// switches the cursor between underline and block.
// KIVO_LOCAL, KIVO_KEYS, KIVO_SCREEN_DUMP and KIVO_SPEAKER work as in the
// door. Without a local keyboard (headless, or no terminal) it does not wait.
#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/keyboard_tty.h"
#include "platform/local_console.h"
#include "platform/program_end.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "platform/speaker_backends.h"
#include "platform/sysop_console.h"
#include "platform/version.h"
#include "term/interpreter.h"

namespace {

using namespace kivo;

// Without a PC speaker, the terminal's bell stands in for the start of
// each sound.
class BellSpeaker final : public Speaker {
 public:
  explicit BellSpeaker(Display& display) : display_(display) {}
  void tone(int) override {
    if (!sounding_) display_.beep();
    sounding_ = true;
  }
  void silence() override { sounding_ = false; }

 private:
  Display& display_;
  bool sounding_ = false;
};

bool readWhole(const char* path, std::vector<std::uint8_t>& out) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  std::uint8_t buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

void putText(Interpreter& interpreter, const std::string& text) {
  for (char c : text) interpreter.putLocal(static_cast<std::uint8_t>(c));
}

// Shows the keys as the door would read them, until a lone Esc.
void showKeys(Display& display, Keyboard& keyboard, Screen& screen, Interpreter& interpreter) {
  putText(interpreter, "Type keys; a lone Esc ends.\r\n");
  display.refresh(screen);
  for (;;) {
    while (!keyboard.keyWaiting()) {
      if (keyboard.pollFd() < 0) return;
      if (auto* stream = dynamic_cast<StreamKeyboard*>(&keyboard); stream && stream->exhausted())
        return;
      pollfd p{keyboard.pollFd(), POLLIN, 0};
      ::poll(&p, 1, 250);
      display.refresh(screen);
    }
    std::uint8_t b = keyboard.readKey();
    if (b == 27) return;
    std::string line;
    if (b == 0) {
      std::uint8_t code = keyboard.readKey();
      line = "extended, scan code " + std::to_string(code);
      if (code == scan::Ins) {  // the editor's insert/overwrite cursors
        bool block = screen.cursorShape() != CursorShape::Block;
        screen.setCursorShape(block ? CursorShape::Block : CursorShape::Underline);
        line += block ? " (block cursor)" : " (underline cursor)";
      }
    } else {
      line = "byte " + std::to_string(b) + " '";
      line += static_cast<char>(b);
      line += "'";
    }
    putText(interpreter, line + "\r\n");
    display.refresh(screen);
  }
}

int run(int argc, char** argv, std::vector<std::string>& notes) {
  long cps = 0;
  const char* path = nullptr;
  bool keys = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--keys") == 0) {
      keys = true;
    } else if (std::strcmp(argv[i], "--cps") == 0 && i + 1 < argc) {
      cps = std::strtol(argv[++i], nullptr, 10);
    } else if (path == nullptr && argv[i][0] != '-') {
      path = argv[i];
    } else {
      path = nullptr;
      break;
    }
  }
  if (path == nullptr && !keys) {
    std::fprintf(stderr, "usage: kivo-view [--cps N] FILE | kivo-view --keys\n");
    return 2;
  }
  std::vector<std::uint8_t> bytes;
  if (path != nullptr && !readWhole(path, bytes)) {
    std::fprintf(stderr, "kivo-view: cannot read %s: %s\n", path, std::strerror(errno));
    return 1;
  }

  Clock& clock = systemClock();
  LocalConsole console = openLocalConsole(LineUse{}, clock);
  for (std::string& note : console.notes()) notes.push_back(std::move(note));
  const LocalSettings& settings = console.settings;
  std::unique_ptr<Display>& display = console.display;
  std::unique_ptr<Keyboard>& keyboard = console.keyboard;

  std::unique_ptr<Speaker> speaker = makeSpeaker(std::getenv("KIVO_SPEAKER"), clock);
  BellSpeaker bell(*display);
  Speaker& sound =
      speakerKind(*speaker) == SpeakerKind::None ? static_cast<Speaker&>(bell) : *speaker;
  Screen screen;
  Interpreter interpreter(screen, sound, clock);

  if (cps > 0) {
    // Ten-millisecond steps: cps / 100 characters each, at least one.
    std::size_t step = static_cast<std::size_t>(cps / 100 > 0 ? cps / 100 : 1);
    int stepMs = static_cast<int>(1000 * static_cast<long>(step) / cps);
    for (std::size_t i = 0; i < bytes.size(); i += step) {
      for (std::size_t j = i; j < i + step && j < bytes.size(); ++j) interpreter.putLocal(bytes[j]);
      display->refresh(screen);
      clock.delay(stepMs);
    }
  } else {
    for (std::uint8_t b : bytes) interpreter.putLocal(b);
  }
  display->refresh(screen);

  if (keys) {
    showKeys(*display, *keyboard, screen, interpreter);
  } else if (keyboard->pollFd() >= 0 || keyboard->keyWaiting()) {
    // Wait for a key, keeping the display up to date (a resize redraws).
    while (!keyboard->keyWaiting()) {
      pollfd p{keyboard->pollFd(), POLLIN, 0};
      ::poll(&p, p.fd >= 0 ? 1 : 0, 250);
      display->refresh(screen);
      if (auto* stream = dynamic_cast<StreamKeyboard*>(keyboard.get());
          stream && stream->exhausted())
        break;
    }
    if (keyboard->keyWaiting() && keyboard->readKey() == 0) keyboard->readKey();
  }

  std::string error;
  if (!writeScreenDumpIfAsked(screen, settings, &error))
    notes.push_back("KIVO_SCREEN_DUMP: " + error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setUpSignals({});
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("kivo-view %s\n", KIVO_VERSION);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(
          "usage: kivo-view [--cps N] FILE | kivo-view --keys\n"
          "Shows an ANSI/AVATAR file as the door's local screen would (at N characters\n"
          "a second with --cps) and waits for a key; --keys shows the BIOS bytes of the\n"
          "keys typed.\n",
          stdout);
      return 0;
    }
  }
  std::vector<std::string> notes;
  int code;
  try {
    code = run(argc, argv, notes);
  } catch (const kivo::ProgramEnd& end) {
    code = end.code;
  }
  // The display is gone and the terminal restored: notes go to plain stderr.
  for (const std::string& n : notes) std::fprintf(stderr, "kivo-view: %s\n", n.c_str());
  return code;
}
