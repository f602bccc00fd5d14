// Helpers for the line backend tests: socket pairs, pipes and ptys, and
// bounded reads on both ends. Every wait has a generous upper bound and
// normally returns at once; none of them measures time.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/line.h"

namespace kivo::linetest {

constexpr int kPatienceMs = 3000;

// Two connected stream sockets: `line` for the backend, `peer` for the test
// (the caller's side). Either can be given away (set to -1) before the
// destructor closes what is left.
struct SocketPair {
  int line = -1;
  int peer = -1;
  SocketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      line = fds[0];
      peer = fds[1];
    }
  }
  ~SocketPair() {
    if (line >= 0) close(line);
    if (peer >= 0) close(peer);
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
  // Keeps the kernel's send queue of the line side small, so that a peer
  // that does not read holds output back in the driver.
  void smallSendBuffer() const {
    int size = 1;  // the kernel rounds up to its minimum
    setsockopt(line, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }
  void closePeer() {
    if (peer >= 0) close(peer);
    peer = -1;
  }
};

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void closeRead() {
    if (read >= 0) close(read);
    read = -1;
  }
  void closeWrite() {
    if (write >= 0) close(write);
    write = -1;
  }
};

inline void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t r = ::write(fd, bytes.data(), bytes.size());
    if (r <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(r));
  }
}

// Reads from fd until `count` bytes came, end of file, or the patience ran out.
inline std::string readBytes(int fd, std::size_t count, int patienceMs = kPatienceMs) {
  std::string got;
  while (got.size() < count) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, patienceMs) <= 0) break;
    char buf[4096];
    std::size_t want = std::min(sizeof buf, count - got.size());
    ssize_t r = ::read(fd, buf, want);
    if (r <= 0) break;
    got.append(buf, static_cast<std::size_t>(r));
  }
  return got;
}

// Reads from fd until a read ends with `marker` (the last byte the line
// sent), end of file, or the patience ran out.
inline std::string readThrough(int fd, char marker, int patienceMs = kPatienceMs) {
  std::string got;
  while (got.empty() || got.back() != marker) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, patienceMs) <= 0) break;
    char buf[4096];
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r <= 0) break;
    got.append(buf, static_cast<std::size_t>(r));
  }
  return got;
}

// Whatever fd has now, without waiting.
inline std::string readWaiting(int fd) {
  std::string got;
  char buf[4096];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r <= 0) break;
    got.append(buf, static_cast<std::size_t>(r));
  }
  return got;
}

// Reads from fd until a read ends with `marker`, giving the line its turns
// meanwhile (the driver writes only when it is called), or until the
// patience ran out.
inline std::string readPumping(Line& line, int fd, char marker, int patienceMs = kPatienceMs) {
  std::string got;
  for (int waited = 0; (got.empty() || got.back() != marker) && waited < patienceMs;) {
    std::string part = readWaiting(fd);
    got += part;
    if (part.empty()) {
      line.waitForData(10);
      waited += 10;
    }
  }
  return got;
}

inline bool dataReady(Line& line) { return (line.status() & lineStatusBits::kDataReady) != 0; }
inline bool carrier(Line& line) { return (line.status() & lineStatusBits::kCarrier) != 0; }
inline bool outputEmpty(Line& line) { return (line.status() & lineStatusBits::kOutputEmpty) != 0; }

// Takes every byte the line has decoded by now (after letting it read what
// the descriptor holds).
inline std::string takeReceived(Line& line) {
  line.waitForData(0);
  std::string got;
  while (dataReady(line)) got += static_cast<char>(line.receiveByte());
  return got;
}

// Receives until `count` bytes came or the patience ran out.
inline std::string receiveBytes(Line& line, std::size_t count, int patienceMs = kPatienceMs) {
  std::string got;
  int waited = 0;
  while (got.size() < count && waited < patienceMs) {
    if (!line.waitForData(50)) {
      waited += 50;
      continue;
    }
    while (dataReady(line) && got.size() < count) got += static_cast<char>(line.receiveByte());
  }
  return got;
}

inline void sendText(Line& line, std::string_view bytes) {
  for (char c : bytes) line.sendByte(static_cast<std::uint8_t>(c));
  line.flush();
}

// Waits (in the line) until the carrier is gone or the patience ran out.
inline bool waitCarrierLost(Line& line, int patienceMs = kPatienceMs) {
  for (int waited = 0; waited < patienceMs; waited += 20) {
    if (!carrier(line)) return true;
    line.waitForData(20);
  }
  return !carrier(line);
}

inline bool waitOutputEmpty(Line& line, int patienceMs = kPatienceMs) {
  for (int waited = 0; waited < patienceMs; waited += 20) {
    if (outputEmpty(line)) return true;
    line.waitForData(20);
  }
  return outputEmpty(line);
}

}  // namespace kivo::linetest
