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

void logCallEnd(DoorKit& kit, const std::string& event) {
  if (kit.hooks.logCallEnd) kit.hooks.logCallEnd(event);
}

}  // namespace

std::string_view callEndWord(const ExitState& exit, int exitCode) {
  if (exitCode != 0 || exit.errorStop) return "error";
  if (!exit.callEnd) return "return";
  switch (*exit.callEnd) {
    case CallEnd::SysopReturn:
      return "return";
    case CallEnd::LockOut:
      return "lockout";
    case CallEnd::CarrierLost:
    case CallEnd::DrainGaveUp:
    case CallEnd::Signal:
      return "carrier";
    case CallEnd::TimeUp:
    case CallEnd::Inactivity:
    case CallEnd::SysopHangUp:
    case CallEnd::TextFileCode:
    case CallEnd::AutoLogoff:
      return "hangup";
  }
  return "carrier";
}

std::string callEndText(CallEnd why, int signal) {
  switch (why) {
    case CallEnd::CarrierLost:
      return "Carrier lost, call ended";
    case CallEnd::TimeUp:
      return "Time limit reached, caller disconnected";
    case CallEnd::Inactivity:
      return "Inactivity timeout, caller disconnected";
    case CallEnd::SysopHangUp:
      return "Sysop hung up the caller (Alt-H)";
    case CallEnd::SysopReturn:
      return "Sysop returned the caller to the BBS (Alt-R)";
    case CallEnd::LockOut:
      return "Sysop locked the caller out (Alt-L)";
    case CallEnd::TextFileCode:
      return "A text file's ^KX code ended the call";
    case CallEnd::DrainGaveUp:
      return "The line took no output for too long, call ended";
    case CallEnd::Signal: {
      std::string text = "Ended by signal ";
      switch (signal) {
        case 1:
          return text + "SIGHUP";
        case 2:
          return text + "SIGINT";
        case 15:
          return text + "SIGTERM";
        default:
          return text + std::to_string(signal);
      }
    }
    case CallEnd::AutoLogoff:
      return "Automatic logoff";
  }
  return "Call ended";
}

void terminateCall(DoorKit& kit, CallEnd why) {
  if (!kit.exit.callEnd) kit.exit.callEnd = why;
  terminateCall(kit);
}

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

bool callEndRequested(DoorKit& kit) { return kit.hooks.endSignal && kit.hooks.endSignal() != 0; }

void terminateCall(DoorKit& kit) {
  if (kit.exit.terminating) endProgram(kit.exit.kitExitCode);
  // A signal makes the line look lost too; the log says it was the signal.
  if (!kit.exit.callEnd && callEndRequested(kit)) {
    kit.exit.callEnd = CallEnd::Signal;
    kit.exit.endSignal = kit.hooks.endSignal();
  }
  if (kit.exit.deferCallEnd) {
    kit.exit.callEndPending = true;
    throw CallEndDeferred{};
  }
  kit.exit.terminating = true;
  // The security box edits in local mode: whatever ends the call while it
  // is open (a sysop key, the time limit, inactivity) ends it on the line
  // as it was when the box opened. Alt-R marks that state local itself.
  if (kit.sysop.securityBoxOpen) kit.console.localMode = kit.sysop.boxLocalMode;

  const CallEnd why = kit.exit.callEnd.value_or(CallEnd::CarrierLost);
  kit.exit.callEnd = why;  // the parent's view of the end (callEndWord) too
  bool drained = kit.console.localMode || waitOutputDrained(kit);
  // One line for the log; the count-down has logged its own already.
  std::string event;
  if (why != CallEnd::AutoLogoff) event = callEndText(why, kit.exit.endSignal);
  if (!drained) {
    // The line did not drain in time: drop what is queued and hang up.
    if (event.empty()) {
      event = callEndText(CallEnd::DrainGaveUp);
    } else if (why != CallEnd::DrainGaveUp) {
      event += "; output not drained, dropped";
    }
    purgeOutput(kit);
  }
  if (!event.empty()) logCallEnd(kit, event);
  kit.screen.setForeground(kit.ra.raConfig.windowForeground());
  kit.screen.setBackground(kit.ra.raConfig.windowBackground());
  drawTerminatingBox(kit);
  // Let the sysop see the box while the line is dropped.
  if (kit.hooks.beforeSleep) kit.hooks.beforeSleep();
  if (!kit.console.localMode) hangUp(kit);
  kit.screen.setForeground(7);
  kit.screen.setBackground(0);
  kit.screen.clearWindow();
  // Minutes that passed (a long drain, say) are charged before the record
  // goes back; with terminating set they neither warn nor end anything.
  kit.clock.clockTick();
  if (kit.hooks.writeExitInfo) kit.hooks.writeExitInfo();
  endProgram(kit.exit.kitExitCode);
}

}  // namespace kivo
