// What the output benchmarks share: a sample of ANSI art and a reader on
// the caller's side that notes when the last byte arrived.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace kivo::bench {

using Steady = std::chrono::steady_clock;

// Pseudo-random ANSI art of `size` bytes: colour changes, block and line
// characters from the CP437 upper half, lines of 80 columns.
inline std::string ansiArt(std::size_t size) {
  static const char kShades[] = {'\xDB', '\xB0', '\xB1', '\xB2', '\xDC', '\xDF', ' ', '\xC4'};
  std::string out;
  out.reserve(size + 64);
  unsigned seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  int column = 0;
  while (out.size() < size) {
    unsigned r = next();
    if (r % 7 == 0) {
      out += "\x1b[";
      out += (r & 8) ? "1;" : "0;";
      out += std::to_string(30 + r % 8);
      out += ';';
      out += std::to_string(40 + (r >> 4) % 8);
      out += 'm';
    }
    int run = 1 + static_cast<int>(next() % 6);
    char shade = kShades[next() % 8];
    for (int i = 0; i < run; ++i, ++column) out += shade;
    if (column >= 79) {
      out += "\n\r";
      column = 0;
    }
  }
  out.resize(size);
  return out;
}

// Reads fd to its end; the time at which `expect` bytes had arrived.
struct Reader {
  int fd;
  std::size_t expect;
  std::atomic<bool> done{false};
  Steady::time_point reachedAt;
  std::thread thread;

  Reader(int fd_, std::size_t expect_) : fd(fd_), expect(expect_) {
    thread = std::thread([this] {
      char buf[65536];
      std::size_t total = 0;
      for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
        if (total >= expect && !done) {
          reachedAt = Steady::now();
          done = true;
        }
      }
      if (!done) {
        reachedAt = Steady::now();
        done = true;
      }
    });
  }
  void join() { thread.join(); }
};

// Best of N, interleaved: each round runs every contender once, in turn, so
// a change in the machine's load falls on all of them alike; a contender's
// figure is its fastest round in seconds, as the contender measured it
// itself (a process timed to one moment of its run). N comes from
// KIVO_BENCH_ROUNDS when set.
inline std::vector<double> bestOfInterleavedMeasured(
    int rounds, const std::vector<std::function<double()>>& runs) {
  if (const char* env = std::getenv("KIVO_BENCH_ROUNDS"); env && std::atoi(env) > 0)
    rounds = std::atoi(env);
  std::vector<double> best(runs.size(), std::numeric_limits<double>::infinity());
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const double s = runs[i]();
      if (s < best[i]) best[i] = s;
    }
  }
  return best;
}

// The same with each contender timed whole.
inline std::vector<double> bestOfInterleaved(int rounds,
                                             const std::vector<std::function<void()>>& runs) {
  std::vector<std::function<double()>> timed;
  for (const std::function<void()>& run : runs) {
    timed.push_back([&run] {
      const Steady::time_point start = Steady::now();
      run();
      return std::chrono::duration<double>(Steady::now() - start).count();
    });
  }
  return bestOfInterleavedMeasured(rounds, timed);
}

// One figure against its floor: "name  ratio  goal  met|NOT met". A goal
// "at least" when `higherIsBetter`, else "at most".
inline bool printGoal(const char* name, double ratio, double goal, bool higherIsBetter,
                      const char* unit) {
  const bool met = higherIsBetter ? ratio >= goal : ratio <= goal;
  std::printf("%-44s %8.3f%s   goal %s %.3g%s   %s\n", name, ratio, unit,
              higherIsBetter ? ">=" : "<=", goal, unit, met ? "met" : "NOT met");
  return met;
}

}  // namespace kivo::bench
