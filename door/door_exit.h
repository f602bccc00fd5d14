// The door log, the BBS log and every way the door itself ends.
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
// Choices of ours, where the old behaviour was plainly wrong:
//  - an empty BBS log name in CONFIG.RA means no BBS log instead of a fatal
//    error on the first line;
//  - every way out that ends the call without a line of its own writes one
//    event line to the door log and closes the call's block;
//  - the logoff count-down sleeps in the kit's event wait between its looks
//    at the clock and the keys instead of spinning.
#pragma once

#include <string_view>

namespace kivo {

class Door;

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
