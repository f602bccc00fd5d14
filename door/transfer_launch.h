// The transfer launch.
//
// startTransfer runs the transfer program through COMSPEC
// with the line released, processes its results, raises the download
// counters, optionally hangs up after a count-down, and leaves the door.
//
// The transfer program's command line (after COMSPEC's "/C program"):
//   /C<config> /B<bps> /L<port> /S<bytes> /T<minutes> /<0x10>interfac.$$$
//   [/U@kivo.#$$]
//
// Choices of ours:
//  - a results file left behind by an earlier run is deleted before the
//    transfer program starts, so it is never charged to this caller;
//  - from the moment the transfer program ends until the counters are
//    updated, carrier loss, time up, inactivity and the sysop's hang-up are
//    noted and acted on afterwards (door/transfer_output.h): nothing more
//    goes to a dead line, a description that cannot be asked stays empty,
//    the bookkeeping finishes, then the call ends through terminateCall. A
//    line that cannot be taken back after the transfer counts as such an
//    end;
//  - the line is released around the transfer program (drained, kept open,
//    its descriptor inherited by the program) instead of being closed, so a
//    socket caller is not hung up;
//  - the auto-start string is the setting KIVO_AUTO_START (default empty:
//    nothing is sent; a ZMODEM sender sends its own start); "^X" in it
//    stands for the control character X - 64 and "^^" for "^";
//  - an empty line of FILES.LST gives no request;
//  - after the transfer the line is taken back and left to settle before
//    anything goes to the caller (settleLineAfterTransfer).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pstring.h"

namespace kivo {

class Door;
class DoorKit;

// The parameters for COMSPEC, exactly as the transfer program gets them.
struct TransferCommand {
  PString program;     // the transfer program (first word of bimodemCommand)
  PString configFile;  // its configuration file
  std::uint16_t baudRate = 0;
  PString bbsPort;  // "COM0" .. "COM4"; "COM0" passes port 1
  std::uint32_t byteLimit = 1;
  std::int32_t minutes = 1;
  bool withRequestList = false;
};
std::string transferParameters(const TransferCommand& command);
// The byte limit for a transfer limit in kilobytes: x 1024, at least 1.
std::uint32_t byteLimitOf(std::uint32_t kilobytes);
// The minutes for the transfer program: minutes left - 3, at least 1.
std::int32_t transferMinutes(std::int32_t minutesLeft);

// The auto-start string of KIVO_AUTO_START's value ("^X" notation).
std::string autoStartString(std::string_view setting);

// After the transfer program, the caller's terminal may still be in its own
// transfer program for a moment: one that was cancelled must read the
// cancel sequence before it ends, and whatever reaches it until then is
// lost to the caller's screen. What it sends on its way out (its own cancel,
// ZMODEM's closing "OO", a receiver started at the prompt before the line
// was let go) is no answer to the prompts that follow. So the door drops
// what comes from the caller until the line has been quiet for
// kSettleQuietMs, for at most kSettleLimitMs, or until the carrier is lost.
constexpr int kSettleQuietMs = 500;
constexpr int kSettleLimitMs = 5000;
void settleLineAfterTransfer(DoorKit& kit);

void requestListFromFilesLst(Door& door);
// Runs the transfer and leaves the door; does not come back once the
// transfer code is in.
void startTransfer(Door& door);

}  // namespace kivo
