// The end of a call: carrier loss, time up, inactivity and the sysop's
// hang-up all end through terminateCall.
//
// terminateCall drains the line (bounded, see FossilState::drainLimitMs),
// notes in the door's log why the call ended (KitHooks::logCallEnd: the
// reason of ExitState::callEnd, a lost carrier when nobody gave one, and a
// line of its own when the drain gave up), shows the "Terminating call" box locally, hangs up,
// clears the local window, has the caller's record written back (KitHooks::writeExitInfo) and ends
// the program with kitExitCode. Called again while it runs (a lost carrier inside the record
// writer), it ends the program at once.
#pragma once

#include <string>

#include "doorkit/kit.h"

namespace kivo {

// Thrown by terminateCall instead of ending the call while
// ExitState::deferCallEnd is set; ExitState::callEndPending is set first.
// Whoever set deferCallEnd catches it, finishes its work without the
// caller, and then calls terminateCall with deferCallEnd cleared.
struct CallEndDeferred {};

[[noreturn]] void terminateCall(DoorKit& kit);
// The same with the reason, unless an earlier one is already noted.
[[noreturn]] void terminateCall(DoorKit& kit, CallEnd why);
// The log text of a reason ("Inactivity timeout, caller disconnected").
std::string callEndText(CallEnd why, int signal = 0);
// How the program ended, in one word for whoever started the door
// (KIVO_CALL_END): "return" (back to the BBS, Alt-R included), "hangup"
// (the door dropped the caller: Alt-H, time up, inactivity, the logoff
// count-down, a text file's ^KX), "lockout" (Alt-L), "carrier" (the caller
// or the line went, or a signal ended the call) or "error" (an error stop,
// or an exit code other than 0).
std::string_view callEndWord(const ExitState& exit, int exitCode);
// True once KitHooks::endSignal names a signal that asked for the end of
// the call; terminateCall then notes it as the reason.
bool callEndRequested(DoorKit& kit);
// DTR on, off, on, off with 250 ms between; DTR is left low.
void hangUp(DoorKit& kit);

}  // namespace kivo
