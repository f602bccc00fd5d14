#include "doorkit/time_limits.h"

#include <algorithm>
#include <string>

#include "doorkit/console.h"
#include "doorkit/fossil.h"
#include "doorkit/terminate.h"

namespace kivo {
namespace {

// A line end on both sides unless the local cursor is in column 1.
void startOnFreshLine(DoorKit& kit) {
  writeLocal(kit, "\x1b[s");
  if (kit.term.savedColumn > 1) writeBothLine(kit, "");
}

}  // namespace

void minuteTick(DoorKit& kit) {
  if (kit.time.timeUp || kit.exit.terminating) {
    // The call is ending already: the minute is charged (it goes into the
    // caller's record), nothing more is said.
    if (!kit.time.timeFrozen) {
      kit.time.minutesLeft -= 1;
      kit.time.minutesSpent += 1;
    }
    return;
  }
  if (kit.time.timeFrozen) {
    // Minutes that pass while time is frozen are dropped, not charged later.
    kit.clock.endCatchUp();
  } else {
    kit.time.minutesLeft -= 1;
    kit.time.minutesSpent += 1;
  }
  if (kit.hooks.callerChanged) kit.hooks.callerChanged();
  if (kit.time.minutesLeft == 1) {
    timeWarning(kit, 1);
  } else if (kit.time.minutesLeft == 2) {
    timeWarning(kit, 2);
  }
  tellLineTimeLeft(kit);
  if (kit.time.minutesLeft < 1) timeLimitEnd(kit);
}

void tellLineTimeLeft(DoorKit& kit) {
  if (kit.console.localMode) return;
  if (kit.time.timeFrozen) {
    currentLine(kit).setCallerTimeLeft(-1);
    return;
  }
  // The call ends at the minute boundary where minutesLeft drops below 1:
  // minutesLeft boundaries from now, or the next one for a caller who has
  // none left.
  const std::int64_t wall = kit.hostClock.wallSeconds();
  const std::int64_t minute = wall >= 0 ? wall / 60 : (wall - 59) / 60;
  const std::int64_t end = (minute + std::max<std::int32_t>(kit.time.minutesLeft, 1)) * 60;
  currentLine(kit).setCallerTimeLeft((end - wall) * 1000);
}

void timeWarning(DoorKit& kit, int n) {
  startOnFreshLine(kit);
  saveColour(kit);
  // Our own copy: the line end below ticks the clock, and a further minute's
  // warning inside it would overwrite the saved colours.
  std::uint8_t foreground = kit.console.savedForeground;
  std::uint8_t background = kit.console.savedBackground;
  writeBoth(kit, colourCode(kit, 12, 0));
  PString text = "  WARNING -- Only ";
  text += std::string_view(std::to_string(n));
  text += std::string_view(" minute(s) remaining for this call!");
  writeBothLine(kit, text);
  writeBoth(kit, colourCode(kit, foreground, background));
}

void timeLimitEnd(DoorKit& kit) {
  // Once: the message's own line ends tick the clock, and a clock with
  // minutes to catch up (after a long tune, or a stopped process) would
  // otherwise come back here for each of them, nested.
  kit.time.timeUp = true;
  startOnFreshLine(kit);
  writeBoth(kit, colourCode(kit, 12, 0));
  writeBothLine(kit, "  Sorry, daily time limit exeeded, call back tomorrow!");
  terminateCall(kit, CallEnd::TimeUp);
}

}  // namespace kivo
