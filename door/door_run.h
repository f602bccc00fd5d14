// The door's start-up in its fixed order, its local screen and the hot-key
// menu loop.
//
// Choices of ours, where the old behaviour was plainly wrong:
//  - the caller line of the status row is redrawn whenever the security
//    level or the minutes left change, not only drawn at start-up.
#pragma once

#include <cstdint>

#include "platform/pstring.h"
#include "records/ra_records.h"

namespace kivo {

class Door;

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

}  // namespace kivo
