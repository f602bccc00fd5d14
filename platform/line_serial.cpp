// The serial backend: serial:DEVICE[@RATE] through termios.
//
// The port runs raw 8N1 with CLOCAL set, so a dropped DCD does not hang the
// descriptor up; the carrier is read from DCD with TIOCMGET instead. A device
// without modem lines (a pty, some adapters) has the carrier until it hangs
// up (end of input or EIO). HUPCL stays cleared while the door holds the port
// and in the settings it puts back, so no close of the port drops DTR: the
// caller stays on line for the BBS (and for the transfer program, which opens
// the device itself).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/line_backends.h"
#include "platform/line_stream.h"

namespace kivo {
namespace {

struct RateConstant {
  long rate;
  speed_t constant;
};

const RateConstant kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool rateConstant(long rate, speed_t& constant) {
  for (const RateConstant& r : kRates) {
    if (r.rate == rate) {
      constant = r.constant;
      return true;
    }
  }
  return false;
}

class SerialLine final : public StreamLine {
 public:
  SerialLine(std::string device, long lockedRate, const LineOptions& options)
      : StreamLine(options), device_(std::move(device)), lockedRate_(lockedRate) {}
  ~SerialLine() override { finish(); }

 protected:
  bool openStream() override {
    speed_t unused;
    if (lockedRate_ != 0 && !rateConstant(lockedRate_, unused)) {
      return fail(device_ + ": unsupported rate " + std::to_string(lockedRate_));
    }
    int fd = open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(device_ + ": " + std::strerror(errno));
    if (!isatty(fd)) {
      close(fd);
      return fail(device_ + ": not a serial device");
    }
    setDescriptors(fd, fd, true);
    return true;
  }

  bool takeDevice() override {
    if (tcgetattr(outFd(), &found_) != 0) return fail(device_ + ": " + std::strerror(errno));
    haveFound_ = true;
    return apply();
  }

  void putDeviceBack(bool) override {
    if (!haveFound_ || outFd() < 0) return;
    termios t = found_;
    t.c_cflag &= ~tcflag_t{HUPCL};
    tcsetattr(outFd(), TCSANOW, &t);
    haveFound_ = false;
  }

  void applyFlowControl(std::uint8_t flags) override {
    flow_ = flags;
    if (haveFound_) apply();
  }

  void applySpeed(std::uint8_t speedCode) override {
    if (lockedRate_ != 0) return;  // a locked port ignores the caller's speed
    rate_ = speedCodeRate(speedCode);
    if (haveFound_) apply();
  }

  void applyDtr(bool on) override {
    int bits = TIOCM_DTR;
    ioctl(outFd(), on ? TIOCMBIS : TIOCMBIC, &bits);  // a pty has no DTR: ignored
  }

  void dropDeviceOutput() override { tcflush(outFd(), TCOFLUSH); }

  bool readModemLines(bool& dcd) override {
    int bits = 0;
    if (ioctl(outFd(), TIOCMGET, &bits) != 0) return false;
    dcd = (bits & TIOCM_CAR) != 0;
    return true;
  }

  bool childInherits() const override { return false; }

 private:
  bool apply() {
    termios t = found_;
    cfmakeraw(&t);
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | HUPCL | CRTSCTS);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_iflag &= ~tcflag_t{IXON | IXOFF | IXANY};
    if (flow_ & 0x01) t.c_iflag |= IXON;   // XON/XOFF on transmit: obey the caller's
    if (flow_ & 0x08) t.c_iflag |= IXOFF;  // XON/XOFF on receive: send our own
    if (flow_ & 0x02) t.c_cflag |= CRTSCTS;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    long rate = lockedRate_ != 0 ? lockedRate_ : rate_;
    speed_t constant;
    if (rate != 0 && rateConstant(rate, constant)) {
      cfsetispeed(&t, constant);
      cfsetospeed(&t, constant);
    }
    if (tcsetattr(outFd(), TCSANOW, &t) != 0) return fail(device_ + ": " + std::strerror(errno));
    return true;
  }

  std::string device_;
  long lockedRate_ = 0;
  long rate_ = 0;  // 0: the rate the port had
  std::uint8_t flow_ = 0;
  termios found_{};
  bool haveFound_ = false;
};

}  // namespace

std::unique_ptr<Line> makeSerialLine(const std::string& device, long lockedRate,
                                     const LineOptions& options) {
  return std::make_unique<SerialLine>(device, lockedRate, options);
}

}  // namespace kivo
