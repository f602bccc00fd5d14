// A line on a pseudo-terminal (a BBS that runs its doors on a pty): raw for
// the call, every byte both ways unchanged, and the slave's modes exactly as
// found after each way out: deinit, hang-up, the line's end, a child that
// had the line and changed it, a second end signal, exit() without
// unwinding.
#include "platform/line_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform/line_backends.h"
#include "platform/line_test_support.h"
#include "platform/signals.h"

namespace kivo {
namespace {

using namespace linetest;

struct PtyPair {
  int master = -1;
  int slave = -1;
  PtyPair() {
    termios t{};
    // The modes of a fresh pty (what sshd and `script` give), with one
    // setting of our own, so that "as found" is not just "the default".
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    tcgetattr(slave, &t);
    t.c_cc[VINTR] = 0x02;
    t.c_cc[VMIN] = 4;
    tcsetattr(slave, TCSANOW, &t);
    fcntl(master, F_SETFD, FD_CLOEXEC);
  }
  ~PtyPair() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  termios modes() const {
    termios t{};
    tcgetattr(master, &t);  // the master reports the slave's modes
    return t;
  }
};

bool sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

std::string allBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

void expectRaw(const termios& t) {
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cc[VMIN], 1);
}

TEST(TerminalLine, IsRawAndPassesEveryByteBothWays) {
  PtyPair pty;
  ASSERT_GE(pty.slave, 0);
  std::unique_ptr<Line> line = makeLineFromSetting("raw-fd:" + std::to_string(pty.slave));
  ASSERT_EQ(line->init(), 5) << line->lastError();
  expectRaw(pty.modes());
  const std::string bytes = allBytes();
  sendText(*line, bytes);
  EXPECT_EQ(readBytes(pty.master, bytes.size()), bytes);
  writeAll(pty.master, bytes);
  EXPECT_EQ(receiveBytes(*line, bytes.size()), bytes);
  // A key arrives without Enter, and CR stays CR.
  writeAll(pty.master, "6\r");
  EXPECT_EQ(receiveBytes(*line, 2), "6\r");
}

struct WayOut {
  const char* name;
  std::function<void(std::unique_ptr<Line>&, PtyPair&)> leave;
};
void PrintTo(const WayOut& w, std::ostream* os) { *os << w.name; }

class TerminalLineWayOut : public ::testing::TestWithParam<WayOut> {};

TEST_P(TerminalLineWayOut, LeavesTheModesExactlyAsFound) {
  PtyPair pty;
  ASSERT_GE(pty.slave, 0);
  const termios before = pty.modes();
  std::unique_ptr<Line> line = makeLineFromSetting("raw-fd:" + std::to_string(pty.slave));
  ASSERT_EQ(line->init(), 5) << line->lastError();
  ASSERT_FALSE(sameModes(pty.modes(), before));
  sendText(*line, "bye\n");
  GetParam().leave(line, pty);
  termios after = pty.modes();
  EXPECT_TRUE(sameModes(after, before));
}

// A child that had the line and left it in modes of its own.
void childChangesModes(int slave) {
  termios t{};
  tcgetattr(slave, &t);
  t.c_lflag |= ECHO | ICANON;
  t.c_oflag |= OPOST | ONLCR;
  tcsetattr(slave, TCSANOW, &t);
}

INSTANTIATE_TEST_SUITE_P(
    WaysOut, TerminalLineWayOut,
    ::testing::Values(WayOut{"Deinit", [](std::unique_ptr<Line>& l, PtyPair&) { l->deinit(); }},
                      WayOut{"LineDestroyed",
                             [](std::unique_ptr<Line>& l, PtyPair&) { l.reset(); }},
                      WayOut{"HangUpWhileHeld",
                             [](std::unique_ptr<Line>& l, PtyPair& p) {
                               // DTR off closes the descriptor: keep our own of the slave.
                               p.slave = dup(p.slave);
                               l->setDtr(false);
                             }},
                      WayOut{"HangUpWhileAChildHasIt",
                             [](std::unique_ptr<Line>& l, PtyPair& p) {
                               l->release();
                               p.slave = dup(p.slave);
                               l->setDtr(false);
                             }},
                      WayOut{"EndWhileAChildHasIt",
                             [](std::unique_ptr<Line>& l, PtyPair&) {
                               l->release();
                               l.reset();
                             }},
                      WayOut{"ChildChangedTheModes",
                             [](std::unique_ptr<Line>& l, PtyPair& p) {
                               l->release();
                               childChangesModes(p.slave);
                               ASSERT_TRUE(l->reacquire());
                               expectRaw(p.modes());
                               l->deinit();
                             }}),
    [](const ::testing::TestParamInfo<WayOut>& p) { return std::string(p.param.name); });

TEST(TerminalLine, AChildIsHandedTheLineRaw) {
  PtyPair pty;
  ASSERT_GE(pty.slave, 0);
  std::unique_ptr<Line> line = makeLineFromSetting("raw-fd:" + std::to_string(pty.slave));
  ASSERT_EQ(line->init(), 5);
  line->release();
  expectRaw(pty.modes());
}

// The ways out that do not unwind, in a forked child that holds the line.
int endOfChild(PtyPair& pty, const std::function<void(Line&)>& leave) {
  pid_t pid = fork();
  if (pid == 0) {
    setUpSignals({{SIGTERM}});  // as the door does
    std::unique_ptr<Line> line = makeLineFromSetting("raw-fd:" + std::to_string(pty.slave));
    if (line->init() != 5) _exit(3);
    leave(*line);
    _exit(4);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(TerminalLine, ASecondEndSignalAndExitPutTheModesBack) {
  {
    PtyPair pty;
    ASSERT_GE(pty.slave, 0);
    const termios before = pty.modes();
    int status = endOfChild(pty, [](Line&) {
      kill(getpid(), SIGTERM);  // the first only asks for the end of the call
      kill(getpid(), SIGTERM);
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(sameModes(pty.modes(), before));
  }
  {
    PtyPair pty;
    ASSERT_GE(pty.slave, 0);
    const termios before = pty.modes();
    int status = endOfChild(pty, [](Line&) { std::exit(7); });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
    EXPECT_TRUE(sameModes(pty.modes(), before));
  }
}

}  // namespace
}  // namespace kivo
