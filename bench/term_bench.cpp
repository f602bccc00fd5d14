// Throughput of the local interpreter, side by side with libvterm fed the
// same bytes.
//
// Three inputs of about 256 KiB each, made up front from a fixed seed:
// ANSI art (colour changes, CP437 blocks and boxes, cursor moves, CR LF),
// AVATAR screens (^V ^A colours, ^Y runs, ^V ^H positions, ^V ^Y patterns,
// clear to end of line) and the two interleaved. The interpreter is
// measured as the console drives it (putLocal one byte at a time) and fed
// the whole buffer at once; libvterm (screen layer, 80 x 25, UTF-8 off)
// takes the whole buffer. After the runs a table gives MB/s and the ratio.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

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

const std::string& input(int which) {
  // All three are built on the first call, which each benchmark makes before its timed loop. The
  // order must match kInputNames and the 0 to 2 of DenseRange.
  static const std::string inputs[] = {ansiArt(256 << 10), avatarScreens(256 << 10),
                                       mixed(256 << 10)};
  return inputs[which];
}
const char* const kInputNames[] = {"ansi", "avatar", "mixed"};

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

void kivoPerByte(benchmark::State& state) {
  const std::string& in = input(static_cast<int>(state.range(0)));
  kivo::Screen screen;
  QuietSpeaker speaker;
  NoWaitClock clock;
  kivo::Interpreter term(screen, speaker, clock);
  // The same screen and interpreter serve all iterations, so each pass starts from the state the
  // last one left. DoNotOptimize on one cell keeps the compiler from dropping the work as unused.
  for (auto _ : state) {
    for (char c : in) term.putLocal(static_cast<std::uint8_t>(c));
    benchmark::DoNotOptimize(screen.cell(1, 1));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
  state.SetLabel(kInputNames[state.range(0)]);
}

void kivoBuffer(benchmark::State& state) {
  const std::string& in = input(static_cast<int>(state.range(0)));
  kivo::Screen screen;
  QuietSpeaker speaker;
  NoWaitClock clock;
  kivo::Interpreter term(screen, speaker, clock);
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(in.data()), in.size());
  for (auto _ : state) {
    term.putLocal(bytes);
    benchmark::DoNotOptimize(screen.cell(1, 1));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
  state.SetLabel(kInputNames[state.range(0)]);
}

BENCHMARK(kivoPerByte)->DenseRange(0, 2);
BENCHMARK(kivoBuffer)->DenseRange(0, 2);

#ifdef KIVO_HAVE_VTERM
void libvterm(benchmark::State& state) {
  const std::string& in = input(static_cast<int>(state.range(0)));
  VTerm* vt = vterm_new(25, 80);
  // The inputs hold CP437 bytes above 0x7F, which would otherwise be read as broken UTF-8.
  vterm_set_utf8(vt, 0);
  VTermScreen* vs = vterm_obtain_screen(vt);
  vterm_screen_reset(vs, 1);
  for (auto _ : state) {
    vterm_input_write(vt, in.data(), in.size());
    VTermScreenCell cell;
    vterm_screen_get_cell(vs, VTermPos{0, 0}, &cell);
    benchmark::DoNotOptimize(cell);
  }
  vterm_free(vt);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
  state.SetLabel(kInputNames[state.range(0)]);
}
BENCHMARK(libvterm)->DenseRange(0, 2);
#endif

// Keeps each run's rate for the closing table.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      // Leaves out runs without a rate and the aggregates (mean, median) that repetitions add; of
      // several plain runs the last one's rate stays.
      if (it == run.counters.end() || run.run_type != Run::RT_Iteration) continue;
      std::string name = run.benchmark_name();
      // "kivoBuffer/1" labelled "avatar" is kept under "kivoBuffer" and "avatar"; 250,000,000
      // bytes a second become 250.
      rates[name.substr(0, name.find('/'))][run.report_label] = it->second.value / 1e6;
    }
  }
  std::map<std::string, std::map<std::string, double>> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // MB here is 10^6 bytes (the table above counts in 2^20).
  std::printf("\n%-8s %16s %16s %16s %12s %12s\n", "input", "kivo byte MB/s", "kivo buf MB/s",
              "libvterm MB/s", "byte/vterm", "buf/vterm");
  for (const char* name : kInputNames) {
    // operator[] gives 0 for a rate that was not recorded, so the test on vterm below also guards
    // the division.
    double perByte = reporter.rates["kivoPerByte"][name];
    double buffer = reporter.rates["kivoBuffer"][name];
    double vterm = reporter.rates["libvterm"][name];
    if (vterm > 0) {
      std::printf("%-8s %16.1f %16.1f %16.1f %11.2fx %11.2fx\n", name, perByte, buffer, vterm,
                  perByte / vterm, buffer / vterm);
    } else {
      std::printf("%-8s %16.1f %16.1f %16s\n", name, perByte, buffer, "(not built)");
    }
  }
  return 0;
}
