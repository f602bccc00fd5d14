// The RemoteAccess system files: the RA directory, CONFIG.RA, EXITINFO.BBS
// and USERON.BBS.
//
// The records live in the kit (kit.ra.exitInfo, kit.ra.raConfig) for the
// whole run. Reading them also sets what the kit derives from them: the
// local terminal's monochrome and bell flags, direct video and snow check,
// the More prompt, the caller's terminal type, page length and minutes.
//
// Failures are reported on the local screen as one line beginning with the
// byte 0xFE and end the program at once: with kitExitCode for the RA
// directory and CONFIG.RA, with 1 (kitExitCode set to 1 first) for
// EXITINFO.BBS. Any other input/output failure while one of these files is
// open is a fatal input/output error (platform/fatal_io.h). USERON.BBS
// problems are never reported.
//
// Sharing: CONFIG.RA is opened read/deny write, EXITINFO.BBS read/deny all
// and write/deny all, USERON.BBS read/deny none, so the door coexists with
// the other lines of the BBS through the DOS layer's locks.
//
// Choices of ours, where the old behaviour was plainly wrong:
//  - a bell window that runs over midnight (22:00 to 06:00) wraps: the bell
//    sounds from the start time to the end time across midnight instead of
//    never;
//  - minutes are kept wide (TimeState) and written back limited to
//    0..65535, so a caller who ends with 0 or fewer minutes is not handed
//    back 65535;
//  - pageLength follows screenLength when EXITINFO.BBS is read;
//  - a partial record at the end of USERON.BBS is ignored instead of being
//    a read error that throws away a match already found.
#pragma once

#include <cstdint>

#include "doorkit/kit.h"
#include "platform/pstring.h"

namespace kivo {

// Reads RA into kit.ra.raDirectory with "\" appended when it does not end
// in one. Not set or empty: the message, then the end with kitExitCode.
void readRaDirectory(DoorKit& kit);

// readRaDirectory, then CONFIG.RA from the current directory or the RA
// directory into kit.ra.raConfig, and everything derived from it.
void readRaConfig(DoorKit& kit);

// EXITINFO.BBS of the current directory into kit.ra.exitInfo; sets
// ansiEnabled, avatarEnabled, pageLength, minutesLeft and minutesSpent.
void readExitInfo(DoorKit& kit);

// Writes kit.ra.exitInfo back over the first 1493 bytes of EXITINFO.BBS
// (a longer file keeps its tail) with returnTime set and, unless
// keepTimeFields, timeLeft and minutesUsed from the kit's minutes.
void writeExitInfo(DoorKit& kit);

// The caller's line number from USERON.BBS: 1 when CONFIG.RA says the BBS
// has one line, the file cannot be opened or a record cannot be read; else
// the number (from 1) of the last record whose name matches the caller's
// without regard to case; 0 when none does.
std::uint16_t findNodeNumber(DoorKit& kit);

// Installs writeExitInfo as the kit's record writer (KitHooks).
void installExitInfoWriter(DoorKit& kit);

// The pure parts, apart for testing.
namespace raFilesDetail {

// hh * 100 + mm of a time text: hh its first two characters, mm its last
// two, each read as a number (0 when it is none), in 16 bits.
std::uint16_t bellClockValue(const PString& time);
// True when the bell is quiet at `now` (hh * 100 + mm) for the window from
// start to end, both inclusive. A window with start > end runs over
// midnight.
bool bellQuietAt(std::uint16_t now, std::uint16_t start, std::uint16_t end);
// The text file path with its trailing "\" (cut to 60 characters).
PString textFilePathWithSlash(const PString& path);
// A minute count as the record stores it: limited to 0..65535.
std::uint16_t storedMinutes(std::int32_t minutes);

}  // namespace raFilesDetail

}  // namespace kivo
