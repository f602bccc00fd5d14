// Arbitrary file bytes through the text file display, with the caller's keys
// and the terminal type taken from the input too.
//
// Input: byte 0 flags (bit 0 AVATAR, bit 1 ANSI, bit 2 a caller's line
// rather than a local call, bit 3 stop keys "AQ"), byte 1 the page length
// (0-31), byte 2 the number of caller keys (0-15) taken from the end of the
// input; the rest is the file. Keys arrive one a second, so they answer More
// prompts, ^A waits and pauses as well as stopping the display. Every way of
// ending must be taken without a crash or a hang: the display returns, or a
// ^KX, the inactivity time-out or the carrier dropped after half an hour
// ends the call (ProgramEnd). The local cursor must stay in its window.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "doorkit/fossil.h"
#include "doorkit/kit.h"
#include "doorkit/sysop_keys.h"
#include "doorkit/text_display.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_drives.h"
#include "fakes/fake_event_wait.h"
#include "fakes/fake_keyboard.h"
#include "fakes/fake_line.h"
#include "fakes/fake_speaker.h"
#include "platform/program_end.h"

namespace {

kivo::FakeDrives& drives() {
  static kivo::FakeDrives d;
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t flags = data[0];
  const std::uint16_t pageLength = data[1] & 31;
  std::size_t keyCount = data[2] & 15;
  if (keyCount > size - 3) keyCount = size - 3;
  const std::string keys(reinterpret_cast<const char*>(data + size - keyCount), keyCount);
  const std::string text(reinterpret_cast<const char*>(data + 3), size - 3 - keyCount);

  std::ofstream(drives().host("MENU.ASC"), std::ios::binary | std::ios::trunc) << text;

  kivo::FakeClock clock;
  kivo::FakeLine line(&clock);
  kivo::FakeKeyboard keyboard(&clock);
  kivo::FakeSpeaker speaker(&clock);
  kivo::FakeEventWait events(clock);
  kivo::DoorKit kit(clock, line, keyboard, speaker, events);
  kit.hooks.environment = [](std::string_view) { return std::optional<std::string>(); };
  kivo::installSysopKeys(kit);
  kit.ra.raConfig.setInactivitySeconds(60);
  kit.console.avatarEnabled = flags & 1;
  kit.console.ansiEnabled = flags & 2;
  kit.console.pageLength = pageLength;
  line.dropCarrierAtMs = 30 * 60 * 1000;
  if (flags & 4) kivo::startLine(kit, 38400);
  for (std::size_t i = 0; i < keys.size(); ++i)
    line.typeAt(1 + 1000 * static_cast<std::int64_t>(i), std::string(1, keys[i]));

  try {
    kivo::showTextFile(kit, "MENU.A*", (flags & 8) ? "AQ" : "");
  } catch (const kivo::ProgramEnd&) {
  }

  const kivo::Screen& s = kit.screen;
  if (s.cursorColumn() < s.windowLeft() || s.cursorColumn() > s.windowRight() ||
      s.cursorRow() < s.windowTop() || s.cursorRow() > s.windowBottom())
    std::abort();
  if (kit.display.menuChoice.length() > 1) std::abort();
  return 0;
}
