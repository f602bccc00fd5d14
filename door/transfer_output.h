// Output and prompts of the bookkeeping after a transfer.
//
// From the moment the transfer program ends until the download counters are
// updated, the end of the call (carrier loss, time up, inactivity, the
// sysop's hang-up) is deferred (ExitState::deferCallEnd): it is noted, and
// the call ends only when the bookkeeping is done. These helpers are the
// bookkeeping's way to the caller: once the end is noted they send nothing
// more, and a prompt that cannot be asked answers empty. Outside the
// deferred stretch they are plain writeBoth / writeBothLine / inputLine.
#pragma once

#include <string_view>

#include "doorkit/kit.h"
#include "platform/pstring.h"

namespace kivo {

// True once the end of the call is noted.
inline bool callEndPending(const DoorKit& kit) { return kit.exit.callEndPending; }

void sayBoth(DoorKit& kit, std::string_view text);
void sayBothLine(DoorKit& kit, std::string_view text);
// inputLine, or the empty text once the end of the call is noted (also when
// it is noted while the prompt waits).
PString askLine(DoorKit& kit, const PString& allowed, int minLength, int maxLength);

}  // namespace kivo
