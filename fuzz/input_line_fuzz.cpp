// Arbitrary bytes from the caller's side into inputLine and editLine.
//
// The first byte picks the allowed set (empty, file-name characters, or a
// 255-byte set), the limits and whether editLine starts from a text; the
// rest arrives on a fake line. When the bytes run out nobody types, and the
// inactivity time-out (1 second: warn at once, drop 15 seconds later) ends
// the call through terminateCall. Checked: every line returned is within its
// limits (editLine: or the initial text's length) and inputLine's holds only
// allowed bytes, and the echo sent never outgrows
// what the caller typed plus the fixed texts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "doorkit/console.h"
#include "doorkit/fossil.h"
#include "doorkit/kit.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_event_wait.h"
#include "fakes/fake_keyboard.h"
#include "fakes/fake_line.h"
#include "fakes/fake_speaker.h"
#include "platform/program_end.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivo;
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  FakeClock clock;
  FakeLine line(&clock);
  FakeKeyboard keys(&clock);
  FakeSpeaker speaker(&clock);
  FakeEventWait events(clock);
  DoorKit kit(clock, line, keys, speaker, events);
  kit.ra.raConfig.setInactivitySeconds(1);
  kit.console.avatarEnabled = flags & 0x40;
  startLine(kit, 2400);
  line.type(input);

  std::string allowed;
  switch (flags & 3) {
    case 0:
      break;
    case 1:
      allowed = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.*?:\\ ";
      break;
    default:
      for (int i = 1; allowed.size() < 255; ++i) allowed += static_cast<char>(i == 13 ? 14 : i);
      break;
  }
  const int maxLength = (flags >> 2) & 1 ? 255 : 1 + ((flags >> 3) & 7) * 10;
  const int minLength = (flags >> 5) & 1;

  try {
    for (;;) {
      PString got = (flags & 0x80) ? editLine(kit, "100", maxLength)
                                   : inputLine(kit, allowed, minLength, maxLength);
      // editLine keeps an initial text longer than its limit; it only adds
      // nothing then.
      const int limit = (flags & 0x80) ? std::max(3, maxLength) : maxLength;
      if (static_cast<int>(got.length()) > limit) std::abort();
      if ((flags & 0x80) == 0) {
        if (static_cast<int>(got.length()) < minLength) std::abort();
        for (std::size_t i = 0; i < got.length(); ++i) {
          if (!allowed.empty() && allowed.find(static_cast<char>(got[i])) == std::string::npos)
            std::abort();
        }
      }
    }
  } catch (const ProgramEnd&) {
    // The call ended when the bytes ran out.
  }
  // A typed byte echoes at most six bytes (a CR of editLine: the initial text
  // again and LF CR); the warnings and the
  // terminating texts add a few hundred.
  if (line.sent.size() > 6 * input.size() + 2048) std::abort();
  return 0;
}
