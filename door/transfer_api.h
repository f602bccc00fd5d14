// The file transfers as the start-up and the menu call them.
//
// The menu's hot keys 1, 2 and 5 and the start-up's ratio step end up here:
// the transfer launch, the file request entry, the file-area listing and
// the download ratios. Each is declared with its module (door/transfer.h,
// door/catalogue.h, door/ratios.h), which this header brings in.
// TransferState is their state for the run, held in the Door (door/door.h)
// next to DoorState; the transfers code owns it and adds what it needs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "door/catalogue.h"
#include "door/ratios.h"
#include "door/transfer.h"

namespace kivo {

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

}  // namespace kivo
