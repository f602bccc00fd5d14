// The door program's context: what it was started with (DoorSetup), its
// state for the run (DoorState, TransferState) and the door kit it runs on.
//
// All state of the door proper is plain structs in one Door context that
// refers to the door kit (doorkit/kit.h). Every operation is a free function
// taking Door&, declared with its module: the start-up and the menu loop
// (door/door_run.h), kivo.cfg and the drop file (door/door_files.h), the
// logs and the ways out (door/door_exit.h), the file transfers
// (door/transfer_launch.h, door/file_request.h, door/catalogue.h,
// door/ratios.h). A test builds a fresh DoorKit over fakes and a Door on it;
// apps/kivo.cpp builds the real ones.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
  // The path list file written at start-up, and its text: the download
  // directory of each area this caller may use, CR LF after each (one
  // string, not one per area: start-up may meet thousands of areas), and
  // where each directory ends in it (a path may hold CR or LF itself).
  PString pathListName;
  std::string areaPathList;
  std::vector<std::uint32_t> areaPathEnds;
  // The caller's rights the path list was written for.
  std::uint16_t pathListLevel = 0;
  std::array<std::uint8_t, 4> pathListFlags{};
  // Kilobytes the transfer may send: the caller's download allowance, cut
  // to 1 by the ratio check.
  std::uint32_t transferLimit = 0;
};

// The file transfers' state for the run (door/transfer_launch.h,
// door/ratios.h).
struct TransferState {
  // The ratios of LIMITS.CTL for the caller (0: no limit).
  std::int16_t filesRatio = 0;
  std::int16_t kilobyteRatio = 0;
  // The request list was written by the file request entry for this
  // transfer (deleted after it).
  bool requestListFromEntry = false;
  // The names ("GAME.ZIP") of the results' sent-file records, whatever
  // their status: what the requested names are matched against.
  std::vector<std::string> sentNames;
};

class Door {
 public:
  // Installs the kit's record writer (writeExitInfo), the sysop-key
  // handler, the log of the call's end and the caller line's redraw. It is
  // defined with the start-up (door/door_run.cpp), which assembles the door
  // from its modules.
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

}  // namespace kivo
