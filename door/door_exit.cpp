// The door log, the BBS log and every way the door itself ends.
#include "door/door_exit.h"

#include <string>

#include "door/door.h"
#include "doorkit/console.h"
#include "doorkit/fossil.h"
#include "doorkit/ra_files.h"
#include "doorkit/terminate.h"
#include "platform/dos_directory.h"
#include "platform/dosfile.h"
#include "platform/fatal_io.h"
#include "platform/outside_text.h"
#include "platform/program_end.h"
#include "platform/version.h"
#include "support/strings.h"

namespace kivo {
namespace {

// How long the count-down sleeps between its looks at the clock and keys.
constexpr int kCountdownPollMs = 50;

bool canBeOpened(std::string_view name) {
  File probe;
  return probe.open(name, Access::Read, Share::DenyNone) == 0;
}

// A log line holds names, descriptions and typing from outside: cleaned
// here, so that no line of either log can hold a control byte or an escape
// (a forged line, a reader's terminal retitled) whoever wrote its text.
void appendLine(TextFile& file, std::string_view line) {
  checkIo(file.writeLine(cleanOutsideText(line)));
  checkIo(file.close());
}

std::string errorLine(std::string_view message) {
  std::string line = "\xFE ERROR: ";
  line += cleanOutsideText(message);  // names from files and the command line
  return line;
}

// Sleeps until a key or a line byte may be waiting, at most ms.
void pollPause(DoorKit& kit, int ms) {
  if (kit.hooks.beforeSleep) kit.hooks.beforeSleep();
  int keyFd = kit.keyboard.pollFd();
  if (kit.console.localMode) {
    kit.events.waitForEvents(-1, keyFd, ms);
  } else {
    currentLine(kit).waitForDataOrFd(ms, keyFd);
  }
}

}  // namespace

void writeDoorLog(Door& door, std::string_view line) {
  DoorConfig& config = door.state.config;
  const PString name = stripChar('B', ' ', config.logFile());
  config.setLogFile(name.view());
  if (name.empty()) return;
  TextFile file;
  if (canBeOpened(name.view())) {
    checkIo(file.append(name.view()));
  } else if (file.create(name.view()) != 0) {
    writeLocalLine(door.kit, "\x07\xFE ERROR: Problem writing logfile " + name);
    endProgram(0);
  }
  appendLine(file, line);
}

void logEvent(Door& door, std::string_view text) {
  std::string line = "> ";
  line += door.kit.clock.timeText().view();
  line += "  ";
  line += text;
  writeDoorLog(door, line);
}

void logCallEnd(Door& door, std::string_view event) {
  if (!door.state.callLogged) return;
  // Once: a way out that fails while it logs must not log again.
  door.state.callLogged = false;
  logEvent(door, event);
  writeDoorLog(door, repeatChar(72, '-'));
}

void writeBbsLog(Door& door, std::string_view line) {
  const PString name = door.kit.ra.raConfig.logFileName();
  if (name.empty()) return;  // the BBS keeps no log
  TextFile file;
  if (canBeOpened(name.view())) {
    checkIo(file.append(name.view()));
  } else {
    checkIo(file.create(name.view()));
  }
  appendLine(file, line);
}

void stopWithError(Door& door, std::string_view message) {
  door.kit.exit.errorStop = true;
  writeLocalLine(door.kit, "\x07" + errorLine(message));
  writeDoorLog(door, errorLine(message));
  endProgram(0);
}

void errorExit(Door& door, std::string_view message, bool tellCaller) {
  DoorKit& kit = door.kit;
  kit.exit.errorStop = true;
  writeLocalLine(kit, "\x07" + errorLine(message));
  writeDoorLog(door, errorLine(message));
  writeDoorLog(door, repeatChar(72, '-'));
  if (tellCaller) {
    writeBothLine(kit, "");
    writeBoth(kit, "An error has occured, returning you to ");
    writeBothLine(kit, cleanOutsideText(kit.ra.raConfig.systemName().view()));
    writeBothLine(kit, "");
    leaveDoor(door);
  }
  removeFile(kRequestListName);  // there may be none
  endProgram(0);
}

void leaveDoor(Door& door) {
  DoorKit& kit = door.kit;
  const DoorState& s = door.state;
  // Minutes that have passed are charged before the record goes back.
  kit.clock.clockTick();
  writeBothLine(kit, s.primaryColourCode);
  writeBothLine(kit, "");
  writeBoth(kit, "KIVO v" KIVO_VERSION " ");
  removeFile(kRequestListName);  // there may be none
  if (s.protocolMode) {
    writeBothLine(kit, "");
    writeBothLine(kit, "");
    writeBoth(kit, colourCode(kit, 12, 0));
    if (s.filesReceived > 0) {
      writeBoth(kit, intToText(s.filesReceived) + " Files Received");
    } else {
      writeBoth(kit, "No Files Received");
    }
  }
  // The line is not hung up: the BBS takes the caller back.
  stopLine(kit);
  writeExitInfo(kit);
  endProgram(0);
}

void askHangUp(Door& door) {
  DoorKit& kit = door.kit;
  writeBothLine(kit, "");
  writeBothLine(kit, "");
  writeBoth(kit, door.state.secondaryColourCode);
  writeBoth(kit, "Do you want to hangup after transfer (y/N)");
  std::uint8_t k = getKeyPattern(kit);
  door.state.hangUpRequested = k == 'y' || k == 'Y';
}

int currentSecond(Door& door) { return door.kit.hostClock.timeOfDay().second; }

void logoffCountdown(Door& door) {
  DoorKit& kit = door.kit;
  const DoorState& s = door.state;
  if (!s.hangUpRequested || !s.anyFileSent) return;

  int count = 11;
  int last = currentSecond(door);
  writeBothLine(kit, "");
  // ESC from either side: the caller stays on line.
  auto abort = [&kit] {
    kit.sysop.sysopKeysEnabled = true;
    writeBothLine(kit, "");
    writeBothLine(kit, "");
  };
  while (count != 0) {
    if (currentSecond(door) != last) {
      last = currentSecond(door);
      --count;
      PString text = "\r";
      text += s.secondaryColourCode;
      text += "Automatic logoff in ";
      text += s.primaryColourCode;
      text += intToText(count);
      text += s.secondaryColourCode;
      text += " seconds. [";
      text += s.primaryColourCode;
      text += "ESC";
      text += s.secondaryColourCode;
      text += "] to abort, '";
      text += s.primaryColourCode;
      text += "!";
      text += s.secondaryColourCode;
      text += "' to hangup now: ";
      writeBoth(kit, text);
    }
    // With the sysop keys off an extended key's bytes arrive here as
    // ordinary keys and are dropped.
    kit.sysop.sysopKeysEnabled = false;
    if (kit.keyboard.keyWaiting()) {
      std::uint8_t k = kit.keyboard.readKey();
      if (k == 27) return abort();
      if (k == '!') count = 0;
    }
    if (callerKeyWaiting(kit)) {
      std::uint8_t k = getKey(kit);
      if (k == 27) return abort();
      if (k == '!') count = 0;
    }
    kit.sysop.sysopKeysEnabled = true;
    if (count != 0) pollPause(kit, kCountdownPollMs);
  }

  writeBothLine(kit, "");
  writeBothLine(kit, "");
  writeBoth(kit, "Thanks for calling!... [ CLICK ]");
  writeDoorLog(door, "> Automatic logoff requested by user!");
  writeDoorLog(door, repeatChar(72, '-'));
  terminateCall(kit, CallEnd::AutoLogoff);
}

}  // namespace kivo
