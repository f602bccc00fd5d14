// Arbitrary bytes to the local ANSI/AVATAR interpreter, music included.
//
// The first byte picks the flags (monochrome, quiet bell) and whether the
// rest goes in one call or in chunks; the rest is the stream. Every byte
// must be taken without a crash, and the fake clock must not have been held
// longer than the stream can ask for: a bell is 120 ms, a note or pause at
// most 30 s.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "fakes/fake_clock.h"
#include "fakes/fake_speaker.h"
#include "platform/screen.h"
#include "term/interpreter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  std::span<const std::uint8_t> bytes(data + 1, size - 1);

  kivo::Screen screen;
  kivo::FakeClock clock;
  kivo::FakeSpeaker speaker(&clock);
  kivo::Interpreter term(screen, speaker, clock);
  term.localMonochrome = flags & 1;
  term.bellQuiet = flags & 2;
  if (flags & 4) screen.setWindow(1 + (flags >> 4), 3, 60, 20);

  if (flags & 8) {
    for (std::uint8_t b : bytes) term.putLocal(b);
  } else {
    // Chunks of 1 to 16 bytes, sized by the bytes themselves.
    std::size_t i = 0;
    while (i < bytes.size()) {
      std::size_t n = std::min<std::size_t>(bytes.size() - i, 1 + (bytes[i] & 15));
      term.putLocal(bytes.subspan(i, n));
      i += n;
    }
  }

  // Cursor inside the window, window inside the screen.
  if (screen.cursorColumn() < screen.windowLeft() || screen.cursorColumn() > screen.windowRight() ||
      screen.cursorRow() < screen.windowTop() || screen.cursorRow() > screen.windowBottom() ||
      screen.windowLeft() < 1 || screen.windowRight() > kivo::Screen::kColumns ||
      screen.windowTop() < 1 || screen.windowBottom() > kivo::Screen::kRows)
    std::abort();
  // Time held: each input byte can end at most one music string (up to 255
  // notes) or release a repeat of at most 255 bells, replays included.
  const std::int64_t perByte = 255 * kivo::kMaxNoteMs * 5;
  if (clock.elapsedMs() > static_cast<std::int64_t>(size) * perByte) std::abort();
  return 0;
}
