// kivo-kitdemo: the door kit on its own, for trying a line with a telnet
// client.
//
//   KIVO_COM1=tcp-listen:127.0.0.1:2323 kivo-kitdemo
//   telnet 127.0.0.1 2323
//
// Shows colours on both screens, reads a name and a line of file names with
// inputLine, shows the More prompt, then echoes keys until Q. A caller who
// types nothing is warned after the inactivity time-out less 15 seconds and
// dropped 15 seconds later.
//
// Options: --idle SECONDS (inactivity time-out, default 60; 0 for none),
//          --speed BPS (default 38400; 0 for a local call without a line),
//          --avatar (the caller's terminal takes AVATAR codes),
//          --minutes N (minutes the caller has, default 10).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "doorkit/console.h"
#include "doorkit/fossil.h"
#include "doorkit/kit.h"
#include "doorkit/terminate.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/event_wait.h"
#include "platform/line_backends.h"
#include "platform/local_console.h"
#include "platform/program_end.h"
#include "platform/signals.h"
#include "platform/speaker_backends.h"
#include "platform/sysop_console.h"
#include "platform/version.h"

namespace {

using namespace kivo;

// Defaults for a run without options. The numbers are held as long, the type strtol returns, and
// narrowed only when main and run hand them to the kit.
struct Options {
  long idle = 60;
  long speed = 38400;
  bool avatar = false;
  long minutes = 10;
};

// Returns false at the first word that is unknown or has a bad value, and main then prints the
// usage and exits with 2. Values read before that point stay in o, but main does not use them.
bool parseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    // Reads the value after the current option and moves i onto it, so the loop's own ++i steps
    // past both words: in "--idle 30" i goes from 1 to 2 here, then to 3.
    auto number = [&](long& out) {
      if (i + 1 >= argc) return false;
      char* end = nullptr;
      out = std::strtol(argv[++i], &end, 10);
      // The end pointer must have reached the terminator, so "12x" is refused, and a negative
      // number such as "-5" is refused too.
      return end != nullptr && *end == '\0' && out >= 0;
    };
    if (std::strcmp(argv[i], "--idle") == 0) {
      // main stores this value in 16 bits, where 65536 would wrap to 0 and turn the time-out off.
      if (!number(o.idle) || o.idle > 65535) return false;
    } else if (std::strcmp(argv[i], "--speed") == 0) {
      if (!number(o.speed)) return false;
    } else if (std::strcmp(argv[i], "--minutes") == 0) {
      if (!number(o.minutes)) return false;
    } else if (std::strcmp(argv[i], "--avatar") == 0) {
      o.avatar = true;
    } else {
      return false;
    }
  }
  return true;
}

// Indexed by the foreground number 0-15 that run passes to colourCode, so the order must not
// change.
const char* kColourNames[16] = {"black",     "blue",          "green",       "cyan",
                                "red",       "magenta",       "brown",       "light grey",
                                "dark grey", "light blue",    "light green", "light cyan",
                                "light red", "light magenta", "yellow",      "white"};

// Plays the whole session on a kit whose hooks and settings main has already filled in. It returns
// after Q; a ProgramEnd thrown by a kit call passes through to main and skips the goodbye and
// stopLine.
void run(DoorKit& kit, const Options& o) {
  startLine(kit, static_cast<std::uint32_t>(o.speed));
  clearScreen(kit);
  writeBoth(kit, colourCode(kit, 15, 1));
  writeBoth(kit, " KIVO door kit demo ");
  writeBothLine(kit, colourCode(kit, 7, 0));
  writeBothLine(kit, "");
  for (int fg = 0; fg < 16; ++fg) {
    // Black gets background 7, because on background 0 its sample line could not be read.
    writeBoth(kit, colourCode(kit, static_cast<std::uint8_t>(fg), fg == 0 ? 7 : 0));
    PString line = PString("  colour ") + std::string_view(std::to_string(fg)) + " ";
    line += std::string_view(kColourNames[fg]);
    writeBoth(kit, line);
    // The normal colours come back before the line ends, so the grey background of sample 0 does
    // not carry over to the next line.
    writeBoth(kit, colourCode(kit, 7, 0));
    writeBothLine(kit, "");
  }
  writeBothLine(kit, "");

  writeBoth(kit, colourCode(kit, 14, 0));
  writeBoth(kit, "What is your name? ");
  writeBoth(kit, colourCode(kit, 15, 0));
  PString name = inputLine(kit, "", 1, 30);
  writeBoth(kit, colourCode(kit, 11, 0));
  writeBothLine(kit, PString("Hello, ") + name + "!");

  writeBoth(kit, colourCode(kit, 14, 0));
  writeBothLine(kit, "File names (letters, digits and . * ? only, Enter ends):");
  writeBoth(kit, colourCode(kit, 15, 0));
  PString files =
      inputLine(kit, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.*? ", 0, 77);
  writeBoth(kit, colourCode(kit, 3, 0));
  writeBothLine(kit, PString("You asked for: ") + files);

  writeBothLine(kit, "This is where a page would end.");
  std::uint8_t more = askMore(kit);
  writeBothLine(kit, PString("The More prompt got: ") + std::string_view(std::to_string(more)));

  writeBoth(kit, colourCode(kit, 10, 0));
  writeBothLine(kit, "Press keys; Q ends. Stay idle and you will be warned, then dropped.");
  for (;;) {
    // Q in either case is the only way out of this loop apart from an exception.
    std::uint8_t k = getKeyPattern(kit);
    if (k == 'Q' || k == 'q') break;
    writeBoth(kit, colourCode(kit, 7, 0));
    writeBoth(kit, "key ");
    writeBoth(kit, colourCode(kit, 15, 0));
    // Shows the key as its decimal code, so "A" appears as "key 65".
    writeBothLine(kit, std::to_string(k));
  }
  writeBoth(kit, colourCode(kit, 7, 0));
  writeBothLine(kit, "Goodbye!");
  stopLine(kit);
}

}  // namespace

int main(int argc, char** argv) {
  setUpSignals({});
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("kivo-kitdemo %s\n", KIVO_VERSION);
    return 0;
  }
  constexpr const char* kUsage =
      "usage: kivo-kitdemo [--idle SECONDS] [--speed BPS] [--minutes N] [--avatar]\n"
      "The line is KIVO_COM1 (for example tcp-listen:127.0.0.1:2323).\n";
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  Options options;
  if (!parseOptions(argc, argv, options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  Clock& clock = systemClock();
  LineUse use;
  if (auto setting = parseLineSetting(lineSettingForPort(0))) use = lineUseOf(*setting);
  LocalConsole console = openLocalConsole(use, clock);
  Display& display = *console.display;
  std::unique_ptr<Speaker> speaker = makeSpeaker(std::getenv("KIVO_SPEAKER"), clock);

  std::unique_ptr<Line> lines[4];
  DoorKit kit(clock, nullLine(), *console.keyboard, *speaker, systemEventWait());
  kit.hooks.lineForPort = [&lines](std::uint8_t port) -> Line* {
    if (port > 3) return nullptr;
    if (!lines[port]) lines[port] = makeLine(port);
    return lines[port].get();
  };
  kit.hooks.beforeSleep = [&] { display.refresh(kit.screen); };
  kit.hooks.writeExitInfo = [&] { writeLocalLine(kit, "The call was terminated."); };
  kit.ra.raConfig.setInactivitySeconds(static_cast<std::uint16_t>(options.idle));
  kit.ra.raConfig.setWindowForeground(15);
  kit.ra.raConfig.setWindowBackground(1);
  kit.ra.exitInfo.setWantsClearScreen(true);
  kit.console.avatarEnabled = options.avatar;
  kit.time.minutesLeft = static_cast<std::int32_t>(options.minutes);

  for (const std::string& note : console.notes()) writeLocalLine(kit, note);
  writeLocalLine(kit, "Waiting for the caller on " + lineSettingForPort(0) + " ...");
  display.refresh(kit.screen);

  int code = 0;
  try {
    run(kit, options);
  } catch (const ProgramEnd& end) {
    code = end.code;
  }
  display.refresh(kit.screen);
  writeScreenDumpIfAsked(kit.screen, console.settings);
  if (!display.active()) {
    // Headless: the sysop sees the end on standard error.
    for (int row = 1; row <= Screen::kRows; ++row) {
      std::string text = kit.screen.rowText(row);
      while (!text.empty() && text.back() == ' ') text.pop_back();
      for (char& c : text) {
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '#';
      }
      if (!text.empty()) std::fprintf(stderr, "%s\n", text.c_str());
    }
  }
  return code;
}
