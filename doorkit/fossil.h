// The FOSSIL line driver: the door's calls on the caller's serial line.
//
// Each call goes to the Line of the kit's port (chosen by fossilInit). The
// status queries honour the console's localMode: in local mode there is no
// carrier and no data. Raw calls (sendByte, receiveByte, setDtr, ...) do not
// look at localMode; their callers do.
//
// Waits never spin: receiveWithTimeout and the output drain of stopLine
// sleep in the kit's event wait. The drain gives up after
// FossilState::drainLimitMs (three minutes) on a line that does not empty;
// the call then ends as on carrier loss.
#pragma once

#include <cstdint>

#include "doorkit/kit.h"

namespace kivo {

// FOSSIL speed code for a line speed: the low 16 bits of speed are compared
// with 300 ... 38400; any other speed gives 83h (1200).
std::uint8_t speedCode(std::uint32_t speed);

// The driver's revision (non-zero) when a driver serves the port, else 0.
// With a driver, flow control 0FBh is set at once, and the caller's
// character set (kit.console.callerCharset).
int fossilInit(DoorKit& kit);
void setSpeed(DoorKit& kit, std::uint32_t speed);
// Transmit with wait: blocks (in the line) while its output buffer is full.
void sendByte(DoorKit& kit, std::uint8_t b);
std::uint8_t receiveByte(DoorKit& kit);
std::uint16_t lineStatus(DoorKit& kit);
void fossilDeinit(DoorKit& kit);
void setDtr(DoorKit& kit, bool on);
void purgeOutput(DoorKit& kit);

// False in local mode (the status is still asked).
bool carrierPresent(DoorKit& kit);
// False in local mode without asking the driver.
bool byteWaiting(DoorKit& kit);
// Does not look at localMode.
bool outputEmpty(DoorKit& kit);

// Speed 0: local mode. Otherwise opens the line, or shows the "no driver"
// message locally and ends the program with kitExitCode.
void startLine(DoorKit& kit, std::uint32_t speed);
// Waits until the output is empty or the carrier is gone, looking after 5 ms
// and then less often (at most every 100 ms); false when the line did not empty within
// drainLimitMs.
bool waitOutputDrained(DoorKit& kit);
// Drains (bounded), pauses 200 ms, deinitialises; nothing in local mode.
void stopLine(DoorKit& kit);

struct ReceiveResult {
  std::uint8_t byte = 0;
  bool received = false;
};
// Takes a byte that byteWaiting announced; gives 0 and false when none
// comes within a second.
ReceiveResult receiveWithTimeout(DoorKit& kit);

// The Line of the current port (the one fossilInit chose, else the port's
// line as the kit would choose it, else the null line of line_backends.h).
Line& currentLine(DoorKit& kit);

}  // namespace kivo
