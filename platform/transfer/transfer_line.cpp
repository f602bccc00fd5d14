/*
 * Turns a line setting into descriptors that can be polled, read and written without blocking. A
 * serial device is opened, made raw and returned straight away, while descriptors that already
 * exist go on to a common check for being open and for being sockets. What open() changed is
 * recorded in the object's fields and the destructor acts on those alone, so a failed open()
 * cleans up simply by dropping the half-built object.
 */
#include "platform/transfer/transfer_line.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kivo {
namespace {

bool isSocket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Termios takes named constants, not numbers, so a rate has to be in the table: 115200 gives
// B115200, while 14400 returns false and leaves constant untouched.
bool rateConstant(long rate, speed_t& constant) {
  static const struct {
    long rate;
    speed_t constant;
  } kRates[] = {
      {300, B300},         {600, B600},         {1200, B1200},       {2400, B2400},
      {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
      {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},
      {921600, B921600},   {1000000, B1000000}, {1500000, B1500000}, {2000000, B2000000},
      {3000000, B3000000}, {4000000, B4000000},
  };
  for (const auto& r : kRates) {
    if (r.rate == rate) {
      constant = r.constant;
      return true;
    }
  }
  return false;
}

// Returns the flags as they were before the change, or -1 when they cannot be read, which the
// destructor takes as nothing to put back.
int takeNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return flags;
}

}  // namespace

struct TransferLine::Saved {
  termios found{};
};

int findInheritedSocket() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int found = -1;
  int count = 0;
  int dirFd = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long n = std::strtol(e->d_name, &end, 10);
    // Skips "." and "..", which hold no digits, the three standard descriptors, and the one
    // opendir() itself uses for this listing.
    if (end == e->d_name || *end != '\0' || n <= 2 || n == dirFd) continue;
    int fd = static_cast<int>(n);
    if (!isSocket(fd)) continue;
    int type = 0;
    socklen_t len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) continue;
    int listening = 0;
    len = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening) continue;
    sockaddr_storage peer{};
    len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
    found = fd;
    ++count;
  }
  closedir(dir);
  // With two candidates nothing tells which one is the caller, so the answer is -1, the same as
  // for none.
  return count == 1 ? found : -1;
}

std::unique_ptr<TransferLine> TransferLine::open(const LineSetting& setting, long baudRate,
                                                 std::string& error) {
  std::unique_ptr<TransferLine> line(new TransferLine());
  switch (setting.kind) {
    case LineKind::Serial: {
      // O_NONBLOCK keeps the open from waiting for carrier, as CLOCAL may not be set yet; O_NOCTTY
      // keeps the port from becoming the controlling terminal.
      int fd = ::open(setting.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        error = setting.device + ": " + std::strerror(errno);
        return nullptr;
      }
      line->inFd_ = line->outFd_ = fd;
      line->ownsFd_ = true;
      line->saved_ = std::make_unique<Saved>();
      if (tcgetattr(fd, &line->saved_->found) != 0) {
        error = setting.device + ": not a serial device";
        return nullptr;
      }
      line->haveTermios_ = true;
      termios t = line->saved_->found;
      cfmakeraw(&t);
      t.c_cflag &= ~tcflag_t{CSIZE | PARENB | CSTOPB | HUPCL};
      t.c_cflag |= CS8 | CREAD | CLOCAL;
      // cfmakeraw() clears IXON but not IXOFF, which would put XON and XOFF bytes into a binary
      // stream.
      t.c_iflag &= ~tcflag_t{IXON | IXOFF | IXANY};
      t.c_cc[VMIN] = 1;
      t.c_cc[VTIME] = 0;
      // A locked rate wins: 115200 with a caller at 2400 sets the port to 115200. With both zero,
      // or a rate missing from the table, the port keeps its speed.
      long rate = setting.lockedRate != 0 ? setting.lockedRate : baudRate;
      speed_t constant;
      if (rate != 0 && rateConstant(rate, constant)) {
        cfsetispeed(&t, constant);
        cfsetospeed(&t, constant);
      }
      if (tcsetattr(fd, TCSANOW, &t) != 0) {
        error = setting.device + ": " + std::strerror(errno);
        return nullptr;
      }
      int bits = 0;
      // A device with no modem lines to report fails this ioctl, and carrier() then returns true
      // without asking.
      line->modemLines_ = ioctl(fd, TIOCMGET, &bits) == 0;
      return line;
    }
    case LineKind::TelnetFd:
    case LineKind::RawFd:
      line->inFd_ = line->outFd_ = setting.fd;
      line->telnet_ = setting.kind == LineKind::TelnetFd;
      break;
    case LineKind::Stdio:
      line->inFd_ = 0;
      line->outFd_ = 1;
      break;
    case LineKind::TcpListen:
      line->inFd_ = line->outFd_ = findInheritedSocket();
      line->telnet_ = true;
      if (line->inFd_ < 0) {
        error = "tcp-listen: no inherited connection";
        return nullptr;
      }
      break;
  }
  if (fcntl(line->inFd_, F_GETFL) < 0 || fcntl(line->outFd_, F_GETFL) < 0) {
    error = "descriptor " + std::to_string(line->inFd_) + " is not open";
    return nullptr;
  }
  line->inSocket_ = isSocket(line->inFd_);
  line->outSocket_ = isSocket(line->outFd_);
  if (!line->inSocket_) line->savedInFlags_ = takeNonBlocking(line->inFd_);
  if (!line->outSocket_ && line->outFd_ != line->inFd_) {
    line->savedOutFlags_ = takeNonBlocking(line->outFd_);
  }
  return line;
}

TransferLine::~TransferLine() {
  if (savedInFlags_ >= 0) fcntl(inFd_, F_SETFL, savedInFlags_);
  if (savedOutFlags_ >= 0) fcntl(outFd_, F_SETFL, savedOutFlags_);
  if (ownsFd_ && inFd_ >= 0) {
    if (haveTermios_) {
      termios t = saved_->found;
      t.c_cflag &= ~tcflag_t{HUPCL};  // closing must not drop DTR: the caller goes back to the BBS
      tcsetattr(inFd_, TCSANOW, &t);
    }
    ::close(inFd_);
  }
}

bool TransferLine::carrier() {
  if (!modemLines_) return true;
  int bits = 0;
  // A failed query is not taken for a hang-up; the relay notices a dead device by its read and
  // write errors.
  if (ioctl(inFd_, TIOCMGET, &bits) != 0) return true;
  return (bits & TIOCM_CAR) != 0;
}

}  // namespace kivo
