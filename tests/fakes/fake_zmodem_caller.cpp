#include "fakes/fake_zmodem_caller.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/transfer/stream_child.h"

namespace kivo::testing {
namespace {

constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                       kSe = 240;
constexpr std::uint8_t kBinary = 0, kEcho = 1, kSga = 3;

// The monotonic clock keeps the deadlines below unaffected by changes to the system time.
std::int64_t nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Looks in three fixed directories; PATH is not consulted.
bool executable(const char* name) {
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
    std::string path = std::string(dir) + name;
    if (access(path.c_str(), X_OK) == 0) return true;
  }
  return false;
}

// The C locale keeps the child's messages untranslated.
const std::vector<std::pair<std::string, std::string>> kEnv = {{"LC_ALL", "C"}};

// A write that never raises SIGPIPE when the other end has gone (a program
// that ended, a door that hung up). The caller may run in a thread beside
// the relay under test, so the process's handling of the signal is not
// changed here: a socket is written with MSG_NOSIGNAL, and the only other
// descriptor written, a pty master, does not raise the signal.
ssize_t writeQuietly(int fd, const void* data, std::size_t n) {
  ssize_t w = send(fd, data, n, MSG_NOSIGNAL);
  if (w < 0 && errno == ENOTSOCK) w = write(fd, data, n);
  return w;
}

}  // namespace

bool lrzszAvailable() { return executable("sz") && executable("rz"); }

void ZmodemCaller::encode(const std::uint8_t* data, std::size_t n,
                          std::vector<std::uint8_t>& wire) {
  for (std::size_t i = 0; i < n; ++i) {
    wire.push_back(data[i]);
    // Telnet data doubles a 255 so that it is not taken for a command: 255 65 goes out as 255 255
    // 65.
    if (telnet_ && data[i] == kIac) wire.push_back(kIac);
  }
}

// Advances one state per byte. state_ and command_ are members, so a command cut in two by a read
// is completed by the next call. In telnet mode 255 255 yields one data byte 255, and 255 253 0
// yields no data but may yield an answer.
void ZmodemCaller::decode(const std::uint8_t* data, std::size_t n, std::vector<std::uint8_t>& out,
                          std::vector<std::uint8_t>& answers) {
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t b = data[i];
    if (!telnet_) {
      out.push_back(b);
      continue;
    }
    switch (state_) {
      case State::Data:
        if (b == kIac) {
          state_ = State::Iac;
        } else {
          out.push_back(b);
        }
        break;
      case State::Iac:
        if (b == kIac) {
          out.push_back(kIac);
          state_ = State::Data;
        } else if (b >= kWill && b <= kDont) {
          command_ = b;
          state_ = State::Option;
        } else if (b == kSb) {
          state_ = State::Sub;
        } else {
          state_ = State::Data;  // NOP, GA, AYT, ...: nothing to pass on
        }
        break;
      case State::Option: {
        state_ = State::Data;
        // DO and DONT ask about this side's options, WILL and WONT announce the other side's. Echo
        // is accepted only from the other side: DO echo (255 253 1) is refused with WONT echo (255
        // 252 1).
        const bool ours = command_ == kDo || command_ == kDont;
        const bool wantOn = command_ == kDo || command_ == kWill;
        const bool acceptable =
            ours ? (b == kBinary || b == kSga) : (b == kBinary || b == kSga || b == kEcho);
        bool& on = ours ? we_[b] : they_[b];
        if (wantOn && !acceptable) {
          answers.insert(answers.end(), {kIac, ours ? kWont : kDont, b});
          break;
        }
        // Answering only a change of state keeps two ends from acknowledging each other for ever.
        if (on == wantOn) break;  // already so: no answer
        on = wantOn;
        const std::uint8_t reply = ours ? (wantOn ? kWill : kWont) : (wantOn ? kDo : kDont);
        answers.insert(answers.end(), {kIac, reply, b});
        break;
      }
      case State::Sub:
        if (b == kIac) state_ = State::SubIac;
        break;
      case State::SubIac:
        // Only 255 240 ends the block; a doubled 255 inside it leads back to Sub, and the contents
        // are dropped.
        state_ = b == kSe ? State::Data : State::Sub;
        break;
    }
  }
}

// Gives up after five seconds or on a hard error. The unsent rest is then dropped and the caller
// is not told.
void ZmodemCaller::writeAll(const std::vector<std::uint8_t>& bytes) {
  std::size_t off = 0;
  std::int64_t until = nowMs() + 5000;
  while (off < bytes.size() && nowMs() < until) {
    ssize_t w = writeQuietly(fd_, bytes.data() + off, bytes.size() - off);
    if (w > 0) {
      off += static_cast<std::size_t>(w);
    } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
      return;
    } else {
      pollfd p{fd_, POLLOUT, 0};
      poll(&p, 1, 50);
    }
  }
}

void ZmodemCaller::cancel() {
  // ZMODEM takes five CAN bytes (0x18) in a row as an abort, so eight are more than enough. The
  // backspaces rub out what the CANs may have left on a command line.
  std::vector<std::uint8_t> seq(8, 0x18);
  seq.insert(seq.end(), 8, 0x08);
  std::vector<std::uint8_t> wire;
  encode(seq.data(), seq.size(), wire);
  writeAll(wire);
}

bool ZmodemCaller::readInto(std::vector<std::uint8_t>& out, int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  int ready = poll(&p, 1, timeoutMs);
  // False means the line has ended or failed. A timeout returns true with nothing added to out, so
  // callers have to keep their own deadline.
  if (ready <= 0) return ready == 0;
  std::uint8_t buf[4096];
  ssize_t r = read(fd_, buf, sizeof buf);
  if (r < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (r <= 0) return false;
  std::vector<std::uint8_t> answers;
  decode(buf, static_cast<std::size_t>(r), out, answers);
  if (!answers.empty()) writeAll(answers);
  return true;
}

// Returns once nothing has come for quietMs, after limitMs in all, or when the line ends. The
// dropped bytes still pass through decode, so telnet requests among them are answered and the
// state stays in step.
void ZmodemCaller::drainQuiet(int quietMs, std::int64_t limitMs) {
  std::int64_t until = nowMs() + limitMs;
  for (;;) {
    std::int64_t left = until - nowMs();
    if (left <= 0) return;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, quietMs))) <= 0) return;
    std::vector<std::uint8_t> dropped;
    if (!readInto(dropped, 0)) return;
  }
}

std::size_t ZmodemCaller::waitFor(std::string_view text, std::size_t from, int timeoutMs) {
  std::int64_t until = nowMs() + timeoutMs;
  for (;;) {
    // The search comes before the deadline check, so text already on the screen is found even with
    // a timeout of 0. The result is the offset just past the match, fit to be the next from:
    // finding "OK" at 10 returns 12.
    std::size_t at = screen_.find(text, std::min(from, screen_.size()));
    if (at != std::string::npos) {
      handedOn_ = at + text.size();
      return handedOn_;
    }
    std::int64_t left = until - nowMs();
    if (left <= 0) return std::string::npos;
    std::vector<std::uint8_t> got;
    if (!readInto(got, static_cast<int>(std::min<std::int64_t>(left, 100)))) {
      screen_.append(got.begin(), got.end());
      if (screen_.find(text, std::min(from, screen_.size())) == std::string::npos) {
        return std::string::npos;
      }
      continue;
    }
    screen_.append(got.begin(), got.end());
  }
}

void ZmodemCaller::type(std::string_view bytes) {
  std::vector<std::uint8_t> wire;
  encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), wire);
  writeAll(wire);
}

CallerRun ZmodemCaller::receive(const std::string& directory, std::uint64_t abortAfter,
                                int timeoutMs) {
  // The result is ignored, so a directory that already exists is simply used.
  mkdir(directory.c_str(), 0755);
  return run({"rz", "--binary", "-vv"}, directory, abortAfter, true, timeoutMs);
}

CallerRun ZmodemCaller::send(const std::vector<std::string>& extraArgs, const std::string& workDir,
                             std::uint64_t abortAfter, int timeoutMs) {
  std::vector<std::string> argv = {"sz", "--binary", "-vv"};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  return run(argv, workDir, abortAfter, false, timeoutMs);
}

namespace {

// Takes the "OO" out of what a sender writes after its own ZFIN (a hex
// header: ZPAD ZDLE 'B' "08"); the bytes kept are moved to the front.
std::size_t dropOverAndOut(std::uint8_t* buf, std::size_t n, std::string& tail, bool& endSent) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (endSent && buf[i] == 'O') continue;
    buf[kept++] = buf[i];
    if (!endSent) {
      tail.push_back(static_cast<char>(buf[i]));
      if (tail.size() > 5) tail.erase(0, tail.size() - 5);
      endSent = tail == std::string(
                            "*\x18"
                            "B08");
    }
  }
  return kept;
}

}  // namespace

CallerRun ZmodemCaller::run(const std::vector<std::string>& argv, const std::string& workDir,
                            std::uint64_t abortAfter, bool abortOnReceived, int timeoutMs) {
  CallerRun result;
  StreamChild child = startStreamChild(argv, workDir, kEnv);
  if (!child.started()) return result;
  int savedFlags = fcntl(fd_, F_GETFL);
  fcntl(fd_, F_SETFL, savedFlags | O_NONBLOCK);

  std::vector<std::uint8_t> toLine, toChild;
  std::size_t toLineOff = 0;
  if (handedOn_ < screen_.size()) {
    toChild.assign(screen_.begin() + static_cast<std::ptrdiff_t>(handedOn_), screen_.end());
    screen_.resize(handedOn_);
  }
  bool childEof = false, msgEof = false, lineEof = false, aborted = false;
  std::string sentTail;  // the last bytes the program wrote, for its ZFIN
  bool endSent = false;  // the program's ZFIN went out
  std::int64_t deadline = nowMs() + timeoutMs;
  std::int64_t drainUntil = -1;
  std::uint8_t buf[16384];
  while (true) {
    std::int64_t now = nowMs();
    if (now >= deadline && !result.timedOut) {
      result.timedOut = true;
      kill(child.pid, SIGKILL);
    }
    if (childEof && drainUntil < 0) drainUntil = now + 5000;
    if (childEof && msgEof && (toLineOff >= toLine.size() || lineEof || now >= drainUntil)) break;
    pollfd fds[3];
    int n = 0;
    int lineIx = -1, childIx = -1, msgIx = -1;
    if (!lineEof) {
      short ev = 0;
      if (!childEof && toChild.size() < 65536) ev |= POLLIN;
      if (toLineOff < toLine.size()) ev |= POLLOUT;
      if (ev != 0) {
        lineIx = n;
        fds[n++] = {fd_, ev, 0};
      }
    }
    if (!childEof) {
      short ev = POLLIN;
      if (!toChild.empty()) ev |= POLLOUT;
      childIx = n;
      fds[n++] = {child.streamFd, ev, 0};
    }
    if (!msgEof) {
      msgIx = n;
      fds[n++] = {child.messageFd, POLLIN, 0};
    }
    if (poll(fds, static_cast<nfds_t>(n), 50) <= 0) continue;
    if (msgIx >= 0 && fds[msgIx].revents != 0) {
      ssize_t r = read(child.messageFd, buf, sizeof buf);
      if (r > 0) {
        result.messages.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(r));
      } else if (r == 0 || errno != EAGAIN) {
        msgEof = true;
      }
    }
    if (lineIx >= 0 && (fds[lineIx].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !childEof) {
      const std::size_t want =
          bytesPerSecond_ != 0 ? std::min<std::size_t>(sizeof buf, 4096) : sizeof buf;
      ssize_t r = read(fd_, buf, want);
      if (r > 0 && bytesPerSecond_ != 0)
        usleep(static_cast<useconds_t>(static_cast<std::uint64_t>(r) * 1000000 / bytesPerSecond_));
      if (r > 0) {
        std::vector<std::uint8_t> answers;
        std::size_t before = toChild.size();
        decode(buf, static_cast<std::size_t>(r), toChild, answers);
        result.fromLine += toChild.size() - before;
        toLine.insert(toLine.end(), answers.begin(), answers.end());
        if (abortOnReceived && abortAfter > 0 && result.fromLine >= abortAfter && !aborted) {
          aborted = true;
          kill(child.pid, stopSignal_);
        }
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        lineEof = true;
      }
    }
    if (childIx >= 0 && (fds[childIx].revents & POLLOUT) != 0 && !toChild.empty()) {
      ssize_t w = writeQuietly(child.streamFd, toChild.data(), toChild.size());
      if (w > 0) toChild.erase(toChild.begin(), toChild.begin() + w);
      if (w < 0 && errno != EAGAIN) toChild.clear();
    }
    if (childIx >= 0 && (fds[childIx].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      ssize_t r = read(child.streamFd, buf, sizeof buf);
      if (r > 0) {
        result.toLine += static_cast<std::uint64_t>(r);
        std::size_t keep = static_cast<std::size_t>(r);
        if (!saysOverAndOut_) keep = dropOverAndOut(buf, keep, sentTail, endSent);
        encode(buf, keep, toLine);
        if (!abortOnReceived && abortAfter > 0 && result.toLine >= abortAfter && !aborted) {
          aborted = true;
          kill(child.pid, stopSignal_);
        }
      } else if (r == 0 || errno != EAGAIN) {
        childEof = true;
      }
    }
    if (!lineEof && toLineOff < toLine.size()) {
      ssize_t w = writeQuietly(fd_, toLine.data() + toLineOff, toLine.size() - toLineOff);
      if (w > 0) toLineOff += static_cast<std::size_t>(w);
      if (w < 0 && errno != EAGAIN && errno != EINTR) lineEof = true;
      if (toLineOff >= toLine.size()) {
        toLine.clear();
        toLineOff = 0;
      }
    }
  }
  result.exitCode = stopStreamChild(child.pid, 2000);
  closeStreamChild(child);
  // A terminal whose transfer was stopped throws away what is still coming
  // for it, so the other side is not left blocked on a full line (unless the
  // caller's machine itself died).
  if (aborted && stopSignal_ != SIGKILL && !lineEof) {
    fcntl(fd_, F_SETFL, savedFlags);
    drainQuiet(200, std::max<std::int64_t>(deadline - nowMs(), 0));
  }
  fcntl(fd_, F_SETFL, savedFlags);
  return result;
}

}  // namespace kivo::testing
