// The terminal session and the display on a pseudo-terminal that a forked
// child makes its controlling terminal: no real terminal is needed.
#include "platform/tty_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "platform/display.h"
#include "platform/monitor/monitor_server.h"
#include "platform/screen.h"
#include "platform/signals.h"

namespace kivo {
namespace {

struct ChildResult {
  int status = 0;
  std::string output;   // what the child wrote on the terminal
  std::string reports;  // what it told us through the pipe
  termios before{}, after{};
};

bool sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

bool isRaw(int fd) {
  termios t{};
  return tcgetattr(fd, &t) == 0 && (t.c_lflag & (ICANON | ECHO | ISIG)) == 0 &&
         (t.c_iflag & (ICRNL | IXON)) == 0;
}

// Runs body in a child whose controlling terminal is a fresh 80 x 25
// pseudo-terminal; body reports through the descriptor it is given.
ChildResult runOnPty(const std::function<void(int report)>& body) {
  ChildResult r;
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
    return r;
  }
  std::string slaveName = ptsname(master);
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  ioctl(master, TIOCSWINSZ, &ws);
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return r;
  }
  // Held open here for the whole run, so the master never reports a hang-up
  // (before the child opens the terminal and after it ends).
  int held = open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  tcgetattr(held, &r.before);  // the modes as the pty starts
  pid_t pid = fork();
  if (pid == 0) {
    // Start as a fresh program does: its signals set up once.
    setUpSignals({});
    setsid();
    int slave = open(slaveName.c_str(), O_RDWR | O_CLOEXEC);
    ioctl(slave, TIOCSCTTY, 0);
    close(pipeFds[0]);
    body(pipeFds[1]);
    _exit(0);
  }
  close(pipeFds[1]);
  // Keep reading the terminal so the child never blocks on a full buffer,
  // until the child has ended and its reports are all read.
  bool childDone = false, reportsDone = false;
  for (int rounds = 0; rounds < 500 && !(childDone && reportsDone); ++rounds) {
    pollfd p[2] = {{master, POLLIN, 0}, {pipeFds[0], POLLIN, 0}};
    poll(p, reportsDone ? 1 : 2, 20);
    char buf[4096];
    if (p[0].revents & POLLIN) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) r.output.append(buf, static_cast<std::size_t>(n));
    }
    if (!reportsDone && (p[1].revents & (POLLIN | POLLHUP))) {
      ssize_t n = read(pipeFds[0], buf, sizeof buf);
      if (n > 0)
        r.reports.append(buf, static_cast<std::size_t>(n));
      else
        reportsDone = true;
    }
    if (!childDone && waitpid(pid, &r.status, WNOHANG) == pid) childDone = true;
  }
  if (!childDone) {
    kill(pid, SIGKILL);
    waitpid(pid, &r.status, 0);
    ADD_FAILURE() << "the child did not end";
  }
  for (;;) {  // what is left on the terminal
    pollfd p{master, POLLIN, 0};
    char buf[4096];
    ssize_t n = poll(&p, 1, 0) == 1 ? read(master, buf, sizeof buf) : 0;
    if (n <= 0) break;
    r.output.append(buf, static_cast<std::size_t>(n));
  }
  tcgetattr(held, &r.after);
  close(held);
  close(pipeFds[0]);
  close(master);
  return r;
}

void report(int fd, const char* what) {
  ssize_t n = write(fd, what, std::strlen(what));
  (void)n;
}

enum class WayOut { Return, Exit, Term, Hup, Int, Segv, Abort };

struct WayOutCase {
  const char* name;
  WayOut way;
  int signal;  // the child dies of this, 0: it exits
};

void PrintTo(const WayOutCase& c, std::ostream* os) { *os << c.name; }

class TerminalRestored : public ::testing::TestWithParam<WayOutCase> {};

TEST_P(TerminalRestored, OnThisWayOut) {
  const WayOutCase c = GetParam();
  ChildResult r = runOnPty([&](int out) {
    std::shared_ptr<TtySession> s = TtySession::acquire();
    if (!s) _exit(90);
    if (isRaw(s->fd())) report(out, "raw ");
    switch (c.way) {
      case WayOut::Return:
        s.reset();
        _exit(0);
      case WayOut::Exit:
        std::exit(3);
      case WayOut::Term:
        raise(SIGTERM);
        break;
      case WayOut::Hup:
        raise(SIGHUP);
        break;
      case WayOut::Int:
        raise(SIGINT);
        break;
      case WayOut::Segv: {
        // A write to a page without access: a real fault, which a sanitizer
        // does not catch before the signal.
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile int*>(page) = 1;
        break;
      }
      case WayOut::Abort:
        std::abort();
    }
    _exit(91);
  });
  EXPECT_EQ(r.reports, "raw ") << c.name;
  if (c.signal != 0 && WIFSIGNALED(r.status)) {
    EXPECT_EQ(WTERMSIG(r.status), c.signal) << c.name;
  } else if (c.way == WayOut::Segv) {
    // A sanitizer takes the fault over and exits with its own code.
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) != 0) << c.name;
  } else {
    EXPECT_TRUE(WIFEXITED(r.status)) << c.name;
    EXPECT_EQ(c.signal, 0) << c.name << " should have died of its signal";
  }
  EXPECT_TRUE(sameModes(r.before, r.after)) << c.name << ": the terminal was left changed";
}

INSTANTIATE_TEST_SUITE_P(WaysOut, TerminalRestored,
                         ::testing::Values(WayOutCase{"normal end", WayOut::Return, 0},
                                           WayOutCase{"exit without unwinding", WayOut::Exit, 0},
                                           WayOutCase{"SIGTERM", WayOut::Term, SIGTERM},
                                           WayOutCase{"SIGHUP", WayOut::Hup, SIGHUP},
                                           WayOutCase{"SIGINT", WayOut::Int, SIGINT},
                                           WayOutCase{"crash", WayOut::Segv, SIGSEGV},
                                           WayOutCase{"abort", WayOut::Abort, SIGABRT}),
                         [](const auto& testInfo) {
                           std::string n = testInfo.param.name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// The parts of a program end in any order: with the local console's
// session ended first (as the door gives the terminal back before it closes
// the monitor socket), SIGTERM still finds the socket's last words.
TEST(TtySession, ASignalAfterTheSessionEndedStillRemovesTheMonitorSocket) {
  struct Case {
    const char* name;
    bool endSignal;  // SIGTERM asks for the end (the door) or ends the program
  };
  for (const Case& c : {Case{"the door", true}, Case{"a program without end signals", false}}) {
    char dir[] = "/tmp/kivo-signals-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/kivo.mon";
    ChildResult r = runOnPty([&](int out) {
      if (c.endSignal) setUpSignals({{SIGTERM, SIGHUP}});
      std::shared_ptr<TtySession> s = TtySession::acquire();
      if (!s) _exit(90);
      std::unique_ptr<MonitorServer> server = MonitorServer::listen(path, {});
      if (!server) _exit(91);
      s.reset();
      raise(SIGTERM);
      report(out, endSignalReceived() == SIGTERM ? "asked" : "not asked");
      _exit(0);
    });
    struct stat st {};
    EXPECT_NE(::lstat(path.c_str(), &st), 0) << c.name << ": the socket is left";
    if (c.endSignal) {
      EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << c.name << r.status;
      EXPECT_EQ(r.reports, "asked") << c.name;
    } else {
      EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGTERM) << c.name << r.status;
    }
    EXPECT_TRUE(sameModes(r.before, r.after)) << c.name;
    ::unlink(path.c_str());
    ::rmdir(dir);
  }
}

TEST(TtySession, SuspendHandsTheModesBackAndResumeTakesThemAgain) {
  ChildResult r = runOnPty([](int out) {
    termios original{};
    {
      int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
      tcgetattr(fd, &original);
      close(fd);
    }
    auto s = TtySession::acquire();
    if (!s) _exit(90);
    s->suspend();
    termios during{};
    tcgetattr(s->fd(), &during);
    report(out, sameModes(original, during) ? "as-before " : "changed ");
    s->resume();
    report(out, isRaw(s->fd()) ? "raw" : "not-raw");
    _exit(0);
  });
  EXPECT_EQ(r.reports, "as-before raw");
}

TEST(TtySession, AContinueAfterAStopPutsRawModeBack) {
  ChildResult r = runOnPty([](int out) {
    auto s = TtySession::acquire();
    if (!s) _exit(90);
    termios cooked{};
    tcgetattr(s->fd(), &cooked);
    cooked.c_lflag |= ICANON | ECHO | ISIG;  // as a shell leaves it
    tcsetattr(s->fd(), TCSANOW, &cooked);
    raise(SIGCONT);
    report(out, isRaw(s->fd()) ? "raw " : "cooked ");
    report(out, takeContinued() ? "redraw" : "no-redraw");
    _exit(0);
  });
  EXPECT_EQ(r.reports, "raw redraw");
}

TEST(TtySession, AProgramWithoutAControllingTerminalGetsNone) {
  ChildResult r;
  pid_t pid = fork();
  if (pid == 0) {
    setsid();  // a new session has no controlling terminal
    std::string why;
    _exit(TtySession::acquire(&why) == nullptr && why == "no controlling terminal" ? 0 : 1);
  }
  waitpid(pid, &r.status, 0);
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0);
}

// The display draws control codes in the cells as the PC's glyphs: none of
// them reaches the terminal as the byte it is.
TEST(DisplayOnPty, CellsAreDrawnAsGlyphsAndTheTerminalIsRestored) {
  ChildResult r = runOnPty([](int out) {
    setenv("TERM", "xterm-256color", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    std::string note;
    auto d = makeDisplay(LocalSettings{"tty", "", ""}, {}, &note);
    report(out, d->active() ? "active " : ("headless: " + note + " ").c_str());
    Screen screen;
    const std::uint8_t codes[] = {0x00, 0x01, 0x07, 0x08, 0x0C, 0x1B, 0x9B, 0xC9};
    int col = 1;
    for (std::uint8_t b : codes) screen.setCell(col++, 2, {b, 0x1E});
    d->refresh(screen);
    d->refresh(screen);  // nothing changed: nothing written
    report(out, d->hasColours() ? "colours" : "mono");
    d.reset();
    _exit(0);
  });
  ASSERT_EQ(r.reports, "active colours");
  const std::string& o = r.output;
  EXPECT_NE(o.find("\u263A"), std::string::npos) << "0x01 as the smiley";
  EXPECT_NE(o.find("\u2022"), std::string::npos) << "0x07 as the bullet";
  EXPECT_NE(o.find("\u2640"), std::string::npos) << "0x0C as the female sign";
  EXPECT_NE(o.find("\u2190"), std::string::npos) << "0x1B as the left arrow";
  EXPECT_NE(o.find("\u00A2"), std::string::npos) << "0x9B as the cent sign";
  EXPECT_NE(o.find("\u2554"), std::string::npos) << "0xC9 as the double corner";
  EXPECT_EQ(o.find('\x07'), std::string::npos) << "a BEL reached the terminal";
  EXPECT_EQ(o.find('\x0C'), std::string::npos) << "a form feed reached the terminal";
  EXPECT_EQ(o.find('\0'), std::string::npos) << "a NUL reached the terminal";
  EXPECT_EQ(o.find("\x1b\x1b"), std::string::npos);
  std::size_t enter = o.rfind("\x1b[?1049h"), leave = o.rfind("\x1b[?1049l");
  EXPECT_NE(leave, std::string::npos) << "full screen never left";
  EXPECT_TRUE(enter == std::string::npos || leave > enter);
  EXPECT_TRUE(sameModes(r.before, r.after));
}

}  // namespace
}  // namespace kivo
