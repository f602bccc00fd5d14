/*
 * Holds the controlling terminal in raw mode while a shared session lives, and puts the found
 * modes back when it ends, at exit() or on one of the handled end or crash signals. What the
 * signal handlers need lies in globals, with gActive as the switch: restoreNow() acts only while
 * it is set, and suspend() clears it so that the handlers leave the terminal alone. Resizes and
 * continues are noted in flags, which the program collects with takeResized() and takeContinued().
 */
#include "platform/tty_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace kivo {
namespace {

// State the signal handlers read: plain globals of async-signal-safe types.
volatile sig_atomic_t gActive = 0;  // raw mode is in force and must be undone
volatile sig_atomic_t gResized = 0;
volatile sig_atomic_t gContinued = 0;
int gFd = -1;
// A forked child inherits these globals and the handlers; comparing getpid() with this value keeps
// it from resetting its parent's terminal.
pid_t gOwner = 0;
termios gOriginal{};
termios gRaw{};
char gReset[512];
volatile sig_atomic_t gResetLength = 0;

std::weak_ptr<TtySession> gSession;

constexpr std::array<int, 4> kEndSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::array<int, 5> kCrashSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::array<int, 2> kFlagSignals{SIGWINCH, SIGCONT};

struct Installed {
  int sig;
  struct sigaction previous;
  bool installed;
};
std::array<Installed, kEndSignals.size() + kCrashSignals.size() + kFlagSignals.size()> gHandlers{};

const struct sigaction* previousAction(int sig) {
  for (const Installed& h : gHandlers)
    if (h.installed && h.sig == sig) return &h.previous;
  return nullptr;
}

void writeAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

void restoreNow() {
  if (!gActive || getpid() != gOwner) return;
  // Cleared first, so a second signal or the exit handler does not write the reset bytes again.
  gActive = 0;
  int saved = errno;
  writeAll(gFd, gReset, static_cast<std::size_t>(gResetLength));
  tcsetattr(gFd, TCSADRAIN, &gOriginal);
  errno = saved;
}

void onEndSignal(int sig) {
  restoreNow();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  // The handler went in only where the default action stood, so this is also what was there
  // before, and the exit status still shows the signal.
  sigaction(sig, &dfl, nullptr);
  raise(sig);  // delivered with the default action once this handler returns
}

void onCrashSignal(int sig, siginfo_t* info, void*) {
  restoreNow();
  const struct sigaction* prev = previousAction(sig);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  // The earlier action goes back before the signal recurs. A bad memory read has an si_code above
  // 0 and faults again on return; a signal sent with kill() has 0 and is raised again.
  sigaction(sig, prev ? prev : &dfl, nullptr);
  // A fault raised by an instruction happens again when we return, now into
  // the previous handler; a signal that was sent is sent again.
  if (sig == SIGABRT || info == nullptr || info->si_code <= 0) raise(sig);
}

void onFlagSignal(int sig) {
  if (sig == SIGWINCH) gResized = 1;
  if (sig == SIGCONT) {
    // Whoever stopped us may have changed the modes; put raw mode back at
    // once (for the keyboard), the display redraws on its next refresh.
    // Only in the foreground: a background job's change would stop it.
    int saved = errno;
    if (gActive && getpid() == gOwner && tcgetpgrp(gFd) == getpgrp())
      tcsetattr(gFd, TCSADRAIN, &gRaw);
    errno = saved;
    gContinued = 1;
  }
}

void installHandlers() {
  std::size_t i = 0;
  auto install = [&](int sig, bool onlyIfDefault, struct sigaction& act) {
    Installed& h = gHandlers[i++];
    h.sig = sig;
    h.installed = false;
    if (sigaction(sig, nullptr, &h.previous) != 0) return;
    // A handler the program set itself, or an ignored signal such as SIGHUP under nohup, is left
    // as it is. Crash signals are taken over even from a handler, since onCrashSignal() hands on
    // to it.
    if (onlyIfDefault && h.previous.sa_handler != SIG_DFL) return;
    if ((h.previous.sa_flags & SA_SIGINFO) == 0 && h.previous.sa_handler == SIG_IGN) return;
    if (sigaction(sig, &act, nullptr) == 0) h.installed = true;
  };
  struct sigaction end {};
  end.sa_handler = onEndSignal;
  sigemptyset(&end.sa_mask);
  for (int sig : kEndSignals) install(sig, true, end);
  struct sigaction crash {};
  crash.sa_sigaction = onCrashSignal;
  crash.sa_flags = SA_SIGINFO;
  sigemptyset(&crash.sa_mask);
  for (int sig : kCrashSignals) install(sig, false, crash);
  struct sigaction flag {};
  flag.sa_handler = onFlagSignal;
  // Lets a blocked read() go on after a resize instead of failing with EINTR.
  flag.sa_flags = SA_RESTART;
  sigemptyset(&flag.sa_mask);
  for (int sig : kFlagSignals) install(sig, true, flag);
}

void uninstallHandlers() {
  for (Installed& h : gHandlers) {
    if (h.installed) sigaction(h.sig, &h.previous, nullptr);
    h.installed = false;
  }
}

termios rawModes(const termios& original) {
  termios t = original;
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF);
  // Without ISIG, Ctrl-C arrives as byte 3 rather than as SIGINT. The output flags are not
  // touched, so newline translation stays as it was found.
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

void atExitRestore() { restoreNow(); }

}  // namespace

bool isControllingTerminal(int fd) {
  if (fd < 0 || !isatty(fd)) return false;
  int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return false;
  struct stat a {
  }, b{};
  bool same = fstat(fd, &a) == 0 && fstat(tty, &b) == 0 && a.st_rdev == b.st_rdev;
  ::close(tty);
  return same;
}

std::shared_ptr<TtySession> TtySession::current() { return gSession.lock(); }

std::shared_ptr<TtySession> TtySession::acquire(std::string* why) {
  if (auto s = gSession.lock()) return s;
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (why) *why = "no controlling terminal";
    return nullptr;
  }
  // Changing the modes from the background would by default stop the process with SIGTTOU, so that
  // case is refused up front.
  if (tcgetpgrp(fd) != getpgrp()) {
    ::close(fd);
    if (why) *why = "the program runs in the background of its terminal";
    return nullptr;
  }
  termios original{};
  if (tcgetattr(fd, &original) != 0) {
    ::close(fd);
    if (why) *why = std::string("cannot read the terminal's modes: ") + std::strerror(errno);
    return nullptr;
  }
  // atexit() entries cannot be taken back, so one serves later sessions too; with no session
  // gActive is 0 and it does nothing.
  static bool atExitRegistered = false;
  if (!atExitRegistered) {
    std::atexit(atExitRestore);
    atExitRegistered = true;
  }
  gFd = fd;
  gOwner = getpid();
  gOriginal = original;
  gResetLength = 0;
  gResized = 0;
  gContinued = 0;
  installHandlers();
  gRaw = rawModes(original);
  tcsetattr(fd, TCSADRAIN, &gRaw);
  gActive = 1;
  std::shared_ptr<TtySession> s(new TtySession(fd));
  gSession = s;
  return s;
}

TtySession::TtySession(int fd) : fd_(fd) {}

TtySession::~TtySession() {
  // While suspended the found modes are already in force, so there is nothing to undo.
  if (suspendDepth_ == 0) restoreNow();
  gActive = 0;
  uninstallHandlers();
  gFd = -1;
  ::close(fd_);
}

void TtySession::suspend() {
  if (suspendDepth_++ > 0) return;
  // The display has already left full screen; only the modes are left.
  gActive = 0;
  tcsetattr(fd_, TCSADRAIN, &gOriginal);
}

void TtySession::resume() {
  // Calls nest: after two suspends the first resume goes from 2 to 1 and changes nothing. A resume
  // without a suspend is ignored.
  if (suspendDepth_ == 0 || --suspendDepth_ > 0) return;
  reapplyRawMode();
}

void TtySession::reapplyRawMode() {
  if (suspendDepth_ > 0) return;
  if (tcgetpgrp(fd_) == getpgrp()) tcsetattr(fd_, TCSADRAIN, &gRaw);
  // Set even in the background, where the modes were left alone: onFlagSignal() then applies them
  // on a SIGCONT in the foreground.
  gActive = 1;
}

void TtySession::setEmergencyReset(std::string_view bytes) {
  // At most 511 bytes are kept; of 600 the last 89 are dropped.
  std::size_t n = bytes.size() < sizeof gReset ? bytes.size() : sizeof gReset - 1;
  gResetLength = 0;  // a signal in between writes nothing rather than half
  std::memcpy(gReset, bytes.data(), n);
  gResetLength = static_cast<sig_atomic_t>(n);
}

bool TtySession::takeResized() {
  if (!gResized) return false;
  // Cleared before the caller acts on it, so a later resize sets the flag anew; several resizes
  // before this call count as one.
  gResized = 0;
  return true;
}

bool TtySession::takeContinued() {
  if (!gContinued) return false;
  gContinued = 0;
  return true;
}

void TtySession::emergencyRestore() { restoreNow(); }

}  // namespace kivo
