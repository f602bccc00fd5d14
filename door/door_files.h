// kivo.cfg, DORINFO1.DEF, the transfer program's files, the path list file
// and protocol-mode detection.
//
// Choices of ours, where the old behaviour was plainly wrong:
//  - the program directory (the second place kivo.cfg is looked for) is the
//    directory of the running executable, not its path minus 8 characters;
//  - every line of the path list file ends in "\", even for an area path of
//    40 characters (a host path in "/");
//  - the path list follows the caller's level and flags when the sysop
//    changes them (Alt-S), so the areas he now sees serve downloads;
//  - a partial record at the end of FILES.RA is ignored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/pstring.h"
#include "records/ra_records.h"
#include "records/transfer_records.h"

namespace kivo {

class Door;
struct DoorState;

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
// An area's line in the path list file: its path ending in "\" (a host
// path, one starting with "/", ending in "/").
PString pathListLine(const FileArea& area);
// Writes the path list file (and areaPathList) for the caller's rights
// as they are now.
void writePathList(Door& door);
// After a sysop key: when the caller's level or flags changed since the
// path list was written, it is written anew and the change logged.
void followCallerRights(Door& door);
// Adds a directory (a path list line) to areaPathList; the directories
// back, in their order.
void addAreaDirectory(DoorState& s, std::string_view directory);
std::vector<PString> areaDirectories(const DoorState& s);

}  // namespace kivo
