// Arbitrary bytes from the caller's side into the telnet line backend, over a
// socket pair: negotiation, sub-negotiations, IAC split across reads, CR
// folding, and the door's output meanwhile.
//
// Input layout: the first byte chooses the read sizes (so sequences get
// split at many places) and, by its top bit, a UTF-8 caller (whose
// character set is switched off and on again now and then); the rest is
// what the caller sends. The door side
// reads everything, echoes what it read (IACs included), purges now and then,
// and the peer drains the door's output so nothing blocks. What the door
// reads also goes through the console's CallerInput, one read a few
// milliseconds after the last: its keys are always bytes that were read, in
// their order, and until the first ESC exactly those bytes.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "doorkit/caller_input.h"
#include "platform/line_backends.h"

namespace {

// The decoder's keys against the bytes read.
struct KeyCheck {
  kivo::CallerInput input;
  std::string read;      // every byte read
  std::size_t next = 0;  // where the next key must be found in `read`
  bool sawEsc = false;

  void feed(std::uint8_t b, std::int64_t nowMs) {
    read += static_cast<char>(b);
    if (b == 0x1b) sawEsc = true;
    input.feed(b, nowMs);
    take();
  }
  void take() {
    while (input.hasKey()) {
      const char k = static_cast<char>(input.take().byte);
      if (!sawEsc) {
        if (next >= read.size() || read[next] != k) std::abort();
        ++next;
        continue;
      }
      std::size_t at = read.find(k, next);
      if (at == std::string::npos) std::abort();
      next = at + 1;
    }
  }
};

void drain(int fd) {
  char buf[4096];
  while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  const int lineFd = fds[0], peer = fds[1];
  std::size_t step = 1 + data[0] % 17;
  const bool utf8 = (data[0] & 0x80) != 0;
  ++data;
  --size;

  kivo::LineOptions options;
  options.drainLimitMs = 50;
  options.inputBuffer = 64;  // small, so that overruns are exercised
  options.outputBuffer = 512;
  bool closed = false;
  {
    std::unique_ptr<kivo::Line> line =
        kivo::makeLineFromSetting("telnet-fd:" + std::to_string(lineFd), options);
    if (line->init() == 0) std::abort();
    if (utf8) line->setCallerCharset(kivo::CallerCharset::Utf8);
    std::size_t rounds = 0;
    KeyCheck keys;
    std::int64_t nowMs = 0;
    for (std::size_t off = 0; off < size; off += step) {
      nowMs += data[off] % 64;
      std::size_t n = std::min(step, size - off);
      if (send(peer, data + off, n, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) break;
      line->waitForData(0);
      while (line->status() & kivo::lineStatusBits::kDataReady) {
        std::uint8_t b = line->receiveByte();
        keys.feed(b, nowMs);
        line->sendByte(b);
      }
      keys.input.tick(nowMs);
      keys.take();
      if (++rounds % 7 == 0) line->purgeOutput();
      if (utf8 && rounds % 11 == 0) {
        line->setCallerCharset(kivo::CallerCharset::Cp437);
        line->sendByte(0xC9);
        line->setCallerCharset(kivo::CallerCharset::Utf8);
      }
      line->flush();
      drain(peer);
      if (data[off] == 0xF4 && off % 5 == 0) {  // now and then the door hangs up
        line->setDtr(false);
        closed = true;
        break;
      }
    }
    line->release();
    drain(peer);
    line->reacquire();
    line->deinit();
  }
  if (!closed) close(lineFd);
  close(peer);
  return 0;
}
