// The caller's bytes into the telnet codec, in both roles.
//
// Input: byte 0 picks the role (bit 0) and the read sizes (bits 1-7); the
// rest is what the caller sends. The stream is decoded once whole and once
// in reads of the chosen sizes.
//
// What must hold: the reads change nothing (data and answers are the same
// as for the whole), the data is never longer than the input, and every
// answer is an option reply (IAC WILL/WONT/DO/DONT option).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/telnet_codec.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const kivo::TelnetRole role =
      (data[0] & 1) != 0 ? kivo::TelnetRole::Transfer : kivo::TelnetRole::DoorLine;
  const std::size_t step = 1 + (data[0] >> 1);
  const std::uint8_t* wire = data + 1;
  const std::size_t n = size - 1;

  std::vector<std::uint8_t> wholeData, wholeAnswers;
  {
    kivo::TelnetCodec codec(role);
    codec.decode(wire, n, wholeData, wholeAnswers);
  }
  std::vector<std::uint8_t> parts, partAnswers;
  kivo::TelnetCodec codec(role);
  // Read sizes that vary: step, then step + 1, ... wrapping at 2 x step.
  std::size_t read = step;
  for (std::size_t off = 0; off < n; off += read, read = read >= 2 * step ? step : read + 1)
    codec.decode(wire + off, std::min(read, n - off), parts, partAnswers);

  check(parts == wholeData);
  check(partAnswers == wholeAnswers);
  check(wholeData.size() <= n);
  check(wholeAnswers.size() % 3 == 0);
  for (std::size_t i = 0; i < wholeAnswers.size(); i += 3) {
    check(wholeAnswers[i] == 255);
    check(wholeAnswers[i + 1] >= 251 && wholeAnswers[i + 1] <= 254);
  }
  return 0;
}
