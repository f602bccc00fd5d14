#include "doorkit/fossil.h"

#include <algorithm>
#include <string>

#include "doorkit/console.h"
#include "doorkit/terminate.h"
#include "doorkit/time_limits.h"
#include "platform/line_backends.h"
#include "platform/program_end.h"

namespace kivo {
namespace {

// XON/XOFF on transmit and receive, CTS/RTS, upper four bits set.
constexpr std::uint8_t kFlowControl = 0xFB;

// Longest sleep between two looks at the clock.
constexpr int kMaxSleepMs = 250;
// How long receiveWithTimeout waits for an announced byte.
constexpr int kReceiveTimeoutMs = 1000;
// A guard against a clock that does not move: the number of polls the
// receive makes at most.
constexpr int kReceivePolls = 55000;
// A drain looks at the line first after 5 ms, then less and less often: a
// slow caller's queue drains for many seconds, and nothing wakes a drain.
constexpr int kDrainStepMs = 5;
constexpr int kLongestDrainStepMs = 100;

Line* chooseLine(DoorKit& kit) {
  if (kit.hooks.lineForPort) return kit.hooks.lineForPort(kit.fossil.port);
  return &kit.defaultLine;
}

}  // namespace

Line& currentLine(DoorKit& kit) {
  if (kit.fossil.line == nullptr) {
    Line* l = chooseLine(kit);
    return l != nullptr ? *l : nullLine();
  }
  return *kit.fossil.line;
}

std::uint8_t speedCode(std::uint32_t speed) {
  switch (static_cast<std::uint16_t>(speed)) {
    case 300:
      return 0x43;
    case 600:
      return 0x63;
    case 1200:
      return 0x83;
    case 2400:
      return 0xA3;
    case 4800:
      return 0xC3;
    case 9600:
      return 0xE3;
    case 19200:
      return 0x03;
    case 38400:
      return 0x23;
    default:
      return 0x83;
  }
}

int fossilInit(DoorKit& kit) {
  Line* line = chooseLine(kit);
  kit.fossil.line = line;
  if (line == nullptr) return 0;
  int answer = line->init();
  // The revision is one byte; anything else is no driver we can talk to.
  int revision = (answer > 0 && answer <= 0xFF) ? answer : 0;
  if (revision != 0) {
    line->setFlowControl(kFlowControl);
    line->setCallerCharset(kit.console.callerCharset);
  }
  return revision;
}

void setSpeed(DoorKit& kit, std::uint32_t speed) { currentLine(kit).setSpeed(speedCode(speed)); }

void sendByte(DoorKit& kit, std::uint8_t b) { currentLine(kit).sendByte(b); }

std::uint8_t receiveByte(DoorKit& kit) { return currentLine(kit).receiveByte(); }

std::uint16_t lineStatus(DoorKit& kit) { return currentLine(kit).status(); }

void fossilDeinit(DoorKit& kit) { currentLine(kit).deinit(); }

void setDtr(DoorKit& kit, bool on) { currentLine(kit).setDtr(on); }

void purgeOutput(DoorKit& kit) { currentLine(kit).purgeOutput(); }

bool carrierPresent(DoorKit& kit) {
  std::uint16_t status = lineStatus(kit);
  return !kit.console.localMode && (status & lineStatusBits::kCarrier) != 0 &&
         !callEndRequested(kit);
}

bool byteWaiting(DoorKit& kit) {
  if (kit.console.localMode) return false;
  return (lineStatus(kit) & lineStatusBits::kDataReady) != 0;
}

bool outputEmpty(DoorKit& kit) { return (lineStatus(kit) & lineStatusBits::kOutputEmpty) != 0; }

void startLine(DoorKit& kit, std::uint32_t speed) {
  if (speed == 0) {
    kit.console.localMode = true;
    return;
  }
  kit.console.localMode = false;
  if (fossilInit(kit) == 0) {
    writeLocalLine(kit, "\x07\xFE Fossil driver not found or not compatible");
    // Which setting could not be used, and the system's reason.
    std::string why = currentLine(kit).lastError();
    if (!why.empty()) writeLocalLine(kit, "\xFE " + why);
    if (kit.hooks.logCallEnd) kit.hooks.logCallEnd("The caller's line could not be opened");
    endProgram(kit.exit.kitExitCode);
  }
  setSpeed(kit, speed);
  tellLineTimeLeft(kit);
}

bool waitOutputDrained(DoorKit& kit) {
  std::int64_t start = kit.hostClock.monotonicMs();
  int stepMs = kDrainStepMs;
  while (!outputEmpty(kit) && carrierPresent(kit)) {
    if (kit.hostClock.monotonicMs() - start >= kit.fossil.drainLimitMs) return false;
    if (kit.hooks.beforeSleep) kit.hooks.beforeSleep();
    // Not the line's own wait: it returns at once while input is waiting,
    // and a drain does not read input.
    currentLine(kit).flush();
    kit.events.waitForEvents(-1, -1, stepMs);
    stepMs = std::min(stepMs * 2, kLongestDrainStepMs);
  }
  return true;
}

void stopLine(DoorKit& kit) {
  if (kit.console.localMode) return;
  if (!waitOutputDrained(kit)) {
    // A line that never drains (flow control held, a peer that stopped
    // reading) would hold the node for ever: drop what is queued and end the
    // call as on carrier loss.
    purgeOutput(kit);
    terminateCall(kit, CallEnd::DrainGaveUp);
  }
  currentLine(kit).flush();
  kit.hostClock.delay(200);
  fossilDeinit(kit);
}

ReceiveResult receiveWithTimeout(DoorKit& kit) {
  std::int64_t start = kit.hostClock.monotonicMs();
  for (int polls = 0; polls < kReceivePolls; ++polls) {
    if (byteWaiting(kit)) return ReceiveResult{receiveByte(kit), true};
    std::int64_t waited = kit.hostClock.monotonicMs() - start;
    if (waited >= kReceiveTimeoutMs) break;
    int sleepMs = static_cast<int>(std::min<std::int64_t>(kMaxSleepMs, kReceiveTimeoutMs - waited));
    currentLine(kit).waitForData(sleepMs);
  }
  return ReceiveResult{0, false};
}

}  // namespace kivo
