// The door's start-up, its local screen and the hot-key menu loop.
#include "door/door_run.h"

#include "door/catalogue.h"
#include "door/door.h"
#include "door/door_exit.h"
#include "door/door_files.h"
#include "door/file_request.h"
#include "door/ratios.h"
#include "door/transfer_launch.h"
#include "doorkit/caller_charset.h"
#include "doorkit/console.h"
#include "doorkit/fossil.h"
#include "doorkit/ra_files.h"
#include "doorkit/sysop_keys.h"
#include "doorkit/text_display.h"
#include "platform/dos_directory.h"
#include "platform/outside_text.h"
#include "platform/version.h"
#include "support/strings.h"

namespace kivo {
namespace {

// s with spaces appended while it is shorter than n (nothing is cut).
PString padTo(PString s, std::size_t n) {
  while (s.length() < n) s += ' ';
  return s;
}

}  // namespace

Door::Door(DoorKit& kit_, DoorSetup setup_) : kit(kit_), setup(std::move(setup_)) {
  installExitInfoWriter(kit);
  installSysopKeys(kit);
  kit.hooks.logCallEnd = [this](std::string_view event) { logCallEnd(*this, event); };
  kit.hooks.callerChanged = [this] {
    refreshCallerLine(*this);
    followCallerRights(*this);
  };
}

PString callerLine(const ExitInfo& caller, std::int32_t minutesLeft) {
  PString line = " ";
  line += properCase(PString(cleanOutsideText(caller.userName().view())));
  line = padTo(line, 33);
  line += properCase(PString(cleanOutsideText(caller.userLocation().view())));
  line = padTo(line, 54);
  line += "B=";
  line += intToText(caller.baudRate());
  line = padTo(line, 62);
  line += "S=";
  line += intToText(caller.securityLevel());
  line = padTo(line, 70);
  line += "T=";
  line += intToText(minutesLeft);
  return padTo(line, 79);
}

void drawDoorScreen(Door& door) {
  DoorKit& kit = door.kit;
  Screen& screen = kit.screen;
  const RaConfig& config = kit.ra.raConfig;
  const bool mono = config.monochromeScreen() != 0;
  const PString line = callerLine(kit.ra.exitInfo, kit.time.minutesLeft);

  screen.setWindow(1, 1, Screen::kColumns, Screen::kRows);
  writeLocal(kit, "\x1b[40m");
  screen.clearWindow();

  screen.setWindow(1, Screen::kRows, Screen::kColumns, Screen::kRows);
  if (mono) {
    screen.setBackground(7);
    screen.setForeground(0);
  } else {
    screen.setBackground(config.statusBackground());
    screen.setForeground(config.statusForeground());
  }
  screen.clearWindow();
  door.state.statusAttribute = screen.attribute();
  door.state.statusRowDrawn = true;

  screen.setWindow(1, 1, Screen::kColumns, 1);
  screen.clearWindow();
  writeLocal(kit, " KIVO - Quorlink v" KIVO_VERSION);

  screen.setWindow(1, Screen::kRows, Screen::kColumns, Screen::kRows);
  writeLocal(kit, line);

  screen.setWindow(1, 2, Screen::kColumns, Screen::kRows - 1);
  if (mono) {
    screen.setForeground(7);
    screen.setBackground(0);
  }
  writeLocal(kit, colourCode(kit, 15, 0));
}

void refreshCallerLine(Door& door) {
  DoorKit& kit = door.kit;
  DoorState& s = door.state;
  // Nothing before the door screen is drawn.
  if (!s.statusRowDrawn) return;
  const PString line = callerLine(kit.ra.exitInfo, kit.time.minutesLeft);
  // A saved and restored screen (the security box, the shell) may show an
  // older row than the one last drawn: compare with the cells.
  bool same = true;
  for (int column = 1; column <= Screen::kColumns && same; ++column) {
    const std::size_t i = static_cast<std::size_t>(column - 1);
    const auto c = static_cast<std::uint8_t>(i < line.length() ? line[i] : ' ');
    same = kit.screen.cell(column, Screen::kRows).ch == c;
  }
  if (same) return;
  // The cells directly: the terminal's own state (window, cursor, a
  // sequence half received) is the caller's text's, not ours.
  for (int column = 1; column <= Screen::kColumns; ++column) {
    const std::size_t i = static_cast<std::size_t>(column - 1);
    const auto c = static_cast<std::uint8_t>(i < line.length() ? line[i] : ' ');
    kit.screen.setCell(column, Screen::kRows, Cell{c, s.statusAttribute});
  }
}

void makeColourCodes(Door& door) {
  const DoorConfig& c = door.state.config;
  door.state.primaryColourCode =
      colourCode(door.kit, static_cast<std::uint8_t>(c.primaryColour() & 0xFF), 0);
  door.state.secondaryColourCode =
      colourCode(door.kit, static_cast<std::uint8_t>(c.secondaryColour() & 0xFF), 0);
}

void startUp(Door& door) {
  DoorKit& kit = door.kit;
  DoorState& s = door.state;

  // 1. The caller's time fields go back as read unless the command line
  //    shows a normal start (prepareDoor).
  s.filesReceived = 0;
  s.protocolMode = false;
  kit.ra.keepTimeFields = true;

  // 2. The local screen, before anything can fail.
  kit.screen.setWindow(1, 1, Screen::kColumns, Screen::kRows);
  kit.screen.clearWindow();
  writeLocalLine(kit, colourCode(kit, 7, 0));
  writeLocalLine(kit, kDoorVersionLine);
  writeLocalLine(kit, "");
  writeLocalLine(kit, "");

  readRaConfig(kit);                                        // 3.
  readDoorConfig(door);                                     // 4.
  readExitInfo(kit);                                        // 5.
  readDorInfo(door);                                        // 6.
  prepareDoor(door);                                        // 7.
  s.transferLimit = kit.ra.exitInfo.downloadKbAllowance();  // 8.
  kit.ra.nodeNumber = findNodeNumber(kit);                  // 9.
  drawDoorScreen(door);                                     // 10.
  makeColourCodes(door);                                    // 11.

  // 12. The caller's speed alone decides, whatever DORINFO1.DEF said.
  const std::uint16_t speed = kit.ra.exitInfo.baudRate();
  if (speed != 0) {
    kit.console.localMode = false;
    startLine(kit, speed);
    chooseCallerCharset(kit);
  } else {
    kit.console.localMode = true;
  }

  // 13.
  if (s.config.useRatios() && !s.protocolMode) readLimits(door);
  if (s.config.useRatios() && !s.protocolMode) checkRatio(door, false);

  // 14. The first thing the caller sees.
  if (!s.protocolMode) clearScreen(kit);
}

void readMenuChoice(Door& door) {
  DoorKit& kit = door.kit;
  DoorState& s = door.state;
  PString& choice = menuChoice(door);

  if (stripChar('A', ' ', s.hotKeySet).empty() || s.protocolMode) {
    choice = "1";
    s.hotKeySet = "1";
    return;
  }
  for (;;) {
    choice.clear();
    showTextFile(kit, s.config.menuFile(), upperCase(s.hotKeySet));
    if (choice.empty()) choice = PString::ofChar(static_cast<char>(getKey(kit)));
    // The space bar never selects a slot whose key is blank.
    if (choice == " ") choice = "\xFE";
    choice = upperCase(choice);
    if (s.hotKeySet.view().find(choice.view()) != std::string_view::npos) return;
    if (!kit.console.localMode && !carrierPresent(kit)) return;
  }
}

void runMenuChoice(Door& door) {
  DoorKit& kit = door.kit;
  DoorState& s = door.state;
  const PString& choice = menuChoice(door);
  std::size_t at = choice.empty() ? std::string_view::npos
                                  : s.hotKeySet.view().find(static_cast<char>(choice[0]));
  // No slot only after a lost carrier: the next byte sent ends the call.
  if (at >= kHotKeyCount) return;
  switch (static_cast<MenuFunction>(at)) {
    case MenuFunction::StartBimodem:
      startTransfer(door);
      break;
    case MenuFunction::EnterFileNames:
      clearScreen(kit);
      if (s.config.useRatios()) checkRatio(door, true);
      enterFileRequest(door);
      break;
    case MenuFunction::ShowHelpFile:
      showTextFile(kit, s.config.helpFile(), PString());
      break;
    case MenuFunction::ShowStatisticsFile:
      showTextFile(kit, s.config.statisticsFile(), PString());
      break;
    case MenuFunction::ShowFileAreas:
      showFileAreas(door);
      break;
    case MenuFunction::ReturnToBbs:
      writeDoorLog(door, repeatChar(72, '-'));
      clearScreen(kit);
      leaveDoor(door);
      break;
  }
}

void runDoor(Door& door) {
  // The door ends by unwinding (endProgram), so this goes on every way out:
  // a lost line, the time limit or a sysop key between the file-name entry
  // and the transfer leaves no request list behind either.
  struct RequestListRemoval {
    ~RequestListRemoval() { removeFile(kRequestListName); }  // there may be none
  } requestListRemoval;
  startUp(door);
  for (;;) {
    readMenuChoice(door);
    runMenuChoice(door);
  }
}

}  // namespace kivo
