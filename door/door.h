// The door program: start-up, the hot-key menu, kivo.cfg, the drop files,
// the logs and every way of leaving the door.
//
// All state of the door proper is one plain struct (DoorState) in a Door
// context that refers to the door kit (doorkit/kit.h) and carries what the
// program was started with (DoorSetup). Every operation is a free function
// taking Door&. A test builds a fresh DoorKit over fakes and a Door on it;
// apps/kivo.cpp builds the real ones.
//
// The door never returns to its caller: runDoor ends through endProgram
// (platform/program_end.h), by leaveDoor, errorExit, stopWithError, the
// configuration failures, the kit's terminateCall or a fatal input/output
// error. Exit codes:
//   0  every way out of the door itself (the normal return, error stops, a
//      door log that cannot be created, the configuration failures) and the
//      kit's stops (terminate call, no line, RA or CONFIG.RA missing)
//   1  EXITINFO.BBS cannot be read or written back
//   n  the DOS error number of a fatal input/output error
// Only leaveDoor (also after errorExit with tellCaller) and terminateCall
// write EXITINFO.BBS back.
//
// The menu's transfer functions (start the transfer, enter file names, show
// the file areas) and the ratio checks are door/transfer_api.h.
//
// Choices of ours, where the old behaviour was plainly wrong:
//  - the program directory (the second place kivo.cfg is looked for) is the
//    directory of the running executable, not its path minus 8 characters;
//  - every line of the path list file ends in "\", even for an area path of
//    40 characters;
//  - a partial record at the end of FILES.RA is ignored;
//  - an empty BBS log name in CONFIG.RA means no BBS log instead of a fatal
//    error on the first line;
//  - the caller line of the status row is redrawn whenever the security
//    level or the minutes left change, not only drawn at start-up;
//  - every way out that ends the call without a line of its own writes one
//    event line to the door log and closes the call's block;
//  - the logoff count-down sleeps in the kit's event wait between its looks
//    at the clock and the keys instead of spinning.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "door/transfer_api.h"
#include "doorkit/kit.h"
#include "platform/pstring.h"
#include "platform/version.h"
#include "records/door_config.h"
#include "records/transfer_records.h"

namespace kivo {

inline constexpr std::string_view kDoorVersionLine = "KIVO - v" KIVO_VERSION;
// The request list of the file request entry (and of protocol mode).
inline constexpr std::string_view kRequestListName = "kivo.#$$";

// What the program was started with.
struct DoorSetup {
  // The command-line arguments, without the program name.
  std::vector<std::string> arguments;
  // The directory of the program file, where kivo.cfg is looked for when it
  // is not found by its name: a host path ending in '/' (or a DOS path
  // ending in "\"). Empty: only the name is tried.
  std::string programDirectory;
};

// The door's state for the run.
struct DoorState {
  bool protocolMode = false;
  std::int16_t filesReceived = 0;
  bool anyFileSent = false;
  // The six hot keys in menu order; a space: the function has no key.
  PString hotKeySet;
  PString primaryColourCode;
  PString secondaryColourCode;
  bool hangUpRequested = false;
  // The status row is drawn, in these colours.
  bool statusRowDrawn = false;
  std::uint8_t statusAttribute = 0x70;
  // The call's header is in the door log: a way out notes itself there.
  bool callLogged = false;

  // kivo.cfg, read at start-up; useRatios may be cleared by the ratio
  // reading, logFile is kept trimmed by the door log.
  DoorConfig config;
  // The drop file: line 4 of DORINFO1.DEF ("COM0" .. "COM4").
  PString bbsPort;
  // The transfer program's file (the first word of bimodemCommand), its
  // configuration file and the first record of that file.
  PString bimodemProgram;
  PString bimodemConfigName;
  BimodemConfig bimodemConfig;
  // Where FILES.RA was found at start-up ("FILES.RA" or the RA directory's).
  PString filesRaName;
  // The path list file written at start-up, and the directories it lists
  // (the download directories of the areas this caller may use).
  PString pathListName;
  std::vector<PString> areaDirectories;
  // Kilobytes the transfer may send: the caller's download allowance, cut
  // to 1 by the ratio check.
  std::uint32_t transferLimit = 0;
};

class Door {
 public:
  // Installs the kit's record writer (writeExitInfo), the sysop-key
  // handler and the log of the call's end.
  explicit Door(DoorKit& kit, DoorSetup setup = {});
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;

  DoorKit& kit;
  DoorSetup setup;
  DoorState state;
  TransferState transfer;
};

// The hot key the caller chose last (shared with the text display, which
// empties it and stores a key that stopped a display).
inline PString& menuChoice(Door& door) { return door.kit.display.menuChoice; }

// ---------------------------------------------------------------------------
// Start-up and menu loop

// The start-up in its fixed order, then the menu loop. Never returns.
[[noreturn]] void runDoor(Door& door);
// The start-up alone (everything before the menu loop).
void startUp(Door& door);
void drawDoorScreen(Door& door);
// Redraws the caller line of the status row when the security level or the
// minutes left no longer match it (local screen only; the cursor, window
// and colours stay as they are).
void refreshCallerLine(Door& door);
void makeColourCodes(Door& door);
void readMenuChoice(Door& door);
void runMenuChoice(Door& door);

// The caller line of the status row: name, location, speed, security and
// minutes in their columns (2, 34, 55, 63, 71), 79 characters or longer.
PString callerLine(const ExitInfo& caller, std::int32_t minutesLeft);

// ---------------------------------------------------------------------------
// kivo.cfg, the drop file and the environment

// The configuration file's name: "kivo.cfg", or the rest of the last
// argument beginning with "/C" in any case.
PString configFileName(const std::vector<std::string>& arguments);
void readDoorConfig(Door& door);
void readDorInfo(Door& door);
void prepareDoor(Door& door);

// The access rule of the file areas: a name, the caller's level at least
// the area's, and every flag the area asks for (areaAllowed).
bool areaAllowed(const FileArea& area, const ExitInfo& caller);
bool areaAccessible(const FileArea& area, const ExitInfo& caller);
// An area's line in the path list file: its path ending in "\".
PString pathListLine(const FileArea& area);

// ---------------------------------------------------------------------------
// Logs and ways out

void writeDoorLog(Door& door, std::string_view line);
// An event line of the door log: "> ", the time of day, two spaces, the
// text.
void logEvent(Door& door, std::string_view text);
// How the call ended, for the ways out that write no line of their own
// (the kit's terminateCall, a line that cannot be opened): the event line,
// then the closing dashes. Nothing before the call's header is logged.
void logCallEnd(Door& door, std::string_view event);
void writeBbsLog(Door& door, std::string_view line);
[[noreturn]] void stopWithError(Door& door, std::string_view message);
[[noreturn]] void errorExit(Door& door, std::string_view message, bool tellCaller);
[[noreturn]] void leaveDoor(Door& door);
void askHangUp(Door& door);
void logoffCountdown(Door& door);
int currentSecond(Door& door);

}  // namespace kivo
