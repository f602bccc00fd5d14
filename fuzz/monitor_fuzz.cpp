// Arbitrary bytes from a monitor into the door's side of the monitor
// socket: the protocol reader alone, then the real server with the bytes
// arriving over a socket pair while the door's screen changes.
//
// Input layout: the first byte chooses the chunk sizes (so frames get split
// at many places); the rest is what the monitor sends. Whatever it sends,
// the door's keys never hold the sysop's shell key or a 0 without its scan
// code, and the server is left working: it takes a well-behaved monitor
// afterwards.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "platform/monitor/monitor_client.h"
#include "platform/monitor/monitor_protocol.h"
#include "platform/monitor/monitor_server.h"

namespace {

using kivo::monitor::MonitorInput;

void checkKeys(const std::vector<std::uint8_t>& keys) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] != 0) continue;
    if (i + 1 >= keys.size()) std::abort();             // a 0 without its scan code
    if (keys[i + 1] == kivo::scan::AltJ) std::abort();  // the shell from a monitor
    ++i;
  }
}

void drain(int fd) {
  char buf[8192];
  while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

kivo::MonitorServer& server() {
  static std::unique_ptr<kivo::MonitorServer> s = [] {
    char dir[] = "/tmp/kivo_monitor_fuzz_XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    auto made = kivo::MonitorServer::listen(std::string(dir) + "/kivo.mon", {});
    if (!made) std::abort();
    return made;
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t step = 1 + data[0] % 23;
  ++data;
  --size;

  // The reader alone, in chunks.
  {
    MonitorInput input;
    std::vector<std::uint8_t> keys;
    for (std::size_t at = 0; at < size; at += step) {
      std::size_t n = step < size - at ? step : size - at;
      if (input.feed(std::span<const std::uint8_t>(data + at, n), keys) ==
          MonitorInput::Result::Fault) {
        if (input.fault().empty()) std::abort();
        break;
      }
    }
    checkKeys(keys);
  }

  // The server, with the bytes arriving over a socket.
  kivo::MonitorServer& s = server();
  while (s.keyWaiting()) s.readKey();
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  s.adopt(fds[0]);
  kivo::Screen screen;
  for (std::size_t at = 0; at < size; at += step) {
    std::size_t n = step < size - at ? step : size - at;
    if (send(fds[1], data + at, n, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) break;
    screen.putChar(data[at]);
    s.service();
    s.publish(screen);
    drain(fds[1]);
  }
  s.service();
  std::vector<std::uint8_t> keys;
  while (s.keyWaiting()) keys.push_back(s.readKey());
  checkKeys(keys);
  close(fds[1]);
  s.service();
  if (s.monitorCount() != 0) std::abort();  // the monitor went: so must its socket

  // Still serving: a monitor that says hello gets the door's hello.
  std::string error;
  int good = kivo::connectMonitor(s.path(), &error);
  if (good < 0) std::abort();
  auto hello = kivo::monitor::encodeMonitorHello();
  if (send(good, hello.data(), hello.size(), MSG_NOSIGNAL) < 0) std::abort();
  s.service();
  if (s.monitorCount() != 1) std::abort();
  close(good);
  s.service();
  return 0;
}
