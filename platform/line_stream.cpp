#include "platform/line_stream.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/signals.h"

namespace kivo {
namespace {

// Bytes handed to the encoder and the device at a time.
constexpr std::size_t kChunk = 4096;
// status() reads the input at least once per this many calls, so a caller
// that polls the descriptor itself and then asks the status does not spin
// for a whole refresh step.
constexpr int kCallsPerRead = 256;
// There is no poll event for modem lines; while the driver waits on them it
// looks this often.
constexpr int kModemLookMs = 20;
// Output that stalls after the caller's time has ended still gets this long.
constexpr std::int64_t kEndGraceMs = 2 * 1000;
// A full buffer or a drain looks at least this often.
constexpr int kLongestSliceMs = 250;

bool isSocket(int fd) {
  struct stat st {};
  return fd >= 0 && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

int clampMs(std::int64_t ms) {
  if (ms < 0) return 0;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

StreamLine::StreamLine(const LineOptions& options)
    : in_(std::max<std::size_t>(options.inputBuffer, 1)),
      options_(options),
      clock_(options.clock != nullptr ? *options.clock : systemClock()),
      pending_(std::max<std::size_t>(options.outputBuffer, 1)) {
  wire_.reserve(2 * kChunk);
}

void StreamLine::setCallerCharset(CallerCharset charset) {
  if (charset == charset_) return;
  // What is queued was meant for the old character set: it goes to the
  // wire as it is now, and only later bytes are turned.
  while (!pending_.empty()) {
    std::size_t n = 0;
    const std::uint8_t* p = pending_.front(n);
    n = std::min(n, kChunk);
    encodeChunk(p, n);
    pending_.consume(n);
  }
  charset_ = charset;
  if (charset_ == CallerCharset::Utf8 && utf8Out_.empty()) {
    utf8Out_.resize(kChunk * kMaxUtf8PerCp437);
    wire_.reserve(kChunk * kMaxUtf8PerCp437 + kChunk);
  }
  utf8In_.reset();
  flush();
}

void StreamLine::encodeChunk(const std::uint8_t* data, std::size_t n) {
  if (charset_ == CallerCharset::Cp437) {
    encode(data, n);
    return;
  }
  // n is at most one chunk, which utf8Out_ holds in its longest form.
  encode(utf8Out_.data(), cp437ToUtf8(data, n, utf8Out_.data()));
}

StreamLine::~StreamLine() { finish(); }

void StreamLine::finish() {
  if (active()) putBack(false);
  if (owned_) closeDescriptors();
}

void StreamLine::setDescriptors(int inFd, int outFd, bool owned) {
  inFd_ = inFd;
  outFd_ = outFd;
  owned_ = owned;
  inSocket_ = isSocket(inFd);
  outSocket_ = inFd == outFd ? inSocket_ : isSocket(outFd);
}

bool StreamLine::fail(const std::string& message) {
  error_ = message;
  return false;
}

int StreamLine::init() {
  if (state_ == State::Active) return kRevision;
  if (state_ == State::Unopened) {
    if (!openStream()) return 0;
    state_ = State::Stopped;
  }
  return takeBack() ? kRevision : 0;
}

bool StreamLine::reacquire() {
  if (state_ == State::Active) return true;
  return init() != 0;
}

bool StreamLine::takeBack() {
  // Read both descriptors' flags before changing either: standard input and
  // output are often one open file (a terminal, a socket) that shares them.
  // The status flags are read each time (a child may have changed them);
  // close-on-exec, which release() clears, is kept from the first time.
  savedInFlags_ = savedOutFlags_ = -1;
  bool twoFds = outFd_ != inFd_;
  if (inFd_ >= 0) {
    savedInFlags_ = fcntl(inFd_, F_GETFL);
    if (!taken_) savedInFdFlags_ = fcntl(inFd_, F_GETFD);
  }
  if (twoFds && outFd_ >= 0) {
    savedOutFlags_ = fcntl(outFd_, F_GETFL);
    if (!taken_) savedOutFdFlags_ = fcntl(outFd_, F_GETFD);
  }
  auto notOpen = [](int fd) {
    return "descriptor " + std::to_string(fd) + " is not open: " + std::strerror(errno);
  };
  if (inFd_ >= 0 && savedInFlags_ < 0) return fail(notOpen(inFd_));
  if (twoFds && outFd_ >= 0 && savedOutFlags_ < 0) return fail(notOpen(outFd_));
  if (!takeDevice()) return false;

  auto take = [](int fd, bool socket, int flags, int fdFlags) {
    if (fd < 0) return;
    // Sockets are used with MSG_DONTWAIT: their flags belong to the BBS too.
    if (!socket && flags >= 0 && (flags & O_NONBLOCK) == 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    // Standard input and output stay inheritable; anything else is ours
    // until a child is meant to have it.
    if (fd > 2 && fdFlags >= 0) fcntl(fd, F_SETFD, fdFlags | FD_CLOEXEC);
  };
  take(inFd_, inSocket_, savedInFlags_, savedInFdFlags_);
  if (twoFds) take(outFd_, outSocket_, savedOutFlags_, savedOutFdFlags_);

  state_ = State::Active;
  taken_ = true;
  bool dcd = true;
  modemLines_ = readModemLines(dcd);
  dcd_ = dcd;
  applyDtr(true);
  noteProgress();
  refresh();
  return true;
}

void StreamLine::putBack(bool toChild) {
  flush();
  putDeviceBack(toChild);
  auto give = [&](int fd, bool socket, int flags, int fdFlags) {
    if (fd < 0) return;
    if (!socket && flags >= 0) fcntl(fd, F_SETFL, flags);
    if (fd > 2 && fdFlags >= 0) {
      int wanted = (toChild && childInherits()) ? (fdFlags & ~FD_CLOEXEC) : fdFlags;
      fcntl(fd, F_SETFD, wanted);
    }
  };
  // Output first, then input: when they share one open file the input's
  // saved flags (read first) are the ones found.
  if (outFd_ != inFd_) give(outFd_, outSocket_, savedOutFlags_, savedOutFdFlags_);
  give(inFd_, inSocket_, savedInFlags_, savedInFdFlags_);
  state_ = State::Stopped;
  fastLimit_ = 0;
}

void StreamLine::deinit() {
  if (active()) putBack(false);
}

void StreamLine::release() {
  if (!active()) return;
  drain();
  putBack(true);
  // The child reads the caller's bytes itself: a character begun before it
  // is not finished by bytes read after it.
  utf8In_.reset();
}

void StreamLine::setFlowControl(std::uint8_t flags) { applyFlowControl(flags); }

void StreamLine::setSpeed(std::uint8_t speedCode) { applySpeed(speedCode); }

void StreamLine::setDtr(bool on) {
  if (inFd_ >= 0 || outFd_ >= 0) applyDtr(on);
}

void StreamLine::markHungUp() { hungUp_ = true; }

void StreamLine::markOutputDead() {
  hungUp_ = true;
  outputDead_ = true;
  pending_.clear();
  wire_.clear();
  wireOff_ = 0;
  deviceQueue_ = 0;
  fastLimit_ = 0;
  dropDeviceOutput();
}

void StreamLine::detachDescriptors() {
  if (active()) putBack(false);
  markOutputDead();
  inFd_ = outFd_ = -1;
  owned_ = false;
}

void StreamLine::closeDescriptors() {
  int in = inFd_, out = outFd_;
  detachDescriptors();  // drops the device's output while it is still open
  if (in >= 0) close(in);
  if (out >= 0 && out != in) close(out);
}

void StreamLine::hangUpSocket() {
  if (inSocket_ && inFd_ >= 0) ::shutdown(inFd_, SHUT_RDWR);
  if (outSocket_ && outFd_ >= 0 && outFd_ != inFd_) ::shutdown(outFd_, SHUT_RDWR);
  closeDescriptors();
}

void StreamLine::noteProgress() { lastProgressMs_ = clock_.monotonicMs(); }

bool StreamLine::outputEmptyNow() const { return queuedOutput() == 0 && deviceQueue_ == 0; }

bool StreamLine::carrierNow() const {
  bool opened = taken_ && (inFd_ >= 0 || outFd_ >= 0);
  return opened && !hungUp_ && (!modemLines_ || dcd_);
}

void StreamLine::appendWire(const std::uint8_t* data, std::size_t n) {
  wire_.insert(wire_.end(), data, data + n);
}

void StreamLine::deliver(std::uint8_t b) {
  if (charset_ == CallerCharset::Utf8) {
    int c = utf8In_.feed(b);
    if (c < 0) return;
    b = static_cast<std::uint8_t>(c);
  }
  // A full input buffer overruns, as a UART does; the buffer never grows.
  if (!in_.full()) in_.push(b);
}

bool StreamLine::writeWire() {
  while (wireOff_ < wire_.size()) {
    const std::uint8_t* p = wire_.data() + wireOff_;
    std::size_t left = wire_.size() - wireOff_;
    ssize_t r = outSocket_ ? ::send(outFd_, p, left, MSG_DONTWAIT | MSG_NOSIGNAL)
                           : ::write(outFd_, p, left);
    if (r > 0) {
      wireOff_ += static_cast<std::size_t>(r);
      noteProgress();
      if (static_cast<std::size_t>(r) < left) return false;  // the device is full
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    markOutputDead();  // EPIPE, EIO, ECONNRESET, ...
    return false;
  }
  return true;
}

void StreamLine::flush() {
  if (!active() || outFd_ < 0) return;
  lastFlushTick_ = clock_.coarseMs();
  if (outputDead_) {
    pending_.clear();
    fastLimit_ = 0;
    return;
  }
  bool wrote = false;
  while (true) {
    if (wireOff_ == wire_.size()) {
      wire_.clear();
      wireOff_ = 0;
      if (pending_.empty()) break;
      std::size_t n = 0;
      const std::uint8_t* p = pending_.front(n);
      n = std::min(n, kChunk);
      encodeChunk(p, n);
      pending_.consume(n);
    }
    wrote = true;
    if (!writeWire()) break;
  }
  if (wrote && queuedOutput() == 0) measureDeviceQueue();
  updateFastRoom();
}

void StreamLine::measureDeviceQueue() {
  if (!deviceQueueKnown_ || outFd_ < 0 || outputDead_) {
    deviceQueue_ = 0;
    return;
  }
  int queued = 0;
  if (ioctl(outFd_, TIOCOUTQ, &queued) != 0) {
    deviceQueueKnown_ = false;  // a pipe or a file: it cannot tell
    deviceQueue_ = 0;
    return;
  }
  if (queued < deviceQueue_) noteProgress();
  deviceQueue_ = queued;
}

void StreamLine::setCallerTimeLeft(std::int64_t ms) {
  callerEndMs_ = ms < 0 ? -1 : clock_.monotonicMs() + ms;
}

std::int64_t StreamLine::giveUpAtMs() const {
  std::int64_t limit = lastProgressMs_ + options_.drainLimitMs;
  if (callerEndMs_ >= 0) {
    std::int64_t grace = std::min<std::int64_t>(kEndGraceMs, options_.drainLimitMs);
    limit = std::min(limit, std::max(callerEndMs_, lastProgressMs_ + grace));
  }
  return limit;
}

void StreamLine::checkStall() {
  if (outputEmptyNow() || outputDead_) {
    noteProgress();
    return;
  }
  if (clock_.monotonicMs() >= giveUpAtMs()) {
    error_ = "output stalled";
    markOutputDead();
  }
}

void StreamLine::readInput() {
  if (!active() || inFd_ < 0 || hungUp_) return;
  std::uint8_t buf[kChunk];
  while (true) {
    std::size_t allow = std::min(readAllowance(), sizeof buf);
    if (allow == 0) return;
    ssize_t r = inSocket_ ? ::recv(inFd_, buf, allow, MSG_DONTWAIT) : ::read(inFd_, buf, allow);
    if (r > 0) {
      decode(buf, static_cast<std::size_t>(r));
      if (static_cast<std::size_t>(r) < allow) return;
      continue;
    }
    if (r == 0) {
      markHungUp();  // end of input
      return;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    markHungUp();  // EIO (a hung-up terminal), ECONNRESET, ...
    return;
  }
}

void StreamLine::refreshDevice() {
  if (!active()) return;
  // A signal that ends the call (SIGHUP of standard input/output among
  // them): the caller counts as gone (signals.h).
  if (endSignalReceived() != 0) markHungUp();
  if (modemLines_) {
    bool dcd = dcd_;
    if (readModemLines(dcd)) dcd_ = dcd;
  }
  if (queuedOutput() == 0) measureDeviceQueue();
  checkStall();
}

void StreamLine::refresh() {
  lastRefreshTick_ = clock_.coarseMs();
  callsSinceRefresh_ = 0;
  if (!active()) return;
  flush();
  readInput();
  refreshDevice();
}

std::uint16_t StreamLine::status() {
  if (active()) {
    if (clock_.coarseMs() != lastRefreshTick_) {
      refresh();
    } else if (++callsSinceRefresh_ >= kCallsPerRead) {
      callsSinceRefresh_ = 0;
      if (in_.empty()) readInput();
    }
  }
  std::uint16_t bits = lineStatusBits::kAlwaysSet;
  if (carrierNow()) bits |= lineStatusBits::kCarrier;
  if (!in_.empty()) bits |= lineStatusBits::kDataReady;
  if (!pending_.full()) bits |= lineStatusBits::kOutputRoom;
  if (outputEmptyNow()) bits |= lineStatusBits::kOutputEmpty;
  return bits;
}

std::uint8_t StreamLine::receiveByte() {
  if (in_.empty()) readInput();
  return in_.empty() ? 0 : in_.pop();
}

void StreamLine::sendByte(std::uint8_t b) {
  // The per-byte path: one test and a store while a chunk fills up.
  if (!pending_.pushBelow(fastLimit_, b)) sendByteSlow(b);
}

void StreamLine::sendBytes(const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    std::size_t k = pending_.appendBelow(fastLimit_, data, n);
    if (k == 0) {
      sendByteSlow(*data);
      k = 1;
    }
    data += k;
    n -= k;
  }
}

[[gnu::noinline]] void StreamLine::sendByteSlow(std::uint8_t b) {
  if (!active() || outputDead_) return;
  if (pending_.full()) {
    flush();
    if (pending_.full()) waitForRoom();
    if (pending_.full()) return;  // the carrier is gone: the byte goes nowhere
  }
  bool wasIdle = queuedOutput() == 0;
  pending_.push(b);
  // A byte after a pause (an echo) goes out at once; a burst goes out in
  // chunks, and its tail with the next status or wait. While the device is
  // full, one more try per chunk queued, not per byte.
  if (pending_.size() % kChunk == 0 || (wasIdle && clock_.coarseMs() != lastFlushTick_)) flush();
  updateFastRoom();
}

void StreamLine::updateFastRoom() {
  if (!active() || outputDead_ || queuedOutput() == 0) {
    fastLimit_ = 0;
    return;
  }
  // Up to (not including) the byte that completes the next chunk.
  std::size_t toChunk = kChunk - 1 - pending_.size() % kChunk;
  fastLimit_ = pending_.tail() + std::min(toChunk, pending_.tailRoom());
}

void StreamLine::purgeOutput() {
  pending_.clear();
  if (wireOff_ == 0) {
    wire_.clear();
  } else {
    // Bytes of the chunk already went out; keep the rest of the unit they
    // belong to, so the stream does not end half-way through an escape or
    // a UTF-8 character.
    std::size_t end = unitEnd(wire_, wireOff_);
    if (charset_ == CallerCharset::Utf8) {
      while (end < wire_.size() && (wire_[end] & 0xC0) == 0x80) ++end;
    }
    wire_.resize(std::min(wire_.size(), end));
    if (wireOff_ == wire_.size()) {
      wire_.clear();
      wireOff_ = 0;
    }
  }
  if (outFd_ >= 0) dropDeviceOutput();
  deviceQueue_ = 0;
  if (active()) measureDeviceQueue();
  noteProgress();
  updateFastRoom();
}

bool StreamLine::pollOnce(int timeoutMs, int otherFd) {
  pollfd fds[3];
  nfds_t n = 0;
  int inIndex = -1, outIndex = -1, otherIndex = -1;
  bool wantIn = active() && inFd_ >= 0 && !hungUp_ && readAllowance() > 0;
  bool wantOut = active() && outFd_ >= 0 && !outputDead_ && queuedOutput() > 0;
  short inEvents = POLLIN;
  if (inSocket_) inEvents |= POLLRDHUP;
  if (inFd_ == outFd_ && (wantIn || wantOut)) {
    short events = static_cast<short>((wantIn ? inEvents : 0) | (wantOut ? POLLOUT : 0));
    fds[n] = pollfd{inFd_, events, 0};
    inIndex = outIndex = static_cast<int>(n++);
  } else {
    if (wantIn) {
      fds[n] = pollfd{inFd_, inEvents, 0};
      inIndex = static_cast<int>(n++);
    }
    if (wantOut) {
      fds[n] = pollfd{outFd_, POLLOUT, 0};
      outIndex = static_cast<int>(n++);
    }
  }
  if (otherFd >= 0) {
    fds[n] = pollfd{otherFd, POLLIN, 0};
    otherIndex = static_cast<int>(n++);
  }
  int r = ::poll(n > 0 ? fds : nullptr, n, std::max(timeoutMs, 0));
  if (r <= 0) return false;  // time-out, or a signal (looked at by the caller)

  if (inIndex >= 0) {
    short ev = fds[inIndex].revents;
    if (ev & POLLNVAL) {
      detachDescriptors();
      return otherIndex >= 0 && fds[otherIndex].revents != 0;
    }
    if ((ev & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) && wantIn) {
      readInput();
    } else if ((ev & (POLLHUP | POLLERR)) && !wantOut) {
      markHungUp();  // hung up while the input buffer was full
    }
  }
  if (outIndex >= 0 && (fds[outIndex].revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL))) {
    if (fds[outIndex].revents & POLLNVAL) {
      detachDescriptors();
    } else {
      flush();
    }
  }
  return otherIndex >= 0 && fds[otherIndex].revents != 0;
}

bool StreamLine::waitForDataOrFd(int timeoutMs, int otherFd) {
  std::int64_t deadline = clock_.monotonicMs() + std::max(timeoutMs, 0);
  if (!active()) {
    pollOnce(timeoutMs, otherFd);
    return false;
  }
  bool hadCarrier = carrierNow();
  bool hadOutput = !outputEmptyNow();
  refresh();
  while (true) {
    if (!in_.empty()) return true;
    // Only a change ends the wait early, so a caller that loops on a lost
    // carrier or an empty output still sleeps.
    if (hadCarrier && !carrierNow()) return false;
    if (hadOutput && outputEmptyNow()) return false;
    std::int64_t left = deadline - clock_.monotonicMs();
    if (left <= 0) return false;
    bool otherReady = pollOnce(sliceMs(left), otherFd);
    refreshDevice();
    if (otherReady) return !in_.empty();
  }
}

int StreamLine::sliceMs(std::int64_t longestMs) const {
  int slice = clampMs(longestMs);
  if (modemLines_) slice = std::min(slice, kModemLookMs);
  // Output that only the device's queue holds needs no looking after: the
  // device sends it by itself, and there is no event for its draining.
  // The bounded slice (and a waiting caller's next call) sees it empty.
  if (!outputEmptyNow()) slice = std::min(slice, clampMs(giveUpAtMs() - clock_.monotonicMs() + 1));
  return slice;
}

void StreamLine::pollForOutput() {
  pollOnce(std::max(sliceMs(kLongestSliceMs), 1), -1);
  flush();
  refreshDevice();
}

void StreamLine::waitForRoom() {
  while (active() && pending_.full() && carrierNow() && !outputDead_) pollForOutput();
}

void StreamLine::drain() {
  flush();
  refreshDevice();
  // Into the device is enough: its queue goes on draining while the child
  // runs, whoever holds the descriptor.
  while (active() && queuedOutput() > 0 && carrierNow() && !outputDead_) pollForOutput();
}

}  // namespace kivo
