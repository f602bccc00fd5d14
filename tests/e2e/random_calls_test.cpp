// Whole calls driven at random from a seed: the real kivo, headless, on a
// telnet socket line, gets the caller's keys and escape sequences, the
// monitors' joins and their keys, and ends by a hang-up, a signal or the
// caller's own way out. After every call: the door ended with 0, EXITINFO.BBS
// went back, no work file is left, nothing it started runs on, and the
// monitor socket is gone.
//
// KIVO_RANDOM_CALLS sets the number of calls (default 6, what CI runs),
// KIVO_RANDOM_SEED the seed (default 25); a failure names its seed and call:
//   KIVO_RANDOM_CALLS=300 ctest --test-dir build -R RandomCalls
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "platform/monitor/monitor_client.h"
#include "platform/monitor/monitor_protocol.h"

namespace kivo::e2e {
namespace {

namespace fs = std::filesystem;

unsigned envNumber(const char* name, unsigned fallback) {
  const char* v = std::getenv(name);
  return v && *v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : fallback;
}

// Processes whose working directory is inside the tree: what the door
// started and left running.
std::vector<std::string> processesIn(const std::string& root) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link;
    const std::string cwd = fs::read_symlink(e.path() / "cwd", link).string();
    if (!link && cwd.rfind(root, 0) == 0) found.push_back(name);
  }
  return found;
}

const char* const kKeys[] = {"1",          "2",      "3",      "4",        "5",    "\r",
                             "y",          "n",      "Y",      "N",        " ",    "x",
                             "\x1b",       "\x1b[A", "\x1b[B", "\x1bOP",   "\x03", "\b",
                             "GAME.ZIP\r", "*.*\r",  "\x7f",   "\xff\xf4", "0",    "9"};

TEST(RandomCalls, InvariantsHoldAfterEveryCall) {
  const unsigned seed = envNumber("KIVO_RANDOM_SEED", 25);
  const unsigned calls = envNumber("KIVO_RANDOM_CALLS", 6);
  std::mt19937 random(seed);
  SampleBbs bbs = makeSampleBbs({"--speed", "38400"});
  const std::string exitInfo = readFile(bbs.nodeFile("EXITINFO.BBS"));
  for (unsigned n = 0; n < calls; ++n) {
    SCOPED_TRACE("KIVO_RANDOM_SEED=" + std::to_string(seed) + ", call " + std::to_string(n));
    writeFile(bbs.nodeFile("EXITINFO.BBS"), exitInfo);
    TelnetCaller caller;
    Spawn spawn = headlessDoor(bbs);
    spawn.env["KIVO_COM1"] = "telnet-fd:" + std::to_string(kLineFd);
    spawn.unset = {"DSZLOG", "KIVO_COM2", "KIVO_COM3", "KIVO_COM4", "KIVO_KEYS", "KIVO_MONITOR"};
    spawn.fds.emplace_back(kLineFd, caller.childFd());
    ChildProcess door(spawn);
    caller.closeChildEnd();
    ASSERT_TRUE(caller.waitFor(kMenuEnd)) << caller.received() << door.errors();

    std::vector<int> monitors;
    const int steps = static_cast<int>(random() % 40);
    for (int s = 0; s < steps && !caller.hungUp(); ++s) {
      switch (random() % 8) {
        case 0: {  // a monitor joins, says hello, maybe types
          int fd = connectMonitor(bbs.nodeFile("kivo.mon"));
          if (fd < 0) break;
          auto hello = monitor::encodeMonitorHello();
          (void)::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
          if (random() % 2) {
            const std::vector<std::uint8_t> keys{static_cast<std::uint8_t>('0' + random() % 10)};
            auto k = monitor::encodeKeys(keys);
            (void)::send(fd, k.data(), k.size(), MSG_NOSIGNAL);
          }
          monitors.push_back(fd);
          break;
        }
        case 1:  // a monitor leaves
          if (!monitors.empty()) {
            ::close(monitors.back());
            monitors.pop_back();
          }
          break;
        default:
          caller.send(kKeys[random() % std::size(kKeys)]);
      }
      caller.pump(static_cast<int>(random() % 30));
    }
    switch (random() % 3) {
      case 0:
        caller.hangUp();
        break;
      case 1:
        ::kill(door.pid(), SIGTERM);
        break;
      default:
        // The caller's way out from the menu, after any prompt is answered.
        for (int i = 0; i < 6 && !caller.hungUp(); ++i) {
          caller.send("\r\x1b");
          caller.pump(50);
          caller.send("6");
          caller.pump(100);
        }
        if (!caller.hungUp()) caller.hangUp();
    }
    EXPECT_EQ(waitReading(door, caller), 0) << door.errors();
    for (int fd : monitors) ::close(fd);

    EXPECT_EQ(exitInfoOf(readFile(bbs.nodeFile("EXITINFO.BBS"))).returnTime().length(), 5u);
    EXPECT_FALSE(fs::exists(bbs.nodeFile("kivo.mon")));
    for (const auto& e : fs::directory_iterator(bbs.node)) {
      const std::string name = e.path().filename().string();
      EXPECT_EQ(name.find("interfac"), std::string::npos) << name;
      EXPECT_EQ(name.find("@coun"), std::string::npos) << name;
      EXPECT_NE(name, "kivo.#$$") << name;
    }
    EXPECT_EQ(processesIn(bbs.root), std::vector<std::string>{});
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace kivo::e2e
