// The telnet backends: telnet-fd:N and tcp-listen:HOST:PORT.
//
// The telnet layer is the codec of platform/telnet_codec.h in its door's-line
// role (options, IAC both ways, CR folding from the caller, CR NUL until the
// caller agrees to binary, subnegotiations dropped); the line does the I/O
// around it and cuts a purged output only between the codec's units.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/line_stream.h"
#include "platform/telnet_codec.h"

namespace kivo {
namespace {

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
  ~TelnetLine() override { finish(); }

 protected:
  bool openStream() override {
    if (listen_) {
      int fd = acceptOne();
      if (fd < 0) return false;
      setDescriptors(fd, fd, true);
    } else {
      setDescriptors(inheritedIn_, inheritedOut_, false);
    }
    codec_.start(wire());
    return true;
  }

  void encode(const std::uint8_t* data, std::size_t n) override { codec_.encode(data, n, wire()); }

  void decode(const std::uint8_t* data, std::size_t n) override {
    keys_.clear();
    codec_.decode(data, n, keys_, wire());
    for (std::uint8_t b : keys_) deliver(b);
  }

  std::size_t readAllowance() const override {
    std::size_t limit = options().outputBuffer + kAnswerReserve;
    std::size_t queued = queuedOutput();
    std::size_t answerRoom = queued < limit ? limit - queued : 0;
    return std::min(in_.room(), answerRoom);
  }

  std::size_t unitEnd(const std::vector<std::uint8_t>& wire, std::size_t pos) const override {
    return codec_.unitEnd(wire, pos);
  }

  void applyDtr(bool on) override {
    // Dropping DTR hangs up: the connection is shut down both ways, so the
    // caller is gone even though the BBS still holds the same socket (it
    // would otherwise take back a caller the sysop hung up on), then our
    // descriptor is closed.
    if (!on) hangUpSocket();
  }

 private:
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

  TelnetCodec codec_{TelnetRole::DoorLine};
  std::vector<std::uint8_t> keys_;  // the caller's decoded bytes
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
