/*
 * Passes text and prompts to the console calls, but absorbs CallEndDeferred so that a lost caller
 * cannot unwind the booking in progress.
 */
#include "door/transfer_output.h"

#include "doorkit/console.h"
#include "doorkit/terminate.h"

namespace kivo {

void sayBoth(DoorKit& kit, std::string_view text) {
  if (callEndPending(kit)) return;
  try {
    writeBoth(kit, text);
  } catch (const CallEndDeferred&) {
    // Noted in callEndPending; the rest of the text goes nowhere.
  }
}

void sayBothLine(DoorKit& kit, std::string_view text) {
  if (callEndPending(kit)) return;
  try {
    writeBothLine(kit, text);
  } catch (const CallEndDeferred&) {
  }
}

PString askLine(DoorKit& kit, const PString& allowed, int minLength, int maxLength) {
  if (callEndPending(kit)) return PString();
  try {
    return inputLine(kit, allowed, minLength, maxLength);
  } catch (const CallEndDeferred&) {
    // Empty does not say why; askDescription therefore tests callEndPending before it judges the
    // length.
    return PString();
  }
}

}  // namespace kivo
