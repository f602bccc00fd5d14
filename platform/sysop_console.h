// The sysop's local console as a program opens it: the settings from the
// environment (platform/local_console.h), then the display and the local
// keyboard, in that order, kept off what the caller's line uses. Every
// program that shows a screen and reads the sysop's keys opens it here.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/local_console.h"

namespace kivo {

struct LocalConsole {
  LocalSettings settings;
  // Never null; the keyboard goes before the display (members end in
  // reverse), so the terminal is given back by the display last.
  std::unique_ptr<Display> display;
  std::unique_ptr<Keyboard> keyboard;
  // A line for the sysop when a setting or the terminal could not be used
  // (empty otherwise).
  std::string displayNote;
  std::string keyboardNote;

  // The display's note, then the keyboard's unless it says the same.
  std::vector<std::string> notes() const;
};

LocalConsole openLocalConsole(const LineUse& line, Clock& clock);

}  // namespace kivo
