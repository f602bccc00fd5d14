// Line throughput: 1 MB of ANSI-art-like bytes through sendByte of a
// telnet-fd line on a socket pair whose other end a thread reads fully (and
// through sendBytes, 80 bytes a call, as a console writes strings), against
// plain write() loops of the same bytes to the same kind of socket pair (in
// 4 KB chunks, and one byte per call), in one run.
//
//   line_bench [MEGABYTES] [ROUNDS]
//
// Prints MB/s of each and the ratios; the best of ROUNDS rounds counts.
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/line_backends.h"

namespace {

// Colour changes, cursor moves, CP437 blocks and shades and line ends, in
// proportions like those of a drawn screen.
std::vector<std::uint8_t> ansiArt(std::size_t size) {
  std::vector<std::uint8_t> out;
  out.reserve(size + 64);
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  const std::uint8_t kGlyphs[] = {0xDB, 0xDC, 0xDF, 0xB0, 0xB1, 0xB2, 0xC4, 0xCD, 0xBA, ' ', ' '};
  int column = 0;
  while (out.size() < size) {
    unsigned r = next() % 100;
    if (r < 12) {
      std::string sgr = "\x1B[" + std::to_string(next() % 2) + ";" +
                        std::to_string(30 + next() % 8) + ";" + std::to_string(40 + next() % 8) +
                        "m";
      out.insert(out.end(), sgr.begin(), sgr.end());
    } else if (r < 14) {
      std::string move =
          "\x1B[" + std::to_string(1 + next() % 25) + ";" + std::to_string(1 + next() % 80) + "H";
      out.insert(out.end(), move.begin(), move.end());
    } else {
      out.push_back(kGlyphs[next() % sizeof kGlyphs]);
      if (++column == 79) {
        out.push_back('\n');
        out.push_back('\r');
        column = 0;
      }
    }
  }
  out.resize(size);
  return out;
}

double seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A socket pair whose reading end a thread drains until end of file.
struct DrainedPair {
  int writer = -1;
  int reader = -1;
  std::thread thread;
  std::atomic<std::size_t> received{0};

  DrainedPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::exit(1);
    writer = fds[0];
    reader = fds[1];
    thread = std::thread([this] {
      std::vector<char> buf(64 * 1024);
      while (true) {
        ssize_t r = read(reader, buf.data(), buf.size());
        if (r <= 0) break;
        received += static_cast<std::size_t>(r);
      }
    });
  }
  // Waits until `bytes` arrived (so the time covers delivery), then ends.
  void finish(std::size_t bytes) {
    while (received.load() < bytes) std::this_thread::yield();
  }
  ~DrainedPair() {
    if (writer >= 0) close(writer);
    thread.join();
    close(reader);
  }
};

double viaLine(const std::vector<std::uint8_t>& data, std::size_t piece) {
  DrainedPair pair;
  std::unique_ptr<kivo::Line> line =
      kivo::makeLineFromSetting("telnet-fd:" + std::to_string(pair.writer));
  if (line->init() == 0) std::exit(1);
  // The caller agrees to binary mode, as usual clients do; the opening
  // negotiation goes out before the clock starts.
  const char kAgree[] = "\xFF\xFD\x00\xFF\xFB\x00\xFF\xFD\x03\xFF\xFB\x03\xFF\xFD\x01";
  if (write(pair.reader, kAgree, sizeof kAgree - 1) < 0) std::exit(1);
  line->waitForData(0);
  pair.finish(15);
  double start = seconds();
  if (piece == 1) {
    for (std::uint8_t b : data) line->sendByte(b);
  } else {
    for (std::size_t off = 0; off < data.size(); off += piece) {
      line->sendBytes(data.data() + off, std::min(piece, data.size() - off));
    }
  }
  while ((line->status() & kivo::lineStatusBits::kOutputEmpty) == 0) line->waitForData(1);
  double elapsed = seconds() - start;
  line.reset();
  return elapsed;
}

double viaWrite(const std::vector<std::uint8_t>& data, std::size_t chunk) {
  DrainedPair pair;
  double start = seconds();
  for (std::size_t off = 0; off < data.size();) {
    ssize_t r = write(pair.writer, data.data() + off, std::min(chunk, data.size() - off));
    if (r <= 0) std::exit(1);
    off += static_cast<std::size_t>(r);
  }
  pair.finish(data.size());
  return seconds() - start;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (megabytes == 0) megabytes = 1;
  if (rounds <= 0) rounds = 1;
  std::vector<std::uint8_t> data = ansiArt(megabytes * 1024 * 1024);

  double line = 1e9, lineBulk = 1e9, chunked = 1e9, bytewise = 1e9;
  for (int i = 0; i < rounds; ++i) {
    line = std::min(line, viaLine(data, 1));
    lineBulk = std::min(lineBulk, viaLine(data, 80));
    chunked = std::min(chunked, viaWrite(data, 4096));
    bytewise = std::min(bytewise, viaWrite(data, 1));
  }
  double mb = static_cast<double>(data.size()) / (1024.0 * 1024.0);
  std::printf("%zu MB of ANSI art, best of %d rounds\n", megabytes, rounds);
  std::printf("  telnet-fd line, sendByte per byte : %9.1f MB/s\n", mb / line);
  std::printf("  telnet-fd line, sendBytes of 80   : %9.1f MB/s\n", mb / lineBulk);
  std::printf("  plain write(), 4 KB per call      : %9.1f MB/s\n", mb / chunked);
  std::printf("  plain write(), 1 byte per call    : %9.1f MB/s\n", mb / bytewise);
  std::printf("  line / chunked write ratio        : %9.2f\n", chunked / line);
  std::printf("  line / bytewise write ratio       : %9.2f\n", bytewise / line);
  std::printf("  sendBytes / chunked write ratio   : %9.2f\n", chunked / lineBulk);
  return 0;
}
