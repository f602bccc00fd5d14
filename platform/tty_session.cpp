#include "platform/tty_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/signals.h"

namespace kivo {
namespace {

int gWords = -1;  // the last words that give the terminal back
termios gRaw{};

std::weak_ptr<TtySession> gSession;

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
  gRaw = rawModes(original);
  TerminalWords words;
  words.fd = fd;
  words.found = original;
  words.when = TCSADRAIN;
  words.rawAfterStop = true;
  words.raw = gRaw;
  gWords = keepTerminal(words);
  tcsetattr(fd, TCSADRAIN, &gRaw);
  std::shared_ptr<TtySession> s(new TtySession(fd, original));
  gSession = s;
  return s;
}

TtySession::TtySession(int fd, const termios& original) : fd_(fd), original_(original) {}

TtySession::~TtySession() {
  if (suspendDepth_ == 0) {
    if (gWords >= 0) {
      giveBackTerminal(gWords);
    } else {
      tcsetattr(fd_, TCSADRAIN, &original_);  // no slot was free for the words
    }
  }
  forgetTerminal(gWords);
  gWords = -1;
  ::close(fd_);
}

void TtySession::suspend() {
  if (suspendDepth_++ > 0) return;
  // The display has already left full screen; only the modes are left.
  armTerminal(gWords, false);
  tcsetattr(fd_, TCSADRAIN, &original_);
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
  armTerminal(gWords, true);
}

void TtySession::setEmergencyReset(std::string_view bytes) { setTerminalBytes(gWords, bytes); }

}  // namespace kivo
