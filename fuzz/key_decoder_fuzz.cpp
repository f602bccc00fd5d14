// Terminal bytes with their arrival times into the key decoder.
//
// Input: byte 0 the options (bit 0 UTF-8), byte 1 the escape delay in
// milliseconds, bytes 2-9 a mask of 64 bits, then the key bytes. Key byte i
// arrives a moment after the one before it, or, when bit i % 64 of the mask
// is set, after a tick just past the escape delay (so sequences are cut off
// at the places the mask picks). The key bytes stay contiguous, so the
// dictionary's sequences work. Keys are taken every few bytes and at the end.
//
// What must hold: an extended key is never split (a 0 taken always has its
// scan code behind it), the queue stays bounded, the deadline is set exactly
// while bytes are held and always lies ahead after a tick, and nothing is
// held once the input has ended.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/key_decoder.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void takeAll(kivo::KeyDecoder& decoder) {
  while (decoder.hasKey()) {
    std::uint8_t b = decoder.take();
    if (b == 0) check(decoder.hasKey());
    if (b == 0) decoder.take();
  }
}

void checkDeadline(const kivo::KeyDecoder& decoder) {
  check(decoder.pending() == (decoder.deadline() >= 0));
  check(decoder.queued() <= kivo::KeyDecoder::kMaxQueued);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  kivo::KeyDecoder::Options options;
  options.utf8 = (data[0] & 1) != 0;
  options.escapeDelayMs = data[1];
  kivo::KeyDecoder decoder(options);

  std::uint64_t mask = 0;
  for (std::size_t i = 2; i < 10 && i < size; ++i) mask = mask << 8 | data[i];
  std::int64_t now = 1000;
  for (std::size_t i = 10; i < size; ++i) {
    const std::size_t n = i - 10;
    if (mask >> (n % 64) & 1) {
      now += options.escapeDelayMs + 1;
      decoder.tick(now);
      checkDeadline(decoder);
      if (decoder.pending()) check(decoder.deadline() > now);
    } else {
      now += static_cast<std::int64_t>(n % 3);
    }
    decoder.feed(data[i], now);
    checkDeadline(decoder);
    if (n % 8 == 7) takeAll(decoder);
  }
  decoder.finish();
  checkDeadline(decoder);
  check(!decoder.pending());
  takeAll(decoder);
  check(!decoder.hasKey());
  return 0;
}
