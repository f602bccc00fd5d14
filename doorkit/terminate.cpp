#include "doorkit/terminate.h"

#include <string>

#include "doorkit/console.h"
#include "doorkit/fossil.h"
#include "platform/program_end.h"

namespace kivo {
namespace {

constexpr char kTopLeft = '\xC9', kTopRight = '\xBB', kBottomLeft = '\xC8', kBottomRight = '\xBC',
               kHorizontal = '\xCD', kVertical = '\xBA';

// The AVATAR position code: ^V ^H row column.
std::string at(int row, int column) {
  return std::string{'\x16', '\x08', static_cast<char>(row), static_cast<char>(column)};
}

void drawTerminatingBox(DoorKit& kit) {
  const std::string rule(18, kHorizontal);
  const std::string blank(18, ' ');
  writeLocal(kit, at(10, 30) + kTopLeft + rule + kTopRight);
  writeLocal(kit, at(11, 30) + kVertical + blank + kVertical);
  writeLocal(kit, at(12, 30) + kVertical + " Terminating call " + kVertical);
  writeLocal(kit, at(13, 30) + kVertical + blank + kVertical);
  writeLocal(kit, at(14, 30) + kBottomLeft + rule + kBottomRight);
}

}  // namespace

void hangUp(DoorKit& kit) {
  currentLine(kit).flush();
  setDtr(kit, true);
  kit.hostClock.delay(250);
  setDtr(kit, false);
  kit.hostClock.delay(250);
  setDtr(kit, true);
  kit.hostClock.delay(250);
  setDtr(kit, false);
}

void terminateCall(DoorKit& kit) {
  if (kit.exit.terminating) endProgram(kit.exit.kitExitCode);
  if (kit.exit.deferCallEnd) {
    kit.exit.callEndPending = true;
    throw CallEndDeferred{};
  }
  kit.exit.terminating = true;
  // The security box edits in local mode: whatever ends the call while it
  // is open (a sysop key, the time limit, inactivity) ends it on the line
  // as it was when the box opened. Alt-R marks that state local itself.
  if (kit.sysop.securityBoxOpen) kit.console.localMode = kit.sysop.boxLocalMode;

  if (!kit.console.localMode && !waitOutputDrained(kit)) {
    // The line did not drain in time: drop what is queued and hang up.
    purgeOutput(kit);
  }
  kit.screen.setForeground(kit.ra.raConfig.windowForeground());
  kit.screen.setBackground(kit.ra.raConfig.windowBackground());
  drawTerminatingBox(kit);
  // Let the sysop see the box while the line is dropped.
  if (kit.hooks.beforeSleep) kit.hooks.beforeSleep();
  if (!kit.console.localMode) hangUp(kit);
  kit.screen.setForeground(7);
  kit.screen.setBackground(0);
  kit.screen.clearWindow();
  if (kit.hooks.writeExitInfo) kit.hooks.writeExitInfo();
  endProgram(kit.exit.kitExitCode);
}

}  // namespace kivo
