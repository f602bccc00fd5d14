// The telnet backends: telnet-fd:N and tcp-listen:HOST:PORT.
//
// libtelnet does the protocol: IAC escaping both ways, IAC sequences split
// across reads, and the option negotiation (RFC 1143 queues) against the
// table below, which refuses every option not in it. On top of it the line
// folds CR LF and CR NUL from the caller into one CR (a telnet client sends
// Enter as either), and, until the caller has agreed to binary mode, sends a
// CR as CR NUL (RFC 854: a bare CR is not allowed in the NVT stream).
// clang-format off
#include <stddef.h>  // libtelnet.h uses size_t without including it
#include <libtelnet.h>
// clang-format on
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/line_stream.h"

namespace kivo {
namespace {

const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

// Room kept in the output for telnet answers beyond the driver buffer. The
// decoder reads no more than fits, so a peer that floods requests and does
// not read the answers is slowed down instead of growing the buffer.
constexpr std::size_t kAnswerReserve = 4096;

class TelnetLine final : public StreamLine {
 public:
  TelnetLine(int inFd, int outFd, const LineOptions& options)
      : StreamLine(options), inheritedIn_(inFd), inheritedOut_(outFd) {}
  TelnetLine(std::string host, int port, const LineOptions& options)
      : StreamLine(options), listenHost_(std::move(host)), listenPort_(port), listen_(true) {}
  ~TelnetLine() override {
    finish();
    if (telnet_ != nullptr) telnet_free(telnet_);
  }

 protected:
  bool openStream() override {
    if (listen_) {
      int fd = acceptOne();
      if (fd < 0) return false;
      setDescriptors(fd, fd, true);
    } else {
      setDescriptors(inheritedIn_, inheritedOut_, false);
    }
    telnet_ = telnet_init(kOptions, &TelnetLine::onEvent, 0, this);
    if (telnet_ == nullptr) return fail("telnet: out of memory");
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    return true;
  }

  void encode(const std::uint8_t* data, std::size_t n) override {
    const char* p = reinterpret_cast<const char*>(data);
    if (binaryOut_) {
      telnet_send(telnet_, p, n);
      return;
    }
    static const std::uint8_t kNul = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (data[i] != '\r') continue;
      telnet_send(telnet_, p + start, i + 1 - start);
      appendWire(&kNul, 1);
      start = i + 1;
    }
    if (start < n) telnet_send(telnet_, p + start, n - start);
  }

  void decode(const std::uint8_t* data, std::size_t n) override {
    telnet_recv(telnet_, reinterpret_cast<const char*>(data), n);
  }

  std::size_t readAllowance() const override {
    std::size_t limit = options().outputBuffer + kAnswerReserve;
    std::size_t queued = queuedOutput();
    std::size_t answerRoom = queued < limit ? limit - queued : 0;
    return std::min(in_.room(), answerRoom);
  }

  // Units on the wire: IAC IAC, IAC WILL/WONT/DO/DONT option, IAC SB ... IAC
  // SE, IAC command, CR NUL, and single bytes.
  std::size_t unitEnd(const std::vector<std::uint8_t>& wire, std::size_t pos) const override {
    std::size_t i = 0;
    while (i < wire.size()) {
      std::size_t len = 1;
      if (wire[i] == TELNET_IAC && i + 1 < wire.size()) {
        std::uint8_t cmd = wire[i + 1];
        if (cmd >= TELNET_WILL && cmd <= TELNET_DONT) {
          len = 3;
        } else if (cmd == TELNET_SB) {
          std::size_t j = i + 2;
          while (j + 1 < wire.size() && !(wire[j] == TELNET_IAC && wire[j + 1] == TELNET_SE)) ++j;
          len = j + 2 - i;
        } else {
          len = 2;
        }
      } else if (wire[i] == '\r' && !binaryOut_ && i + 1 < wire.size() && wire[i + 1] == 0) {
        len = 2;
      }
      if (pos < i + len) return pos == i ? pos : std::min(i + len, wire.size());
      i += len;
    }
    return wire.size();
  }

  void applyDtr(bool on) override {
    // Dropping DTR hangs up: the connection is shut down both ways, so the
    // caller is gone even though the BBS still holds the same socket (it
    // would otherwise take back a caller the sysop hung up on), then our
    // descriptor is closed.
    if (!on) hangUpSocket();
  }

 private:
  static void onEvent(telnet_t*, telnet_event_t* ev, void* self) {
    static_cast<TelnetLine*>(self)->handle(*ev);
  }

  void handle(const telnet_event_t& ev) {
    switch (ev.type) {
      case TELNET_EV_DATA:
        received(reinterpret_cast<const std::uint8_t*>(ev.data.buffer), ev.data.size);
        break;
      case TELNET_EV_SEND:
        appendWire(reinterpret_cast<const std::uint8_t*>(ev.data.buffer), ev.data.size);
        break;
      case TELNET_EV_DO:
        if (ev.neg.telopt == TELNET_TELOPT_BINARY) binaryOut_ = true;
        break;
      case TELNET_EV_DONT:
        if (ev.neg.telopt == TELNET_TELOPT_BINARY) binaryOut_ = false;
        break;
      default:
        break;  // commands (AYT, BRK, ...) and sub-negotiations are ignored
    }
  }

  // CR LF and CR NUL arrive as CR; the CR's partner may come in a later read.
  void received(const std::uint8_t* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      std::uint8_t b = data[i];
      if (afterCr_ && (b == '\n' || b == 0)) {
        afterCr_ = false;
        continue;
      }
      afterCr_ = b == '\r';
      deliver(b);
    }
  }

  // "HOST:PORT" of a listening socket: the host as set (or "*" for every
  // address), the port as bound.
  std::string boundAddress(int listener) const {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    int port = listenPort_;
    if (getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
      if (a.ss_family == AF_INET) port = ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
      if (a.ss_family == AF_INET6) port = ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    }
    std::string host = listenHost_.empty() ? "*" : listenHost_;
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return host + ":" + std::to_string(port);
  }

  int acceptOne() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    std::string service = std::to_string(listenPort_);
    const char* host = listenHost_.empty() ? nullptr : listenHost_.c_str();
    int rc = getaddrinfo(host, service.c_str(), &hints, &found);
    if (rc != 0) {
      fail("tcp-listen " + listenHost_ + ": " + gai_strerror(rc));
      return -1;
    }
    int listener = -1;
    std::string why = "no address";
    for (addrinfo* a = found; a != nullptr && listener < 0; a = a->ai_next) {
      int s = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
      if (s < 0) continue;
      int one = 1;
      setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      if (bind(s, a->ai_addr, a->ai_addrlen) == 0 && listen(s, 1) == 0) {
        listener = s;
      } else {
        why = std::strerror(errno);
        close(s);
      }
    }
    freeaddrinfo(found);
    if (listener < 0) {
      fail("tcp-listen " + listenHost_ + ":" + service + ": " + why);
      return -1;
    }
    if (options().listening) options().listening(boundAddress(listener));
    int fd = -1;
    do {
      fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) fail(std::string("tcp-listen: accept: ") + std::strerror(errno));
    close(listener);
    if (fd >= 0 && options().listening) options().listening("");
    if (fd >= 0) {
      // Typed keys and their echoes are single bytes; do not hold them back.
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
  }

  int inheritedIn_ = -1;
  int inheritedOut_ = -1;
  std::string listenHost_;
  int listenPort_ = 0;
  bool listen_ = false;

  telnet_t* telnet_ = nullptr;
  bool binaryOut_ = false;
  bool afterCr_ = false;
};

}  // namespace

std::unique_ptr<Line> makeTelnetLine(int inFd, int outFd, const LineOptions& options) {
  return std::make_unique<TelnetLine>(inFd, outFd, options);
}

std::unique_ptr<Line> makeTelnetListenLine(const std::string& host, int port,
                                           const LineOptions& options) {
  return std::make_unique<TelnetLine>(host, port, options);
}

}  // namespace kivo
