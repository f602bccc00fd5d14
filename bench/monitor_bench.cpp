// monitor_bench: does a monitor that never reads slow the door down?
//
// ANSI art goes to a telnet-fd line on a socketpair whose other end a thread
// reads to the last byte, as in console_bench, the way the text display
// sends a file: byte by byte with writeBothByte, asking the keyboard for a
// key after every byte. After every 1 KB the door does what it does before
// each sleep: the local screen is published to the monitors and their
// sockets are serviced. That is far more often than a real door publishes
// (only before it sleeps), so it is the worst case for the monitors. Four
// runs, interleaved, each repeated and the best taken:
//   none     KIVO_MONITOR=none: no socket at all;
//   idle     the socket, nobody attached (the default);
//   stalled  one monitor attached that never reads a byte;
//   reading  one monitor that a thread reads (for comparison);
//   storm    a thread that connects and closes again as fast as it can
//            (every connection greeted with the whole screen, or turned
//            away past the cap), plus four that hold a place and never
//            read.
// Prints MB/s and the ratios; the goals are stalled / idle >= 0.9 and
// storm / idle >= 0.5.
//
// Usage: monitor_bench [megabytes [repeats]]
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "doorkit/console.h"
#include "doorkit/fossil.h"
#include "doorkit/kit.h"
#include "platform/clock.h"
#include "platform/event_wait.h"
#include "platform/keyboard_tty.h"
#include "platform/line_backends.h"
#include "platform/monitor/monitor_client.h"
#include "platform/monitor/monitor_protocol.h"
#include "platform/monitor/monitor_server.h"
#include "platform/program_end.h"
#include "platform/speaker_backends.h"

namespace {

using kivo::bench::ansiArt;
using kivo::bench::Reader;
using kivo::bench::Steady;
using namespace kivo;

long gStormConnections = 0;

enum class Mode { None, Idle, Stalled, Reading, Storm };

double run(const std::string& data, Mode mode, const std::string& socketPath) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::exit(2);
  std::unique_ptr<Line> line = makeLineFromSetting("telnet-fd:" + std::to_string(sv[0]));
  NoKeyboard local;
  std::unique_ptr<Speaker> speaker = makeSpeaker("none");

  std::unique_ptr<MonitorServer> server;
  int monitorFd = -1;
  std::atomic<bool> stopReading{false};
  std::thread monitorReader;
  if (mode != Mode::None) {
    std::string error;
    server = MonitorServer::listen(socketPath, {}, &error);
    if (!server) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(2);
    }
  }
  if (mode == Mode::Stalled || mode == Mode::Reading) {
    std::string error;
    monitorFd = connectMonitor(socketPath, &error);
    if (monitorFd < 0) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(2);
    }
    auto hello = monitor::encodeMonitorHello();
    if (::send(monitorFd, hello.data(), hello.size(), MSG_NOSIGNAL) < 0) std::exit(2);
    server->service();  // accepted
    if (mode == Mode::Reading) {
      monitorReader = std::thread([&] {
        char buf[65536];
        while (!stopReading) {
          ssize_t n = ::recv(monitorFd, buf, sizeof buf, MSG_DONTWAIT);
          if (n == 0) break;
          if (n < 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      });
    }
  }
  std::thread storm;
  std::vector<int> holders;
  std::atomic<long> stormConnections{0};
  std::atomic<bool> stormDone{false};
  if (mode == Mode::Storm) {
    for (int i = 0; i < 4; ++i) {
      std::string error;
      int fd = connectMonitor(socketPath, &error);
      if (fd < 0) std::exit(2);
      auto hello = monitor::encodeMonitorHello();
      if (::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) < 0) std::exit(2);
      holders.push_back(fd);
    }
    storm = std::thread([&] {
      while (!stopReading) {
        std::string error;
        int fd = connectMonitor(socketPath, &error);
        if (fd >= 0) {
          ::close(fd);
          ++stormConnections;
        }
      }
      stormDone = true;
    });
  }
  std::unique_ptr<MonitoredKeyboard> keys;
  if (server) keys = std::make_unique<MonitoredKeyboard>(local, *server, systemClock());
  Keyboard& keyboard = keys ? static_cast<Keyboard&>(*keys) : local;
  DoorKit kit(systemClock(), *line, keyboard, *speaker, systemEventWait());
  kit.hooks.beforeSleep = [&] {
    if (server) {
      server->publish(kit.screen);
      server->service();
    }
  };
  startLine(kit, 38400);

  Reader reader(sv[1], data.size());
  Steady::time_point start = Steady::now();
  try {
    for (std::size_t off = 0; off < data.size(); ++off) {
      writeBothByte(kit, static_cast<std::uint8_t>(data[off]));
      kit.keyboard.keyWaiting();
      if (off % 1024 == 1023) kit.hooks.beforeSleep();
    }
    waitOutputDrained(kit);
  } catch (const ProgramEnd& end) {
    std::fprintf(stderr, "the line was lost (exit %d)\n", end.code);
    std::exit(4);
  }
  setDtr(kit, false);
  reader.join();
  ::close(sv[1]);
  if (monitorFd >= 0 && server->monitorCount() != 1) {
    std::fprintf(stderr, "the monitor was dropped\n");
    std::exit(5);
  }
  stopReading = true;
  if (monitorReader.joinable()) monitorReader.join();
  // A connect waits while the backlog is full: serve it until the storm ends.
  while (storm.joinable() && !stormDone) {
    server->service();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (storm.joinable()) storm.join();
  for (int fd : holders) ::close(fd);
  if (mode == Mode::Storm) gStormConnections = stormConnections;
  if (monitorFd >= 0) ::close(monitorFd);
  double s = std::chrono::duration<double>(reader.reachedAt - start).count();
  return static_cast<double>(data.size()) / (1024.0 * 1024.0) / s;
}

}  // namespace

int main(int argc, char** argv) {
  double megabytes = argc > 1 ? std::atof(argv[1]) : 2.0;
  if (megabytes <= 0) megabytes = 2.0;
  int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
  if (repeats < 1) repeats = 1;
  std::string data = ansiArt(static_cast<std::size_t>(megabytes * 1024 * 1024));
  char dir[] = "/tmp/kivo_monitor_bench_XXXXXX";
  if (::mkdtemp(dir) == nullptr) return 2;
  std::string socketPath = std::string(dir) + "/kivo.mon";

  // Interleaved, so a busy machine slows every mode alike; the best of each.
  double best[5] = {0, 0, 0, 0, 0};
  for (int r = 0; r < repeats; ++r) {
    for (Mode m : {Mode::None, Mode::Idle, Mode::Stalled, Mode::Reading, Mode::Storm}) {
      double mbs = run(data, m, socketPath);
      double& b = best[static_cast<int>(m)];
      if (mbs > b) b = mbs;
    }
  }
  ::rmdir(dir);
  std::printf(
      "%.1f MB of ANSI art byte by byte to a telnet-fd socketpair, a key check after\n"
      "every byte, the screen published every 1 KB; best of %d runs each\n",
      megabytes, repeats);
  std::printf("  no monitor socket (none):        %8.2f MB/s\n", best[0]);
  std::printf("  the socket, nobody attached:     %8.2f MB/s   %.2f of none\n", best[1],
              best[1] / best[0]);
  std::printf(
      "  a monitor that never reads:      %8.2f MB/s   %.2f of nobody attached (goal >= 0.90)\n",
      best[2], best[2] / best[1]);
  std::printf("  a monitor that reads:            %8.2f MB/s   %.2f of nobody attached\n", best[3],
              best[3] / best[1]);
  std::printf(
      "  a connect/close storm:           %8.2f MB/s   %.2f of nobody attached (goal >= 0.50),\n"
      "                                   %ld connections in the last run\n",
      best[4], best[4] / best[1], gStormConnections);
  return 0;
}
