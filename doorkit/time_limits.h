// Time limit and inactivity.
//
// minuteTick is the clock's per-minute callback: it charges a minute unless
// time is frozen, warns at two and at one minute left, and ends the call
// when the time is up, once: while the time-up message is shown or the call
// is ending, further minutes are only charged. The inactivity rules run inside getKey (console.cpp)
// with the time-out T of RaConfig: T = 0 means no time-out; T of 1 to 14
// seconds warns at once; otherwise the warning comes after T - 15 seconds
// without a key, and the call is dropped 15 seconds after the warning.
#pragma once

#include "doorkit/kit.h"

namespace kivo {

void minuteTick(DoorKit& kit);
// "  WARNING -- Only n minute(s) remaining for this call!" in light red.
void timeWarning(DoorKit& kit, int n);
// The time-up message, then terminateCall.
[[noreturn]] void timeLimitEnd(DoorKit& kit);
// Tells the line when the caller's time ends (none while time is frozen), so
// that output the caller stopped reading is not waited for past it.
void tellLineTimeLeft(DoorKit& kit);

}  // namespace kivo
