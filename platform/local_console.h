// The sysop's local console: its settings and what the caller's line takes.
//
//   KIVO_LOCAL        tty (the controlling terminal) or none (headless);
//                     unset: tty when there is a controlling terminal that
//                     the line does not use, else none
//   KIVO_KEYS         a file or fd:N whose bytes are typed on the local
//                     keyboard, decoded like the terminal's (it replaces the
//                     terminal as the key source)
//   KIVO_SCREEN_DUMP  a file that receives the local screen at the end
//
// The display (platform/display.h) and the local keyboard
// (platform/keyboard_tty.h) are made from these.
#pragma once

#include <string>

#include "platform/line_backends.h"

namespace kivo {

struct LocalSettings {
  std::string local;       // KIVO_LOCAL
  std::string keys;        // KIVO_KEYS
  std::string screenDump;  // KIVO_SCREEN_DUMP
  static LocalSettings fromEnvironment();
};

// What the caller's line occupies, so the local console keeps off it: the
// sysop's keys are never read from the caller's line, and the local screen
// is never drawn on it.
struct LineUse {
  bool tty = false;            // the line runs over the controlling terminal
  bool standardInput = false;  // the line reads standard input
};

// Works out the use from the line's setting: stdio reads standard input
// (and uses the terminal when standard input or output is it), raw-fd and
// telnet-fd use the terminal when their descriptor is it, a serial device
// when it is the controlling terminal's device.
LineUse lineUseOf(const LineSetting& setting);

// True when the terminal's character set is UTF-8, by the locale variables
// (LC_ALL, then LC_CTYPE, then LANG), as the C library would choose it.
bool localeIsUtf8();

}  // namespace kivo
