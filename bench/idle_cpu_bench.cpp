// idle_cpu_bench: the CPU time a door uses while it waits at a prompt.
//
// A door kit on a telnet-fd line (one end of a socketpair; a thread holds the
// other end open and types nothing) waits in getKey, with the inactivity
// time-out off, for the given number of seconds (default 20); then the
// thread types a key and the wait ends. Prints the wall time waited and the
// user and system CPU seconds the door's thread used meanwhile (the thread
// that plays the caller is not counted), and the kit's sleeps per second.
//
// Usage: idle_cpu_bench [seconds] [local|slow]
//   local: no line, only the event wait on an idle pipe as the keyboard;
//   slow:  before the prompt the door sends a screenful more than a 2400 bps
//          caller reads in the wait (the kernel's socket queue holds it all),
//          and the caller reads 240 bytes a second until the wait ends.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "doorkit/console.h"
#include "doorkit/fossil.h"
#include "doorkit/kit.h"
#include "platform/clock.h"
#include "platform/event_wait.h"
#include "platform/keyboard_tty.h"
#include "platform/line_backends.h"
#include "platform/program_end.h"
#include "platform/speaker_backends.h"

namespace {

// The CPU time of the calling thread only: the door waits in the main thread,
// and the thread that plays the caller (reading 240 bytes/s) is not the door.
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  auto sec = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return sec(u.ru_utime) + sec(u.ru_stime);
}

// Counts the sleeps of the kit's event wait.
class CountingWait final : public kivo::EventWait {
 public:
  int waitForEvents(int lineFd, int keyFd, int timeoutMs) override {
    ++sleeps;
    return kivo::systemEventWait().waitForEvents(lineFd, keyFd, timeoutMs);
  }
  long sleeps = 0;
};

// A keyboard whose key arrives on a pipe: readable once the helper writes.
class PipeKeyboard final : public kivo::Keyboard {
 public:
  explicit PipeKeyboard(int fd) : fd_(fd) {}
  bool keyWaiting() override {
    if (!have_) {
      char c;
      // Non-blocking by the pipe's flags.
      if (::read(fd_, &c, 1) == 1) {
        key_ = static_cast<std::uint8_t>(c);
        have_ = true;
      }
    }
    return have_;
  }
  std::uint8_t readKey() override {
    have_ = false;
    return key_;
  }
  int pollFd() const override { return fd_; }

 private:
  int fd_;
  bool have_ = false;
  std::uint8_t key_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace kivo;
  double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  if (seconds <= 0) seconds = 20.0;
  std::string mode = argc > 2 ? argv[2] : "";
  bool local = mode == "local";
  bool slow = mode == "slow";

  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 2;
  int keyPipe[2];
  if (::pipe2(keyPipe, O_NONBLOCK) != 0) return 2;

  std::unique_ptr<Line> line = makeLineFromSetting("telnet-fd:" + std::to_string(sv[0]));
  PipeKeyboard keyboard(keyPipe[0]);
  std::unique_ptr<Speaker> speaker = makeSpeaker("none");
  CountingWait events;
  DoorKit kit(systemClock(), *line, keyboard, *speaker, events);
  kit.time.minutesLeft = 1000;
  if (!local) startLine(kit, 38400);

  std::thread typist([&] {
    // The caller's end: drain what the door sends, type after the wait.
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    char buf[512];
    // 24 bytes every 100 ms: 240 bytes a second, a 2400 bps line.
    while (slow && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (::read(sv[1], buf, 24) <= 0) break;
    }
    while (std::chrono::steady_clock::now() < until) {
      timeval tv{0, 200000};
      fd_set rd;
      FD_ZERO(&rd);
      FD_SET(sv[1], &rd);
      if (::select(sv[1] + 1, &rd, nullptr, nullptr, &tv) > 0 &&
          ::read(sv[1], buf, sizeof buf) <= 0)
        break;
    }
    if (local) {
      (void)!::write(keyPipe[1], "x", 1);
    } else {
      (void)!::write(sv[1], "x", 1);
    }
  });

  if (slow) {
    // More than the caller reads in the wait, all of it in the kernel's
    // queue (a socket pair's queue holds far more than this).
    std::string text(static_cast<std::size_t>(seconds * 240) + 2000, 'x');
    writeBoth(kit, text);
    line->flush();
  }
  writeBoth(kit, "Press a key: ");
  double cpuBefore = cpuSeconds();
  auto wallBefore = std::chrono::steady_clock::now();
  std::uint8_t key = 0;
  try {
    key = getKeyPattern(kit);
  } catch (const ProgramEnd& end) {
    std::fprintf(stderr, "the call ended (exit %d)\n", end.code);
    typist.join();
    return 3;
  }
  double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
  double cpu = cpuSeconds() - cpuBefore;
  typist.join();

  std::printf("%s prompt%s, waited %.1f s for a key (got '%c')\n",
              local ? "local" : "telnet-fd line",
              slow ? " with the caller reading 240 bytes/s" : "", wall, key);
  std::printf("  CPU used while waiting: %.3f s (%.3f%% of the wait)\n", cpu, 100.0 * cpu / wall);
  if (local)
    std::printf("  event-wait sleeps: %ld (%.1f per second)\n", events.sleeps,
                static_cast<double>(events.sleeps) / wall);
  return 0;
}
