// The file transfers as the start-up and the menu call them.
//
// The menu's hot keys 1, 2 and 5 and the start-up's ratio step end up here:
// the transfer launch, the file request entry, the file-area listing and
// the download ratios. TransferState is their state for the run, held in
// the Door (door/door.h) next to DoorState; the transfers code owns it and
// adds what it needs.
#pragma once

#include <cstdint>

namespace kivo {

class Door;

struct TransferState {
  // The ratios of LIMITS.CTL for the caller (0: no limit).
  std::int16_t filesRatio = 0;
  std::int16_t kilobyteRatio = 0;
  // The request list was written by the file request entry for this
  // transfer (deleted after it).
  bool requestListFromEntry = false;
};

// Runs the transfer and leaves the door; does not come back once the
// transfer code is in.
void startTransfer(Door& door);
// The file request entry: returns to the menu when nothing was asked for,
// else starts the transfer.
void enterFileRequest(Door& door);
// The numbered list of the file areas the caller may use.
void showFileAreas(Door& door);
// LIMITS.CTL's ratios for the caller, or useRatios switched off.
void readLimits(Door& door);
// The caller over a ratio gets a transfer limit of 1 kilobyte; with show,
// the explanation file is shown.
void checkRatio(Door& door, bool show);

}  // namespace kivo
