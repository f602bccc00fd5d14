// console_bench: how fast writeBoth puts ANSI art on a telnet line.
//
// 1 MB of ANSI-art-like bytes (colour sequences, CP437 blocks and shades,
// line ends) goes through writeBoth to a telnet-fd line on one end of a
// socketpair whose other end a thread reads to the last byte. The same bytes
// then go to another socketpair with plain write() loops: one write() per
// byte (what sending byte by byte costs the kernel) and 4 KB chunks (the
// fastest a program can hand bytes to a socket). Prints MB/s for each and
// the ratio of writeBoth to each plain loop.
//
// The same text then goes to a UTF-8 caller (the line turns every CP437
// byte from 0x80 into its two or three UTF-8 bytes): the rate counts the
// door's own bytes, so the ratio to the CP437 caller is what the
// translation costs the door. Each of the two runs is taken three times,
// in turns, and the best of each counts.
//
// Usage: console_bench [megabytes [door|charset]]
//   door: only the writeBoth run; charset: only the CP437 and UTF-8 runs
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "doorkit/console.h"
#include "doorkit/fossil.h"
#include "doorkit/kit.h"
#include "platform/clock.h"
#include "platform/cp437_utf8.h"
#include "platform/event_wait.h"
#include "platform/keyboard_tty.h"
#include "platform/line_backends.h"
#include "platform/program_end.h"
#include "platform/speaker_backends.h"

namespace {

using kivo::bench::ansiArt;
using kivo::bench::Reader;
using kivo::bench::Steady;

double mbPerSecond(std::size_t bytes, Steady::duration d) {
  double s = std::chrono::duration<double>(d).count();
  return static_cast<double>(bytes) / (1024.0 * 1024.0) / s;
}

double plainWrite(const std::string& data, std::size_t chunk) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::exit(2);
  Reader reader(sv[1], data.size());
  Steady::time_point start = Steady::now();
  for (std::size_t off = 0; off < data.size();) {
    std::size_t n = std::min(chunk, data.size() - off);
    ssize_t w = ::write(sv[0], data.data() + off, n);
    if (w <= 0) std::exit(3);
    off += static_cast<std::size_t>(w);
  }
  ::close(sv[0]);
  reader.join();
  ::close(sv[1]);
  return mbPerSecond(data.size(), reader.reachedAt - start);
}

// lineOnly: the bytes go to the line's sendBytes alone, without the local
// screen, which shows what the translation costs the line itself.
double doorWrite(const std::string& data, kivo::CallerCharset charset, bool lineOnly = false) {
  using namespace kivo;
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::exit(2);
  std::unique_ptr<Line> line = makeLineFromSetting("telnet-fd:" + std::to_string(sv[0]));
  NoKeyboard keyboard;
  std::unique_ptr<Speaker> speaker = makeSpeaker("none");
  DoorKit kit(systemClock(), *line, keyboard, *speaker, systemEventWait());
  kit.console.callerCharset = charset;  // what the door chose at the start of the call
  startLine(kit, 38400);
  // The payload arrives with its IAC bytes doubled and after the telnet
  // negotiation: wait for at least the payload itself, in the form the
  // caller gets it.
  std::size_t payload = data.size();
  if (charset == CallerCharset::Utf8) {
    std::vector<std::uint8_t> utf8(data.size() * kMaxUtf8PerCp437);
    payload =
        cp437ToUtf8(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), utf8.data());
  }
  Reader reader(sv[1], payload);
  Steady::time_point start = Steady::now();
  try {
    for (std::size_t off = 0; off < data.size(); off += 4096) {
      std::string_view piece = std::string_view(data).substr(off, 4096);
      if (lineOnly) {
        line->sendBytes(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
      } else {
        writeBoth(kit, piece);
      }
    }
    waitOutputDrained(kit);
  } catch (const ProgramEnd& end) {
    std::fprintf(stderr, "the line was lost (exit %d)\n", end.code);
    std::exit(4);
  }
  setDtr(kit, false);  // closes the socket: the reader sees its end
  reader.join();
  ::close(sv[1]);
  return mbPerSecond(data.size(), reader.reachedAt - start);
}

}  // namespace

int main(int argc, char** argv) {
  double megabytes = argc > 1 ? std::atof(argv[1]) : 1.0;
  if (megabytes <= 0) megabytes = 1.0;
  std::string data = ansiArt(static_cast<std::size_t>(megabytes * 1024 * 1024));

  const std::string mode = argc > 2 ? argv[2] : "";
  if (mode == "charset") {
    std::printf("%.1f MB of ANSI art to a socketpair, telnet-fd line\n", megabytes);
    for (bool lineOnly : {false, true}) {
      double cp437 = 0, utf8 = 0;
      for (int round = 0; round < 3; ++round) {
        cp437 = std::max(cp437, doorWrite(data, kivo::CallerCharset::Cp437, lineOnly));
        utf8 = std::max(utf8, doorWrite(data, kivo::CallerCharset::Utf8, lineOnly));
      }
      const char* what = lineOnly ? "sendBytes alone" : "writeBoth      ";
      std::printf("  %s, CP437 caller:  %8.1f MB/s\n", what, cp437);
      std::printf("  %s, UTF-8 caller:  %8.1f MB/s   ratio %.2f\n", what, utf8, utf8 / cp437);
    }
    return 0;
  }
  double door = doorWrite(data, kivo::CallerCharset::Cp437);
  if (mode == "door") {
    std::printf("  writeBoth, telnet-fd line:   %8.1f MB/s\n", door);
    return 0;
  }
  double perByte = plainWrite(data, 1);
  double chunked = plainWrite(data, 4096);

  std::printf("%.1f MB of ANSI art to a socketpair\n", megabytes);
  std::printf("  writeBoth, telnet-fd line:   %8.1f MB/s\n", door);
  std::printf("  plain write(), 1 byte each:  %8.1f MB/s   ratio %.2f\n", perByte, door / perByte);
  std::printf("  plain write(), 4 KB chunks:  %8.1f MB/s   ratio %.2f\n", chunked, door / chunked);
  return 0;
}
