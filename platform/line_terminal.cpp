#include "platform/line_terminal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/signals.h"

namespace kivo {
namespace {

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
  }
  for (int i = 0; i < count_; ++i) {
    termios raw = rawLineModes(held_[i].found);
    if (held_[i].words < 0) {
      TerminalWords words;
      words.fd = held_[i].fd;
      words.found = held_[i].found;
      held_[i].words = keepTerminal(words);
    } else {
      armTerminal(held_[i].words, true);
    }
    if (tcsetattr(held_[i].fd, TCSANOW, &raw) != 0) {
      if (why) *why = "cannot put the terminal in raw mode: " + std::string(std::strerror(errno));
      giveBack();
      return false;
    }
  }
  raw_ = count_ > 0;
  return true;
}

LineTerminal::~LineTerminal() {
  giveBack();
  for (int i = 0; i < count_; ++i) forgetTerminal(held_[i].words);
}

void LineTerminal::giveBack() {
  if (!raw_) return;
  raw_ = false;
  for (int i = 0; i < count_; ++i) {
    armTerminal(held_[i].words, false);
    // TCSANOW: the bytes already written were processed as they were
    // written, and a caller who stopped reading must not hold the door here.
    tcsetattr(held_[i].fd, TCSANOW, &held_[i].found);
  }
}

}  // namespace kivo
