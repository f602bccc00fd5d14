#include "door/transfer_launch.h"

#include <algorithm>
#include <string>

#include "door/counters.h"
#include "door/door.h"
#include "door/door_exit.h"
#include "door/transfer_output.h"
#include "door/transfer_results.h"
#include "doorkit/child_run.h"
#include "doorkit/console.h"
#include "doorkit/fossil.h"
#include "doorkit/terminate.h"
#include "platform/ascii.h"
#include "platform/dos_directory.h"
#include "platform/dosfile.h"
#include "platform/fatal_io.h"
#include "support/paths.h"
#include "support/strings.h"

namespace kivo {
namespace {

// Runs f unless the end of the call is noted; an end noted inside it stops
// it there.
template <class F>
void unlessCallEnded(DoorKit& kit, F&& f) {
  if (callEndPending(kit)) return;
  try {
    // A CallEndDeferred let out of here would land in startTransfer's catch and skip the booking
    // of the results.
    f();
  } catch (const CallEndDeferred&) {
  }
}

}  // namespace

std::uint32_t byteLimitOf(std::uint32_t kilobytes) {
  // Multiplied in 64 bits so that the cap sees the true product: 4194304 K is 4294967296 bytes,
  // one more than 32 bits hold, and becomes 4294967295.
  std::uint64_t bytes = static_cast<std::uint64_t>(kilobytes) * 1024;
  if (bytes == 0) return 1;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, UINT32_MAX));
}

// Holds back three minutes of the caller's time: 30 left gives 27, while 4 or fewer give 1.
std::int32_t transferMinutes(std::int32_t minutesLeft) { return std::max(minutesLeft - 3, 1); }

std::string transferParameters(const TransferCommand& c) {
  // The /L switch takes just the port's last character, so COM2 gives /L2 and COM0 is turned into
  // /L1. An empty port leaves a bare /L.
  const PString port = c.bbsPort == "COM0" ? PString("com1") : c.bbsPort;
  std::string p = "/C ";
  p += c.program.view();
  p += " /C";
  p += c.configFile.view();
  p += " /B" + std::to_string(c.baudRate);
  p += " /L";
  if (!port.empty()) p += static_cast<char>(port[port.length() - 1]);
  p += " /S" + std::to_string(c.byteLimit);
  p += " /T" + std::to_string(c.minutes);
  p += " /\x10";
  p += kResultsFile;
  if (c.withRequestList) p += " /U@" + std::string(kRequestListName);
  return p;
}

std::string autoStartString(std::string_view setting) {
  std::string out;
  for (std::size_t i = 0; i < setting.size(); ++i) {
    char c = setting[i];
    if (c == '^' && i + 1 < setting.size()) {
      char next = setting[++i];
      // Tested before the range below, which also contains '^': "^^" gives one caret, not control
      // code 30. "^M" and "^m" give 13 (77 - 64), "^1" stays as written, and so does a caret at
      // the very end.
      if (next == '^') {
        out += '^';
      } else if (asciiUpper(next) >= '@' && asciiUpper(next) <= '_') {
        out += static_cast<char>(asciiUpper(next) - '@');
      } else {
        out += c;
        out += next;
      }
    } else {
      out += c;
    }
  }
  return out;
}

void settleLineAfterTransfer(DoorKit& kit) {
  // Keys and a sequence half read before the transfer belong to no prompt.
  resetCallerInput(kit);
  Clock& clock = kit.hostClock;
  const std::int64_t start = clock.monotonicMs();
  std::int64_t quietSince = start;
  for (;;) {
    const std::int64_t now = clock.monotonicMs();
    if (now - start >= kSettleLimitMs || !carrierPresent(kit)) return;
    if (byteWaiting(kit)) {
      receiveByte(kit);
      quietSince = now;
      continue;
    }
    const std::int64_t quiet = now - quietSince;
    if (quiet >= kSettleQuietMs) return;
    if (kit.hooks.beforeSleep) kit.hooks.beforeSleep();
    const std::int64_t wait =
        std::min<std::int64_t>(kSettleQuietMs - quiet, start + kSettleLimitMs - now);
    currentLine(kit).waitForData(static_cast<int>(wait));
  }
}

void requestListFromFilesLst(Door& door) {
  TextFile files;
  if (files.openRead("files.lst") != 0) {
    errorExit(door, "Cannot find \"FILES.LST\", check Kivo docs and protocol.ra!", true);
  }
  TextFile list;
  checkIo(list.create(kRequestListName));
  while (!files.eof()) {
    PString line;
    checkIo(files.readLine(line));
    if (stripChar('B', ' ', line).empty()) continue;
    // The dot is written even when there is no extension, so README becomes "README.";
    // requestMatchesName accepts that form for a sent file named README.
    checkIo(list.writeLine((baseName(line) + "." + extensionText(line)).view()));
  }
  checkIo(list.close());
  checkIo(files.close());
}

void startTransfer(Door& door) {
  DoorKit& kit = door.kit;
  DoorState& s = door.state;
  if (s.protocolMode) requestListFromFilesLst(door);
  const std::uint32_t byteLimit = byteLimitOf(s.transferLimit);
  if (s.config.hangUpAfterTransfer() && !s.protocolMode) askHangUp(door);
  if (!s.protocolMode) {
    clearScreen(kit);
    writeBothLine(kit, s.primaryColourCode);
    writeBothLine(kit, "\x07" + std::string(24, ' ') + "Start bimodem on your site now...");
  }

  TransferCommand command;
  command.program = s.bimodemProgram;
  command.configFile = s.bimodemConfigName;
  command.baudRate = kit.ra.exitInfo.baudRate();
  command.bbsPort = s.bbsPort;
  command.byteLimit = byteLimit;

  if (s.config.sendAutoStart()) {
    writeBoth(kit, autoStartString(kitEnvironment(kit, "KIVO_AUTO_START").value_or("")));
  }
  // The line is drained and the transfer program takes it over; the
  // descriptor stays open (runComspec releases it and takes it back).
  if (!kit.console.localMode) {
    // The caller's pending output must be out before the program takes the line; if it will not
    // drain, it is discarded and the call ends without a transfer.
    if (!waitOutputDrained(kit)) {
      purgeOutput(kit);
      terminateCall(kit, CallEnd::DrainGaveUp);
    }
    currentLine(kit).flush();
    kit.hostClock.delay(200);
  }
  // Read after the hang-up question and the drain, so the limit rests on the latest minutesLeft.
  command.minutes = transferMinutes(kit.time.minutesLeft);
  const char fileNamesKey = asciiUpper(s.config.hotKey(MenuFunction::EnterFileNames));
  command.withRequestList = menuChoice(door) == PString::ofChar(fileNamesKey) || s.protocolMode;

  // A results file of an earlier run must not be charged to this caller.
  int removed = removeFile(kResultsFile);
  // A missing file is the normal case. Any other error stops the launch, since the old records
  // would still be there to be read as this run's.
  if (removed != 0 && removed != dosError::kFileNotFound) fatalIoError(removed);

  ChildResult child = runComspec(kit, transferParameters(command), ChildUse::Transfer);
  if (!child.started) errorExit(door, "Cannot start Bimodem ?!?", true);

  // From here until the counters are updated the end of the call waits.
  kit.exit.deferCallEnd = true;
  try {
    const std::uint16_t baud = kit.ra.exitInfo.baudRate();
    // Baud 0 means a local session with no line to restart. A line that did not come back notes
    // the end at once, so the booking runs without prompts. Otherwise the line is settled before
    // the results, or leftover transfer bytes could answer the description prompt.
    if (baud == 0) {
      kit.console.localMode = true;
    } else if (!child.lineReacquired) {
      kit.console.localMode = false;
      kit.exit.callEndPending = true;
    } else {
      startLine(kit, baud);
      settleLineAfterTransfer(kit);
    }
    if (!s.protocolMode) unlessCallEnded(kit, [&] { clearScreen(kit); });
    processTransferResults(door);
    if (command.withRequestList) reportUnmatchedRequests(door);
    if (door.transfer.requestListFromEntry) removeFile(kRequestListName);
    if (!s.protocolMode) updateDownloadCounters(door);
  } catch (const CallEndDeferred&) {
    // Only a way out that was already ending the door (an error exit that
    // told the caller) gets here; the call ends below.
  }
  // Must be off before terminateCall: while it is set, an end of the call is merely noted.
  kit.exit.deferCallEnd = false;
  if (kit.exit.callEndPending) terminateCall(kit);

  if (s.config.hangUpAfterTransfer() && !s.protocolMode) logoffCountdown(door);
  writeDoorLog(door, repeatChar(72, '-'));
  leaveDoor(door);
}

}  // namespace kivo
