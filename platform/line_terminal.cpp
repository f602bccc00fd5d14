#include "platform/line_terminal.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kivo {
namespace {

// What the emergency restore reads: plain globals, set with the signal
// flag cleared so that a handler never sees half an entry.
constexpr int kSlots = 2;
int gFd[kSlots] = {-1, -1};
termios gFound[kSlots]{};
volatile sig_atomic_t gArmed[kSlots] = {0, 0};
pid_t gOwner = 0;

void arm(int fd, const termios& found) {
  for (int i = 0; i < kSlots; ++i) {
    if (gArmed[i] && gFd[i] != fd) continue;
    gArmed[i] = 0;
    gFd[i] = fd;
    gFound[i] = found;
    gOwner = getpid();
    gArmed[i] = 1;
    return;
  }
}

void disarm(int fd) {
  for (int i = 0; i < kSlots; ++i) {
    if (gArmed[i] && gFd[i] == fd) gArmed[i] = 0;
  }
}

void atExitRestore() { restoreLineTerminalsNow(); }

bool sameTerminal(int a, int b) {
  if (a == b) return true;
  struct stat sa {
  }, sb{};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

}  // namespace

termios rawLineModes(const termios& found) {
  termios t = found;
  cfmakeraw(&t);  // keeps the speed
  t.c_iflag &= ~tcflag_t{IXON | IXOFF | IXANY};
  t.c_cflag &= ~tcflag_t{CSIZE | PARENB};
  t.c_cflag |= CS8 | CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

bool LineTerminal::take(int inFd, int outFd, std::string* why) {
  if (!known_) {
    known_ = true;
    for (int fd : {inFd, outFd}) {
      if (fd < 0 || !isatty(fd)) continue;
      if (count_ == 1 && sameTerminal(held_[0].fd, fd)) continue;
      termios found{};
      if (tcgetattr(fd, &found) != 0) continue;
      held_[count_].fd = fd;
      held_[count_].found = found;
      ++count_;
    }
    static bool atExitRegistered = false;
    if (count_ > 0 && !atExitRegistered) {
      std::atexit(atExitRestore);
      atExitRegistered = true;
    }
  }
  for (int i = 0; i < count_; ++i) {
    termios raw = rawLineModes(held_[i].found);
    arm(held_[i].fd, held_[i].found);
    if (tcsetattr(held_[i].fd, TCSANOW, &raw) != 0) {
      if (why) *why = "cannot put the terminal in raw mode: " + std::string(std::strerror(errno));
      giveBack();
      return false;
    }
  }
  raw_ = count_ > 0;
  return true;
}

void LineTerminal::giveBack() {
  if (!raw_) return;
  raw_ = false;
  for (int i = 0; i < count_; ++i) {
    disarm(held_[i].fd);
    // TCSANOW: the bytes already written were processed as they were
    // written, and a caller who stopped reading must not hold the door here.
    tcsetattr(held_[i].fd, TCSANOW, &held_[i].found);
  }
}

void restoreLineTerminalsNow() {
  if (getpid() != gOwner) return;
  int saved = errno;
  for (int i = 0; i < kSlots; ++i) {
    if (!gArmed[i]) continue;
    gArmed[i] = 0;
    tcsetattr(gFd[i], TCSANOW, &gFound[i]);
  }
  errno = saved;
}

}  // namespace kivo
