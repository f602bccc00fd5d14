#include "doorkit/kit.h"

#include "doorkit/time_limits.h"
#include "platform/environment.h"

namespace kivo {

DoorKit::DoorKit(Clock& clock_, Line& line, Keyboard& keyboard_, Speaker& speaker_,
                 EventWait& events_)
    : hostClock(clock_),
      defaultLine(line),
      keyboard(keyboard_),
      speaker(speaker_),
      events(events_),
      term(screen, speaker_, clock_),
      clock(clock_) {
  clock.initClock();
  initDoorKit(*this);
}

void initDoorKit(DoorKit& kit) {
  kit.fossil = FossilState{};
  kit.console = ConsoleState{};
  kit.time = TimeState{};
  kit.ra = RaState{};
  // Both records copy their values from the console state, so that must be reset first.
  kit.ra.exitInfo.setScreenLength(kit.console.pageLength);
  kit.ra.raConfig.setMorePrompt(kit.console.morePromptText.view());
  kit.sysop = SysopState{};
  kit.display = DisplayState{};
  kit.exit = ExitState{};
  kit.clock.setMinuteCallback([&kit] { minuteTick(kit); });
}

std::optional<std::string> kitEnvironment(const DoorKit& kit, std::string_view name) {
  // A set hook has the last word: its nullopt does not fall back to the process environment.
  if (kit.hooks.environment) return kit.hooks.environment(name);
  return processEnvironment(name);
}

std::optional<std::string> kitEnvironmentUpperCase(const DoorKit& kit, std::string_view upperName) {
  if (kit.hooks.environment) return kit.hooks.environment(upperName);
  return processEnvironmentUpperCase(upperName);
}

}  // namespace kivo
