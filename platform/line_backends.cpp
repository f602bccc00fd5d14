#include "platform/line_backends.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/line_stream.h"
#include "platform/line_terminal.h"

namespace kivo {
namespace {

// raw-fd:N and stdio: the bytes as they are; a terminal in raw mode.
class RawLine final : public StreamLine {
 public:
  RawLine(int inFd, int outFd, bool stdio, const LineOptions& options)
      : StreamLine(options), givenIn_(inFd), givenOut_(outFd), stdio_(stdio) {}
  ~RawLine() override { finish(); }

 protected:
  bool openStream() override {
    setDescriptors(givenIn_, givenOut_, false);
    return true;
  }

  bool takeDevice() override {
    std::string why;
    return terminal_.take(fd(), outFd(), &why) || fail(why);
  }
  // The transfer program gets the line raw; every other letting go puts
  // the terminal back as it was found.
  void putDeviceBack(bool toChild) override {
    if (!toChild) terminal_.giveBack();
  }

  void applyDtr(bool on) override {
    if (on) return;
    // The terminal's modes back before its descriptors go, even when a
    // child had the line (the line is then not held).
    terminal_.giveBack();
    if (!stdio_) {
      hangUpSocket();  // shuts a socket down; a pipe or terminal is closed
      return;
    }
    // A socket on standard input/output (inetd, socat) is shut down first:
    // whoever else holds it, the caller is gone. Closing standard input and
    // output would let the next open() take their numbers; /dev/null in
    // their place hangs up just as well.
    int in = fd(), out = outFd();
    if (inIsSocket() && in >= 0) shutdown(in, SHUT_RDWR);
    if (outIsSocket() && out >= 0 && out != in) shutdown(out, SHUT_RDWR);
    detachDescriptors();
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return;
    if (in >= 0) dup2(null, in);
    if (out >= 0 && out != in) dup2(null, out);
    if (null != in && null != out) close(null);
  }

 private:
  int givenIn_;
  int givenOut_;
  bool stdio_;
  LineTerminal terminal_;
};

// A whole decimal number in [0, max]; nothing for anything else.
std::optional<long> number(std::string_view text, long max) {
  // The length is tested before any arithmetic, which bounds value to 9999999999, within a 64-bit
  // long. Leading zeros count towards the ten characters.
  if (text.empty() || text.size() > 10) return std::nullopt;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  // substr shortens itself to what is there, so a text shorter than the prefix simply compares
  // unequal.
  return text.substr(0, prefix.size()) == prefix;
}

// A line without a driver behind it.
class NullLine final : public Line {
 public:
  explicit NullLine(std::string why) : why_(std::move(why)) {}
  int init() override { return 0; }
  void setFlowControl(std::uint8_t) override {}
  void setSpeed(std::uint8_t) override {}
  void sendByte(std::uint8_t) override {}
  std::uint8_t receiveByte() override { return 0; }
  std::uint16_t status() override {
    return lineStatusBits::kAlwaysSet | lineStatusBits::kOutputRoom | lineStatusBits::kOutputEmpty;
  }
  void deinit() override {}
  void setDtr(bool) override {}
  void purgeOutput() override {}
  bool waitForData(int timeoutMs) override { return waitForDataOrFd(timeoutMs, -1); }
  bool waitForDataOrFd(int timeoutMs, int otherFd) override {
    pollfd p{otherFd, POLLIN, 0};
    poll(otherFd >= 0 ? &p : nullptr, otherFd >= 0 ? 1 : 0, timeoutMs > 0 ? timeoutMs : 0);
    return false;
  }
  bool reacquire() override { return false; }
  std::string lastError() const override { return why_; }

 private:
  std::string why_;
};

}  // namespace

std::unique_ptr<Line> makeNullLine(std::string why) {
  return std::make_unique<NullLine>(std::move(why));
}

Line& nullLine() {
  static NullLine line{std::string()};
  return line;
}

std::optional<LineSetting> parseLineSetting(std::string_view text) {
  LineSetting s;
  if (startsWith(text, "serial:")) {
    s.kind = LineKind::Serial;
    std::string_view rest = text.substr(7);
    // DEVICE@RATE locks the rate; an '@' not followed by a number belongs to
    // the device name.
    std::size_t at = rest.rfind('@');
    if (at != std::string_view::npos) {
      // "serial:/dev/ttyS1@38400" gives the device /dev/ttyS1 locked at 38400. A rate of 0 does
      // not count as one, so "@0" stays part of the name.
      if (auto rate = number(rest.substr(at + 1), 99999999); rate && *rate > 0) {
        s.lockedRate = *rate;
        rest = rest.substr(0, at);
      }
    }
    // Catches "serial:" alone and also "serial:@9600", where taking off the rate leaves no device.
    if (rest.empty()) return std::nullopt;
    s.device = std::string(rest);
    return s;
  }
  if (startsWith(text, "telnet-fd:") || startsWith(text, "raw-fd:")) {
    bool telnet = startsWith(text, "telnet-fd:");
    // 10 and 7 are the lengths of the two prefixes. Only the number is checked here, not whether
    // the descriptor is open.
    auto fd = number(text.substr(telnet ? 10 : 7), 1 << 20);
    if (!fd) return std::nullopt;
    s.kind = telnet ? LineKind::TelnetFd : LineKind::RawFd;
    s.fd = static_cast<int>(*fd);
    return s;
  }
  if (text == "stdio") {
    s.kind = LineKind::Stdio;
    return s;
  }
  if (startsWith(text, "tcp-listen:")) {
    std::string_view rest = text.substr(11);
    // The last colon separates the port, so colons within an IPv6 address do no harm:
    // "tcp-listen:[::1]:2323" gives host ::1 and port 2323. The host may be empty, but the colon
    // is required.
    std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto port = number(rest.substr(colon + 1), 65535);
    if (!port) return std::nullopt;
    std::string_view host = rest.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    }
    s.kind = LineKind::TcpListen;
    s.host = std::string(host);
    s.port = static_cast<int>(*port);
    return s;
  }
  return std::nullopt;
}

namespace {

// Ports count from 0 while the variables count from 1: port 0 reads KIVO_COM1 and defaults to
// /dev/ttyS0.
std::string portVariable(int port) { return "KIVO_COM" + std::to_string(port + 1); }

std::string portDefault(int port) { return "serial:/dev/ttyS" + std::to_string(port); }

// The port's variable when it is set (and not empty).
const char* portValue(int port) {
  // The pointer leads into the environment itself, so it must be used or copied before the
  // variable is changed.
  const char* value = std::getenv(portVariable(port).c_str());
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

std::string lineSettingForPort(int port) {
  if (port < 0 || port > 3) return {};
  const char* value = portValue(port);
  return value != nullptr ? value : portDefault(port);
}

std::string lineFallbackNote(int port) {
  if (port < 0 || port > 3 || portValue(port) != nullptr) return {};
  return portVariable(port) + " is not set: COM" + std::to_string(port + 1) + " is " +
         portDefault(port) + " (a BBS sets KIVO_COMn for every port it uses)";
}

long speedCodeRate(std::uint8_t speedCode) {
  static const long kRates[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};
  // The top three bits are the index, so it stays within 0 to 7. For 0xA3 (binary 10100011) it is
  // 5, which gives 2400.
  return kRates[speedCode >> 5];
}

std::unique_ptr<Line> makeLine(int port, const LineOptions& options) {
  if (port < 0 || port > 3) return makeNullLine("no such port");
  LineOptions labelled = options;
  const char* value = portValue(port);
  labelled.label = value != nullptr ? portVariable(port) + "=" + value
                                    : portVariable(port) + " (not set)=" + portDefault(port);
  return makeLineFromSetting(lineSettingForPort(port), labelled);
}

std::unique_ptr<Line> makeLineFromSetting(std::string_view setting, const LineOptions& options) {
  std::optional<LineSetting> s = parseLineSetting(setting);
  if (!s) {
    std::string why = "not a kind of line this door knows";
    if (options.label.empty()) why = "\"" + std::string(setting) + "\": " + why;
    return makeNullLine(options.label.empty() ? why : options.label + ": " + why);
  }
  switch (s->kind) {
    case LineKind::Serial:
      return makeSerialLine(s->device, s->lockedRate, options);
    case LineKind::TelnetFd:
      return makeTelnetLine(s->fd, s->fd, options);
    case LineKind::TcpListen:
      return makeTelnetListenLine(s->host, s->port, options);
    case LineKind::RawFd:
      return makeRawLine(s->fd, s->fd, options);
    case LineKind::Stdio:
      return std::make_unique<RawLine>(0, 1, true, options);
  }
  return makeNullLine("unknown line setting");
}

std::unique_ptr<Line> makeRawLine(int inFd, int outFd, const LineOptions& options) {
  return std::make_unique<RawLine>(inFd, outFd, false, options);
}

std::unique_ptr<Line> makeStreamLine(int inFd, int outFd, bool telnet, const LineOptions& options) {
  if (telnet) return makeTelnetLine(inFd, outFd, options);
  return makeRawLine(inFd, outFd, options);
}

}  // namespace kivo
