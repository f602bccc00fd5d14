#include "platform/transfer/transfer_relay.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/transfer/relay_stop.h"

namespace kivo {
namespace {

constexpr std::size_t kChunk = 16 * 1024;
constexpr std::size_t kMaxMessageLine = 4096;
constexpr int kCarrierCheckMs = 250;

// Sockets get MSG_DONTWAIT on each call; other descriptors depend on their own flags for not
// blocking. A call cut short by a signal is repeated, so callers need not handle EINTR.
ssize_t readSome(int fd, bool socket, std::uint8_t* buf, std::size_t n) {
  ssize_t r;
  do {
    r = socket ? recv(fd, buf, n, MSG_DONTWAIT) : read(fd, buf, n);
  } while (r < 0 && errno == EINTR);
  return r;
}

ssize_t writeSome(int fd, bool socket, const std::uint8_t* buf, std::size_t n) {
  ssize_t r;
  do {
    r = socket ? send(fd, buf, n, MSG_DONTWAIT | MSG_NOSIGNAL) : write(fd, buf, n);
  } while (r < 0 && errno == EINTR);
  return r;
}

bool wouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

// Cuts the program's messages into lines at CR or LF.
class MessageLines {
 public:
  explicit MessageLines(MessageSink* sink) : sink_(sink) {}
  void add(const std::uint8_t* data, std::size_t n, std::int64_t now) {
    for (std::size_t i = 0; i < n; ++i) {
      char c = static_cast<char>(data[i]);
      // Text over the limit is passed on in pieces: 5000 bytes without a break give one message of
      // 4096 and one of 904. CR LF gives a single message, as the LF finds partial_ empty and
      // emit() skips empty lines.
      if (c == '\r' || c == '\n' || partial_.size() >= kMaxMessageLine) {
        emit(now);
        if (c == '\r' || c == '\n') continue;
      }
      partial_.push_back(c);
    }
  }
  void finish(std::int64_t now) { emit(now); }

 private:
  void emit(std::int64_t now) {
    if (!partial_.empty() && sink_ != nullptr) sink_->message(partial_, now);
    partial_.clear();
  }
  MessageSink* sink_;
  std::string partial_;
};

}  // namespace

TransferRelay::TransferRelay(TransferLine& line, std::unique_ptr<StreamCodec> codec, Clock& clock)
    : line_(line), codec_(std::move(codec)), clock_(clock), scratch_(kChunk) {}

TransferRelay::~TransferRelay() = default;

bool TransferRelay::readLine() {
  ssize_t r = readSome(line_.inFd(), line_.inSocket(), scratch_.data(), scratch_.size());
  if (r == 0 || (r < 0 && !wouldBlock(errno))) {
    lineGone();
    return false;
  }
  if (r < 0) return true;
  lastLineInputMs_ = clock_.monotonicMs();
  std::size_t before = toChild_.size();
  codec_->decode(scratch_.data(), static_cast<std::size_t>(r), toChild_, toLine_);
  fromLine_ += toChild_.size() - before;
  return true;
}

bool TransferRelay::writeLine() {
  while (toLineOff_ < toLine_.size()) {
    ssize_t w = writeSome(line_.outFd(), line_.outSocket(), toLine_.data() + toLineOff_,
                          toLine_.size() - toLineOff_);
    if (w < 0) {
      // A full line is not a failure: the rest stays queued from toLineOff_ on, and the buffer is
      // reset only once all of it has gone.
      if (wouldBlock(errno)) return true;
      lineGone();
      return false;
    }
    toLineOff_ += static_cast<std::size_t>(w);
  }
  toLine_.clear();
  toLineOff_ = 0;
  return true;
}

bool TransferRelay::say(std::string_view text, int limitMs) {
  if (lineLost_) return false;
  if (!started_) {
    codec_->start(toLine_);
    started_ = true;
  }
  codec_->encode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), toLine_);
  const std::int64_t until = clock_.monotonicMs() + limitMs;
  while (!lineLost_ && toLineOff_ < toLine_.size() && clock_.monotonicMs() < until) {
    pollfd p{line_.outFd(), POLLOUT, 0};
    poll(&p, 1, 50);
    writeLine();
  }
  return !lineLost_;
}

bool TransferRelay::settle(int quietMs, int limitMs) {
  const std::int64_t start = clock_.monotonicMs();
  std::int64_t quietSince = start;
  while (!lineLost_) {
    const std::int64_t now = clock_.monotonicMs();
    if (now - quietSince >= quietMs || now - start >= limitMs) break;
    pollfd p{line_.inFd(), POLLIN, 0};
    const int wait = static_cast<int>(std::min<std::int64_t>(quietMs - (now - quietSince), 50));
    if (poll(&p, 1, std::max(wait, 1)) <= 0) continue;
    if (!readLine()) break;
    quietSince = clock_.monotonicMs();
    toChild_.clear();
    writeLine();  // the codec's answers to negotiation
  }
  return !lineLost_;
}

RelayReport TransferRelay::run(StreamChild& child, const RelayLimits& limits, MessageSink* sink) {
  RelayReport report;
  const std::uint64_t fromLineAtStart = fromLine_;
  std::uint64_t toLineData = 0;
  if (!started_) {
    codec_->start(toLine_);
    started_ = true;
  }
  toChild_.clear();
  RelayStop rules(limits);
  lastLineInputMs_ = clock_.monotonicMs();
  MessageLines messages(sink);
  bool childEof = false;
  bool messagesEof = child.messageFd < 0;
  std::int64_t nextCarrierCheck = 0;
  int exitCode = -1;
  bool reaped = false;

  for (;;) {
    std::int64_t now = clock_.monotonicMs();
    if (!reaped) {
      int code = waitStreamChild(child.pid, 0);
      if (code >= 0) {
        exitCode = code;
        reaped = true;
      }
    }
    if (!lineLost_ && now >= nextCarrierCheck) {
      nextCarrierCheck = now + kCarrierCheckMs;
      if (!line_.carrier()) lineGone();
    }
    RelayTurn turn;
    turn.nowMs = now;
    turn.heardMs = lastLineInputMs_;
    turn.lineLost = lineLost_;
    turn.reaped = reaped;
    turn.outputEnded = childEof;
    turn.messagesEnded = messagesEof;
    turn.drained = lineLost_ || toLineOff_ >= toLine_.size();
    RelayAction action = rules.step(turn);
    for (; action == RelayAction::Terminate || action == RelayAction::Kill;
         action = rules.step(turn)) {
      kill(child.pid, action == RelayAction::Terminate ? SIGTERM : SIGKILL);
    }
    if (action == RelayAction::Stop) break;

    pollfd fds[4];
    int n = 0;
    int lineInIx = -1, lineOutIx = -1, childIx = -1, msgIx = -1;
    bool sameLineFd = line_.inFd() == line_.outFd();
    if (!lineLost_ && !childEof && toChild_.size() < kHighWater) {
      lineInIx = n;
      fds[n++] = {line_.inFd(), POLLIN, 0};
    }
    if (!lineLost_ && toLineOff_ < toLine_.size()) {
      if (sameLineFd && lineInIx >= 0) {
        fds[lineInIx].events |= POLLOUT;
        lineOutIx = lineInIx;
      } else {
        lineOutIx = n;
        fds[n++] = {line_.outFd(), POLLOUT, 0};
      }
    }
    if (!childEof) {
      short ev = 0;
      if (toLine_.size() - toLineOff_ < kHighWater) ev |= POLLIN;
      if (!toChild_.empty()) ev |= POLLOUT;
      childIx = n;
      fds[n++] = {child.streamFd, ev, 0};
    }
    if (!messagesEof) {
      msgIx = n;
      fds[n++] = {child.messageFd, POLLIN, 0};
    }
    int ready = poll(fds, static_cast<nfds_t>(n), rules.sleepMs(now));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    now = clock_.monotonicMs();

    if (msgIx >= 0 && fds[msgIx].revents != 0) {
      ssize_t r = readSome(child.messageFd, false, scratch_.data(), scratch_.size());
      if (r > 0) {
        messages.add(scratch_.data(), static_cast<std::size_t>(r), now);
      } else if (r == 0 || !wouldBlock(errno)) {
        messagesEof = true;
      }
    }
    if (lineInIx >= 0 && (fds[lineInIx].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const std::size_t before = toChild_.size();
      readLine();
      if (limits.watchInput && toChild_.size() > before)
        limits.watchInput(toChild_.data() + before, toChild_.size() - before, now);
    }
    if (childIx >= 0 && (fds[childIx].revents & POLLOUT) != 0 && !toChild_.empty()) {
      ssize_t w = writeSome(child.streamFd, true, toChild_.data(), toChild_.size());
      if (w > 0) {
        toChild_.erase(toChild_.begin(), toChild_.begin() + w);
      } else if (w < 0 && !wouldBlock(errno)) {
        toChild_.clear();  // the program no longer reads
      }
    }
    if (childIx >= 0 && (fds[childIx].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      ssize_t r = readSome(child.streamFd, true, scratch_.data(), scratch_.size());
      if (r > 0) {
        toLineData += static_cast<std::uint64_t>(r);
        if (limits.watchOutput)
          limits.watchOutput(scratch_.data(), static_cast<std::size_t>(r), now);
        // Once the session is over, what the program still writes (a
        // receiver's retries) would reach the caller's screen as text.
        if (!lineLost_ && !rules.finished())
          codec_->encode(scratch_.data(), static_cast<std::size_t>(r), toLine_);
      } else if (r == 0 || !wouldBlock(errno)) {
        childEof = true;
      }
    }
    if (!lineLost_ && (lineOutIx >= 0 || toLineOff_ < toLine_.size())) writeLine();
  }
  messages.finish(clock_.monotonicMs());
  if (!reaped) exitCode = stopStreamChild(child.pid, limits.graceMs);
  closeStreamChild(child);
  // A program that died or was stopped may leave the caller's side in the
  // middle of a session (rz's own cancel on a refused name does not always
  // go out): the cancel sequence ends it there.
  if ((rules.stopping() || exitCode >= 127 || exitCode < 0) && !rules.finished() && !lineLost_) {
    // The usual 8 CAN and 8 BS; then the start of a header followed by CANs,
    // because a sender waiting for the answer to a header skips plain CANs
    // as line noise (lrzsz's sz does) and notices them only inside one.
    static const std::uint8_t kCancel[] = {0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18,
                                           0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08,
                                           '*',  '*',  0x18, 'B',  '0',  0x18, 0x18, 0x18,
                                           0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18};
    codec_->encode(kCancel, sizeof kCancel, toLine_);
    std::int64_t until = clock_.monotonicMs() + 1000;
    while (!lineLost_ && toLineOff_ < toLine_.size() && clock_.monotonicMs() < until) {
      pollfd p{line_.outFd(), POLLOUT, 0};
      poll(&p, 1, 50);
      writeLine();
    }
  }
  toChild_.clear();
  report.exitCode = exitCode;
  report.lineLost = rules.lineLost() || lineLost_;
  report.timedOut = rules.timedOut();
  report.idle = rules.idle();
  report.stopped = rules.stopped();
  report.finished = rules.finished();
  report.fromLine = fromLine_ - fromLineAtStart;
  report.toLine = toLineData;
  return report;
}

}  // namespace kivo
