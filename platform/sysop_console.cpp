#include "platform/sysop_console.h"

#include "platform/keyboard_tty.h"

namespace kivo {

std::vector<std::string> LocalConsole::notes() const {
  std::vector<std::string> out;
  if (!displayNote.empty()) out.push_back(displayNote);
  if (!keyboardNote.empty() && (out.empty() || out.back() != keyboardNote))
    out.push_back(keyboardNote);
  return out;
}

LocalConsole openLocalConsole(const LineUse& line, Clock& clock) {
  LocalConsole console;
  console.settings = LocalSettings::fromEnvironment();
  console.display = makeDisplay(console.settings, line, &console.displayNote);
  console.keyboard = makeLocalKeyboard(console.settings, line, clock, &console.keyboardNote);
  return console;
}

}  // namespace kivo
