#include "platform/signals.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace kivo {
namespace {

// --- The last words: plain globals of async-signal-safe types ------------

// The local console and both descriptors of each of the four ports.
constexpr int kTerminals = 9;
struct TerminalSlot {
  volatile sig_atomic_t used = 0;
  volatile sig_atomic_t armed = 0;
  pid_t owner = 0;
  TerminalWords words;
  char bytes[512];
  volatile sig_atomic_t length = 0;
};
TerminalSlot gTerminals[kTerminals];

constexpr int kPaths = 8;
struct PathSlot {
  volatile sig_atomic_t used = 0;
  pid_t owner = 0;
  char path[PATH_MAX];
};
PathSlot gPaths[kPaths];

void writeAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

void removePaths() {
  int saved = errno;
  for (PathSlot& s : gPaths)
    if (s.used && s.owner == getpid()) ::unlink(s.path);
  errno = saved;
}

// --- The handlers ----------------------------------------------------------

volatile sig_atomic_t gEndSignal = 0;
volatile sig_atomic_t gResized = 0;
volatile sig_atomic_t gContinued = 0;

constexpr std::array<int, 4> kEnding{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::array<int, 5> kCrashes{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::array<int, 2> kFlags{SIGWINCH, SIGCONT};

// The dispositions found by the first setup (a sanitizer's crash handlers,
// a signal ignored by nohup).
struct sigaction gFound[NSIG];
bool gFoundKnown = false;

bool foundIgnored(int sig) {
  return (gFound[sig].sa_flags & SA_SIGINFO) == 0 && gFound[sig].sa_handler == SIG_IGN;
}

// Dies of sig once the handler returns (sig is blocked until then).
void dieOf(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
}

void onEndSignal(int sig) {
  if (gEndSignal == 0) {
    gEndSignal = sig;
    removePaths();
    return;
  }
  sayLastWords();
  dieOf(sig);
}

void onEndingSignal(int sig) {
  sayLastWords();
  dieOf(sig);
}

volatile sig_atomic_t gPassing = 0;  // passSignalsTo was called
volatile pid_t gPassTo = -1;

void onPassedSignal(int sig, siginfo_t* info, void*) {
  if (!gPassing) {
    onEndingSignal(sig);
    return;
  }
  int saved = errno;
  if (gPassTo > 0 && info != nullptr && info->si_code <= 0) ::kill(gPassTo, sig);
  errno = saved;
}

void onCrashSignal(int sig, siginfo_t* info, void*) {
  sayLastWords();
  sigaction(sig, &gFound[sig], nullptr);
  // A fault raised by an instruction happens again when we return, now into
  // the previous handler; a signal that was sent is sent again.
  if (sig == SIGABRT || info == nullptr || info->si_code <= 0) raise(sig);
}

void onFlagSignal(int sig) {
  if (sig == SIGWINCH) gResized = 1;
  if (sig == SIGCONT) {
    // Whoever stopped us may have changed the modes; raw mode goes back at
    // once (for the keyboard), the display redraws on its next refresh.
    // Only in the foreground: a background job's change would stop it.
    int saved = errno;
    for (TerminalSlot& s : gTerminals) {
      if (!s.armed || !s.words.rawAfterStop || s.owner != getpid()) continue;
      if (tcgetpgrp(s.words.fd) == getpgrp()) tcsetattr(s.words.fd, TCSADRAIN, &s.words.raw);
    }
    errno = saved;
    gContinued = 1;
  }
}

void install(int sig, void (*handler)(int), int flags) {
  struct sigaction act {};
  act.sa_handler = handler;
  act.sa_flags = flags;
  sigemptyset(&act.sa_mask);
  sigaction(sig, &act, nullptr);
}

void atExitGiveBack() { giveBackTerminals(); }

}  // namespace

void setUpSignals(const SignalSetup& setup) {
  if (!gFoundKnown) {
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, nullptr, &gFound[sig]);
    gFoundKnown = true;
    std::atexit(atExitGiveBack);
  }
  install(SIGPIPE, SIG_IGN, 0);
  // No SA_RESTART for the ending ones: a sleeping poll wakes up, and the
  // wait that holds it looks at the flag.
  auto among = [](std::initializer_list<int> set, int sig) {
    for (int e : set)
      if (e == sig) return true;
    return false;
  };
  for (int sig : kEnding) {
    if (among(setup.endSignals, sig)) {
      install(sig, onEndSignal, 0);
    } else if (among(setup.passedOn, sig)) {
      struct sigaction act {};
      act.sa_sigaction = onPassedSignal;
      act.sa_flags = SA_SIGINFO;
      sigemptyset(&act.sa_mask);
      sigaction(sig, &act, nullptr);
    } else if (!foundIgnored(sig)) {
      install(sig, onEndingSignal, 0);
    }
  }
  for (int sig : kCrashes) {
    if (foundIgnored(sig)) continue;
    struct sigaction act {};
    act.sa_sigaction = onCrashSignal;
    act.sa_flags = SA_SIGINFO;
    sigemptyset(&act.sa_mask);
    sigaction(sig, &act, nullptr);
  }
  for (int sig : kFlags)
    if (!foundIgnored(sig)) install(sig, onFlagSignal, SA_RESTART);
}

void passSignalsTo(pid_t child) {
  gPassTo = child;
  gPassing = 1;
}

int endSignalReceived() { return gEndSignal; }

void clearEndSignal() { gEndSignal = 0; }

bool takeResized() {
  if (!gResized) return false;
  gResized = 0;
  return true;
}

bool takeContinued() {
  if (!gContinued) return false;
  gContinued = 0;
  return true;
}

int keepTerminal(const TerminalWords& words) {
  for (int i = 0; i < kTerminals; ++i) {
    TerminalSlot& s = gTerminals[i];
    if (s.used) continue;
    s.used = 1;
    s.words = words;
    s.owner = getpid();
    s.length = 0;
    s.armed = 1;
    return i;
  }
  return -1;
}

void setTerminalBytes(int slot, std::string_view bytes) {
  if (slot < 0 || slot >= kTerminals) return;
  TerminalSlot& s = gTerminals[slot];
  std::size_t n = bytes.size() < sizeof s.bytes ? bytes.size() : sizeof s.bytes - 1;
  s.length = 0;  // a signal in between writes nothing rather than half
  std::memcpy(s.bytes, bytes.data(), n);
  s.length = static_cast<sig_atomic_t>(n);
}

void armTerminal(int slot, bool armed) {
  if (slot >= 0 && slot < kTerminals && gTerminals[slot].used) gTerminals[slot].armed = armed;
}

void forgetTerminal(int slot) {
  if (slot < 0 || slot >= kTerminals) return;
  gTerminals[slot].armed = 0;
  gTerminals[slot].used = 0;
}

int keepPath(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kPaths; ++i) {
    PathSlot& s = gPaths[i];
    if (s.used) continue;
    std::memcpy(s.path, path.c_str(), path.size() + 1);
    s.owner = getpid();
    s.used = 1;
    return i;
  }
  return -1;
}

void forgetPath(int slot) {
  if (slot >= 0 && slot < kPaths) gPaths[slot].used = 0;
}

void giveBackTerminal(int slot) {
  if (slot < 0 || slot >= kTerminals) return;
  TerminalSlot& s = gTerminals[slot];
  if (!s.armed || s.owner != getpid()) return;
  int saved = errno;
  s.armed = 0;
  writeAll(s.words.fd, s.bytes, static_cast<std::size_t>(s.length));
  tcsetattr(s.words.fd, s.words.when, &s.words.found);
  errno = saved;
}

void giveBackTerminals() {
  for (int i = 0; i < kTerminals; ++i) giveBackTerminal(i);
}

void sayLastWords() {
  giveBackTerminals();
  removePaths();
}

void resetSignalsForExec() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace kivo
