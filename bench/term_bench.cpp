// Throughput of the local interpreter against its floor, a minimal terminal
// loop (bench/floor_terminal.h) fed the same bytes in the same run, and
// beside libvterm.
//
// Inputs, made up front from a fixed seed: ANSI art of 2 MiB (colour
// changes, CP437 blocks and boxes, cursor moves, CR LF), AVATAR screens (^V
// ^A colours, ^Y runs, ^V ^H positions, ^V ^Y patterns, clear to end of
// line) and the two interleaved. A directory given as the argument (or in
// KIVO_BENCH_ANSI) replaces the ANSI art by its files, fed one after the
// other. The interpreter is measured as the console drives it (putLocal one
// byte per call) and fed the whole buffer; the floor and libvterm (screen
// layer, 80 x 25, UTF-8 off) take the whole buffer. Each contender runs once
// per round, in turn, best of 9 rounds (KIVO_BENCH_ROUNDS); the goals are
// ratios to the floor on the ANSI input.
//
//   taskset -c 3 build/bench/term_bench [DIR]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/floor_terminal.h"
#include "platform/clock.h"
#include "platform/screen.h"
#include "platform/speaker.h"
#include "term/interpreter.h"

#ifdef KIVO_HAVE_VTERM
#include <vterm.h>
#endif

namespace {

// Each generator below makes its own Lcg from the same start value, so a build gets the same bytes
// on every run. The 32-bit state wraps round by unsigned arithmetic, which serves as the modulus.
class Lcg {
 public:
  std::uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    // The low bits of a generator with a power-of-two modulus repeat after short periods, so the
    // lowest eight are dropped and below() takes its remainder from the upper 24.
    return state_ >> 8;
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }

 private:
  std::uint32_t state_ = 20241220;
};

void append(std::string& s, const char* fmt, int a, int b = 0, int c = 0) {
  char buf[48];
  // snprintf returns the length the text would need, so each format must come out shorter than
  // buf. Arguments without a placeholder are ignored.
  int n = std::snprintf(buf, sizeof buf, fmt, a, b, c);
  s.append(buf, static_cast<std::size_t>(n));
}

const char kBlocks[] = "\xB0\xB1\xB2\xDB\xDC\xDF\xDD\xDE";
const char kBoxes[] = "\xC4\xCD\xB3\xBA\xC9\xBB\xC8\xBC\xDA\xBF\xC0\xD9";
const char kText[] = "The quick brown fox jumps over the lazy dog. KIVO BBS 1991 ";

std::string ansiArt(std::size_t size) {
  Lcg r;
  std::string s = "\x1b[2J\x1b[H";
  while (s.size() < size) {
    int column = 1;
    // column follows the cursor along one line. Text stops when it reaches 80: from column 75 a
    // run of 12 writes only 5 characters. A cursor move may overshoot, which just ends the line.
    while (column < 80) {
      switch (r.below(6)) {
        case 0:
          append(s, "\x1b[%d;%d;%dm", r.below(2), 30 + r.below(8), 40 + r.below(8));
          break;
        case 1:
          append(s, "\x1b[%dm", 30 + r.below(8));
          break;
        case 2: {
          int n = 1 + r.below(6);
          append(s, "\x1b[%dC", n);
          column += n;
          break;
        }
        default: {
          int n = 1 + r.below(12);
          const int pick = r.below(3);
          const char* set = pick == 0 ? kText : pick == 1 ? kBoxes : kBlocks;
          // The text's length goes without its closing NUL; 12 and 8 are the glyph counts of
          // kBoxes and kBlocks and must change with them.
          const int len = pick == 0 ? static_cast<int>(sizeof kText - 1) : pick == 1 ? 12 : 8;
          for (int i = 0; i < n && column < 80; ++i, ++column) s += set[r.below(len)];
          break;
        }
      }
    }
    s += "\x1b[0m\r\n";
    if (r.below(40) == 0) append(s, "\x1b[%d;%dH", 1 + r.below(25), 1 + r.below(80));
  }
  return s;
}

std::string avatarScreens(std::size_t size) {
  Lcg r;
  std::string s = "\x0c";
  while (s.size() < size) {
    switch (r.below(8)) {
      case 0:
        s += "\x16\x01";
        s += static_cast<char>(r.below(128));
        break;
      case 1:
        s += "\x19";
        s += kBlocks[r.below(8)];
        s += static_cast<char>(1 + r.below(40));
        break;
      case 2:
        s += "\x16\x08";
        // Row and column go as raw bytes, so they can equal a control code (row 22 is 0x16); only
        // their place after ^V ^H makes them parameters.
        s += static_cast<char>(1 + r.below(25));
        s += static_cast<char>(1 + r.below(80));
        break;
      case 3:
        // The byte 3 is the pattern's length and must match the three characters added next; the
        // last byte repeats the pattern 1 to 20 times, so up to 60 cells.
        s += "\x16\x19\x03";
        s += kBoxes[r.below(12)];
        s += kBlocks[r.below(8)];
        s += ' ';
        s += static_cast<char>(1 + r.below(20));
        break;
      case 4:
        s += "\x16\x07\r\n";
        break;
      default: {
        int n = 4 + r.below(30);
        for (int i = 0; i < n; ++i) s += kText[r.below(sizeof kText - 1)];
        break;
      }
    }
  }
  return s;
}

std::string mixed(std::size_t size) {
  std::string a = ansiArt(size / 2 + 4096), b = avatarScreens(size / 2 + 4096), s;
  // Each round takes 4096 bytes from both, so 256 KiB needs 32 rounds and 128 KiB of each source;
  // the extra 4096 asked for above keeps substr's start inside the string. A cut can fall inside a
  // sequence, whose rest then follows one block later.
  for (std::size_t i = 0; s.size() < size; i += 4096) {
    s += a.substr(i, 4096);
    s += b.substr(i, 4096);
  }
  return s;
}

std::string filesOf(const std::string& dir) {
  std::vector<std::filesystem::path> paths;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  std::string all;
  for (const auto& p : paths) {
    std::ifstream f(p, std::ios::binary);
    all.append(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  return all;
}

class QuietSpeaker final : public kivo::Speaker {
 public:
  void tone(int) override {}
  void silence() override {}
};

// Time stands still and delay returns at once, so no pause is measured.
class NoWaitClock final : public kivo::Clock {
 public:
  kivo::TimeOfDay timeOfDay() override { return {}; }
  kivo::CalendarDate date() override { return {}; }
  void delay(int) override {}
  std::int64_t monotonicMs() override { return 0; }
  std::int64_t wallSeconds() override { return 0; }
};

std::span<const std::uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

volatile std::uint8_t sink;

struct Rates {
  double floor = 0, perByte = 0, buffer = 0, vterm = 0;  // MB/s (10^6 bytes)
};

Rates measure(const std::string& in) {
  kivo::Screen screen;
  QuietSpeaker speaker;
  NoWaitClock clock;
  kivo::Interpreter term(screen, speaker, clock);
  kivo::bench::FloorTerminal floor;
  const std::span<const std::uint8_t> bytes = bytesOf(in);
  std::vector<std::function<void()>> runs = {
      [&] {
        floor.feed(bytes.data(), bytes.size());
        sink = floor.cell(0, 0).ch;
      },
      [&] {
        for (std::uint8_t b : bytes) term.putLocal(b);
        sink = screen.cell(1, 1).ch;
      },
      [&] {
        term.putLocal(bytes);
        sink = screen.cell(1, 1).ch;
      },
  };
#ifdef KIVO_HAVE_VTERM
  VTerm* vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 0);
  VTermScreen* vs = vterm_obtain_screen(vt);
  vterm_screen_reset(vs, 1);
  runs.push_back([&] {
    // In pieces: libvterm 0.1.4 crashes on some inputs of megabytes at once.
    for (std::size_t at = 0; at < in.size(); at += 65536)
      vterm_input_write(vt, in.data() + at, std::min<std::size_t>(65536, in.size() - at));
    VTermScreenCell cell;
    vterm_screen_get_cell(vs, VTermPos{0, 0}, &cell);
    sink = static_cast<std::uint8_t>(cell.chars[0]);
  });
#endif
  const std::vector<double> best = kivo::bench::bestOfInterleaved(9, runs);
#ifdef KIVO_HAVE_VTERM
  vterm_free(vt);
#endif
  auto rate = [&](std::size_t i) {
    return i < best.size() ? static_cast<double>(in.size()) / best[i] / 1e6 : 0.0;
  };
  return {rate(0), rate(1), rate(2), rate(3)};
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = argc > 1 ? argv[1] : std::getenv("KIVO_BENCH_ANSI");
  const std::string ansi = dir ? filesOf(dir) : ansiArt(2 << 20);
  const std::string avatar = avatarScreens(1 << 20), mix = mixed(1 << 20);
  const struct {
    const char* name;
    const std::string& bytes;
  } inputs[] = {{dir ? "ansi files" : "ansi", ansi}, {"avatar", avatar}, {"mixed", mix}};

  std::printf("%-10s %9s %12s %12s %12s %12s %10s %10s\n", "input", "bytes", "floor MB/s",
              "byte MB/s", "buffer MB/s", "vterm MB/s", "byte/floor", "buf/floor");
  Rates first;
  for (const auto& input : inputs) {
    const Rates r = measure(input.bytes);
    if (&input == &inputs[0]) first = r;
    std::printf("%-10s %9zu %12.1f %12.1f %12.1f %12.1f %10.3f %10.3f\n", input.name,
                input.bytes.size(), r.floor, r.perByte, r.buffer, r.vterm, r.perByte / r.floor,
                r.buffer / r.floor);
  }
  std::printf("\n");
  kivo::bench::printGoal("interpreter, one byte per call / floor loop", first.perByte / first.floor,
                         0.45, true, "");
  kivo::bench::printGoal("interpreter, whole buffer / floor loop", first.buffer / first.floor, 0.5,
                         true, "");
  if (first.vterm > 0)
    std::printf("one byte per call against libvterm: %.2fx\n", first.perByte / first.vterm);
  return 0;
}
