// The real kivo on a pseudo-terminal as its standard input and output
// (KIVO_COM1=stdio), as a BBS that runs its doors on a pty does: a key acts
// without Enter, CR is Enter, nothing is echoed or translated, and the
// pty's modes after the door are exactly the ones before, for each way out.
// The test holds the master and its own descriptor of the slave.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "e2e/e2e_support.h"

namespace kivo::e2e {
namespace {

constexpr auto kLong = std::chrono::seconds(30);

// The process state letter of /proc/PID/stat ('T' when stopped).
char stateOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::size_t close = all.rfind(')');
  return close != std::string::npos && close + 2 < all.size() ? all[close + 2] : '?';
}

class PtyNode {
 public:
  PtyNode() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    ::tcgetattr(master, &before);
    spawn = headlessDoor(bbs);
    spawn.env["KIVO_COM1"] = "stdio";
    spawn.env["KIVO_MONITOR"] = "none";
    spawn.env["KIVO_KEYS"] = "fd:" + std::to_string(kKeysFd);
    spawn.unset = {"DSZLOG", "KIVO_COM2", "KIVO_CALLER_CHARSET", "KIVO_AUTO_START"};
    spawn.fds = {{0, slave}, {1, slave}, {kKeysFd, keys.childFd()}};
  }
  ~PtyNode() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
  void start() {
    door.emplace(spawn);
    keys.closeChildEnd();
  }
  // Types bytes and reads until `text` has come; everything read.
  std::string press(std::string_view bytes, std::string_view text) {
    if (!bytes.empty()) {
      EXPECT_EQ(::write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    std::string got = readUntil(master, text, kLong);
    seen += got;
    EXPECT_NE(got.find(text), std::string::npos) << "waiting for " << text << describe();
    return got;
  }
  std::optional<int> waitReadingMaster() {
    return door->wait(
        kLong, [this] { seen += readUntil(master, "\x01\x02", std::chrono::milliseconds(10)); });
  }
  termios now() const {
    termios t{};
    ::tcgetattr(master, &t);
    return t;
  }
  std::string describe() const {
    return "\ncaller:\n" + seen + "\nstderr:\n" + (door ? door->errors() : std::string()) +
           "\nlog:\n" + readFile(bbs.nodeFile("KIVO.LOG"));
  }

  SampleBbs bbs = makeSampleBbs({"--speed", "38400"});
  int master = -1, slave = -1;
  termios before{};
  Spawn spawn;
  LocalKeys keys;
  std::optional<ChildProcess> door;
  std::string seen;
};

struct PtyWayOut {
  const char* name;
  std::function<void(PtyNode&)> leave;
  int exitCode;  // -1: died of SIGHUP or SIGTERM
  const char* event;
};
void PrintTo(const PtyWayOut& w, std::ostream* os) { *os << w.name; }

class DoorOnAPty : public ::testing::TestWithParam<PtyWayOut> {};

TEST_P(DoorOnAPty, KeysActAtOnceAndTheModesComeBackAsFound) {
  PtyNode node;
  ASSERT_GE(node.master, 0);
  node.start();
  node.press("", kMenuEnd);
  // A hot key without Enter, then CR for "Press Enter".
  node.press("4", "Press Enter to return to the menu");
  node.press("\r", kMenuEnd);
  // Output processing would make the text files' CR LF into CR CR LF.
  EXPECT_EQ(node.seen.find("\r\r\n"), std::string::npos) << "LF became CR LF";
  EXPECT_EQ(node.seen.find("4Statistics"), std::string::npos) << "the key was echoed";
  GetParam().leave(node);
  std::optional<int> code = node.waitReadingMaster();
  ASSERT_TRUE(code) << node.describe();
  if (GetParam().exitCode >= 0) {
    EXPECT_EQ(*code, GetParam().exitCode) << node.describe();
  } else {
    EXPECT_TRUE(*code == 128 + SIGHUP || *code == 128 + SIGTERM) << *code;
  }
  EXPECT_TRUE(sameModes(node.now(), node.before)) << node.describe();
  EXPECT_NE(readFile(node.bbs.nodeFile("KIVO.LOG")).find(GetParam().event), std::string::npos)
      << node.describe();
}

INSTANTIATE_TEST_SUITE_P(
    WaysOut, DoorOnAPty,
    ::testing::Values(PtyWayOut{"ReturnToTheBbs", [](PtyNode& n) { n.press("6", "KIVO v1.33 "); },
                                0, "entered KIVO"},
                      PtyWayOut{
                          "SysopHangsUp",
                          [](PtyNode& n) { ASSERT_TRUE(n.keys.typeWhenWaiting(*n.door, "\x1bh")); },
                          0, "Sysop hung up"},
                      PtyWayOut{"Signal", [](PtyNode& n) { ::kill(n.door->pid(), SIGTERM); }, 0,
                                "Ended by signal SIGTERM"},
                      PtyWayOut{"SecondSignal",
                                [](PtyNode& n) {
                                  // Stopped, the door gets both at once when it goes on.
                                  const pid_t pid = n.door->pid();
                                  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
                                  for (int i = 0; i < 1000 && stateOf(pid) != 'T'; ++i)
                                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                  ::kill(pid, SIGHUP);
                                  ::kill(pid, SIGTERM);
                                  ::kill(pid, SIGCONT);
                                },
                                -1, "entered KIVO"},
                      PtyWayOut{"HangUpSignal", [](PtyNode& n) { ::kill(n.door->pid(), SIGHUP); },
                                0, "Ended by signal SIGHUP"}),
    [](const ::testing::TestParamInfo<PtyWayOut>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kivo::e2e
