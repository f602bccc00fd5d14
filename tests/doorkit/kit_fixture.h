// A fresh door kit over fakes: a fake clock (Friday 20 December 1991,
// 10:00:00), a fake line with its carrier up, a fake keyboard, a recording
// speaker and an event wait that lets the fake time pass.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "doorkit/fossil.h"
#include "doorkit/kit.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_event_wait.h"
#include "fakes/fake_keyboard.h"
#include "fakes/fake_line.h"
#include "fakes/fake_speaker.h"
#include "platform/program_end.h"

namespace kivo {

class KitTest : public ::testing::Test {
 protected:
  FakeClock clock;
  FakeLine line{&clock};
  FakeKeyboard keys{&clock};
  FakeSpeaker speaker{&clock};
  FakeEventWait events{clock};
  DoorKit kit{clock, line, keys, speaker, events};
  int recordWrites = 0;

  KitTest() {
    kit.hooks.writeExitInfo = [this] { ++recordWrites; };
  }

  // Opens the line as the start-up does and forgets the calls it made.
  void openLine(std::uint32_t speed = 38400) {
    startLine(kit, speed);
    line.calls.clear();
  }

  // Seconds of fake time since the test began.
  double elapsedSeconds() const { return static_cast<double>(clock.elapsedMs()) / 1000.0; }
};

// Runs f; the exit code when it ended the program, nullopt when it returned.
template <class F>
std::optional<int> endCodeOf(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const ProgramEnd& end) {
    return end.code;
  }
  return std::nullopt;
}

// The bytes of a text as a readable string for failure messages.
inline std::string bytes(std::string_view s) { return std::string(s); }

}  // namespace kivo
