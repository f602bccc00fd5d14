// The transfer relay between a fake protocol program and a fake caller's
// line, both played by a thread from a script: partial reads and writes on
// both sides, messages cut anywhere, a program that ends, is stopped or
// will not stop, a line that stalls or is lost, and every stop rule (the
// deadline, the caller's silence, stopWhen, finishedWhen) at times of the
// input's choosing.
//
// The program is a forked process that does nothing but wait: its stream
// and messages are held by the thread, which closes them when the process
// has ended (as a real program's end closes them), seen through a pipe the
// process holds.
//
// Input: byte 0 flags (bit 0 a telnet line instead of a raw one, bit 1 the
// program ignores SIGTERM, bit 2 the caller stops reading once the script
// is over, bit 3 stopWhen and bit 4 finishedWhen, each true from 8 * byte 3
// ms on); byte 1 the deadline (4 * ms, 255 none); byte 2 the caller's
// silence that stops (4 * ms, 255 never); byte 3 grace and drain (2 * its
// value ms each); the rest a script of two-byte steps (see step()).
//
// After run(): the relay returned, the program has been reaped, every byte
// the program wrote was read (RelayReport::toLine), the messages arrived
// whole in their order without CR/LF, a flag is set only with its rule,
// and on a raw line the caller got the program's bytes in order and the
// program a prefix of what the caller sent.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/line_backends.h"
#include "platform/telnet_codec.h"
#include "platform/transfer/stream_child.h"
#include "platform/transfer/transfer_line.h"
#include "platform/transfer/transfer_relay.h"

namespace {

std::uint8_t streamByte(std::size_t i) {
  return static_cast<std::uint8_t>((i * 7 + i / 251) % 256);
}

struct Lines final : kivo::MessageSink {
  std::vector<std::string> lines;
  void message(std::string_view line, std::int64_t) override { lines.emplace_back(line); }
};

void setSmallBuffers(int fd) {
  int size = 4096;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// The program's and the caller's side.
struct Peer {
  int stream = -1;    // the program's stdin and stdout
  int messages = -1;  // the program's stderr (write end)
  int control = -1;   // a byte here ends the program with that code
  int alive = -1;     // end of file once the program has ended
  int caller = -1;    // the caller's end of the line
  bool stallAtEnd = false;
  std::atomic<bool> done{false};

  std::size_t streamWritten = 0;
  std::string streamRead;  // what the program got
  std::string messageText;
  std::string callerSent;
  std::string callerGot;

  void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  void programEnded() {
    closeFd(stream);
    closeFd(messages);
    closeFd(control);
    closeFd(alive);
  }
  void checkAlive() {
    if (alive < 0) return;
    pollfd p{alive, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) programEnded();
  }
  void writeStream(std::size_t n) {
    if (stream < 0) return;
    std::vector<std::uint8_t> b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = streamByte(streamWritten + i);
    ssize_t w = send(stream, b.data(), n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w > 0) streamWritten += static_cast<std::size_t>(w);
  }
  void readStream(std::size_t n) {
    if (stream < 0 || n == 0) return;
    std::vector<char> b(n);
    ssize_t r = recv(stream, b.data(), n, MSG_DONTWAIT);
    if (r > 0) streamRead.append(b.data(), static_cast<std::size_t>(r));
  }
  void sendCaller(const std::string& text) {
    if (caller < 0) return;
    ssize_t w = send(caller, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w > 0) callerSent.append(text, 0, static_cast<std::size_t>(w));
  }
  void readCaller(std::size_t n) {
    if (caller < 0 || n == 0) return;
    std::vector<char> b(n);
    ssize_t r = recv(caller, b.data(), n, MSG_DONTWAIT);
    if (r > 0) callerGot.append(b.data(), static_cast<std::size_t>(r));
  }
  void writeMessages(const std::uint8_t* p, std::size_t n) {
    if (messages < 0) return;
    ssize_t w = write(messages, p, n);
    if (w > 0) messageText.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(w));
  }
  void endProgram(std::uint8_t code) {
    if (control < 0) return;
    if (write(control, &code, 1) != 1) {
    }
    closeFd(control);
  }

  // One step: op, arg.
  void step(std::uint8_t op, std::uint8_t arg, const std::uint8_t* rest, std::size_t restSize,
            std::size_t& skip) {
    checkAlive();
    switch (op % 12) {
      case 0:
        writeStream(1 + arg * 37u);
        break;
      case 1:
        writeStream(64u * 1024u + arg);
        break;   // past the high water
      case 2: {  // message bytes from the script
        std::size_t n = std::min<std::size_t>(arg % 32, restSize);
        writeMessages(rest, n);
        skip = n;
        break;
      }
      case 3: {  // caller bytes from the script
        std::size_t n = std::min<std::size_t>(1 + arg % 32, restSize);
        sendCaller(std::string(reinterpret_cast<const char*>(rest), n));
        skip = n;
        break;
      }
      case 4:
        readStream(arg * 64u);
        break;
      case 5:
        readCaller(1 + arg * 64u);
        break;
      case 6:
        std::this_thread::sleep_for(std::chrono::milliseconds(arg % 16));
        break;
      case 7:
        closeFd(stream);
        break;
      case 8:
        closeFd(messages);
        break;
      case 9:
        endProgram(arg);
        break;
      case 10:
        closeFd(caller);
        break;  // the caller hangs up
      case 11:
        sendCaller(std::string(1 + arg * 16u, 'u'));
        break;
    }
  }

  void run(const std::uint8_t* script, std::size_t size) {
    for (std::size_t i = 0; i + 1 < size && !done;) {
      std::size_t skip = 0;
      step(script[i], script[i + 1], script + i + 2, size - i - 2, skip);
      i += 2 + skip;
    }
    // The program's end of its own accord.
    closeFd(stream);
    closeFd(messages);
    endProgram(0);
    while (!done) {
      checkAlive();
      readStream(4096);
      if (!stallAtEnd) readCaller(65536);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!stallAtEnd) readCaller(1 << 20);
    programEnded();
    closeFd(caller);
  }
};

// The fake program: waits for a byte on `control` and ends with it as its
// exit code (0 at end of file); holds `alive` open while it runs.
pid_t startProgram(int control, int alive, bool ignoreTerm) {
  // Signals wait until the child has its own dispositions.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = fork();
  if (pid != 0) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return pid;
  }
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != control && fd != alive) close(fd);
  // The default actions (not the fuzzer's handlers), SIGTERM ignored when asked.
  for (int sig : {SIGINT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2}) signal(sig, SIG_DFL);
  if (ignoreTerm) signal(SIGTERM, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  std::uint8_t code = 0;
  while (read(control, &code, 1) < 0 && errno == EINTR) {
  }
  _exit(code);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  signal(SIGPIPE, SIG_IGN);  // as the programs have it
  const std::uint8_t flags = data[0];
  kivo::RelayLimits limits;
  kivo::Clock& clock = kivo::systemClock();
  const std::int64_t start = clock.monotonicMs();
  if (data[1] != 255) limits.deadlineMs = start + 4 * data[1];
  if (data[2] != 255) limits.idleMs = 4 * data[2];
  limits.graceMs = 2 * data[3];
  limits.drainMs = 2 * data[3];
  const std::int64_t ruleAt = start + 8 * data[3];
  if (flags & 8) limits.stopWhen = [ruleAt](std::int64_t now) { return now >= ruleAt; };
  if (flags & 16) limits.finishedWhen = [ruleAt](std::int64_t now) { return now >= ruleAt; };

  int line[2], stream[2], messages[2], control[2], alive[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line) != 0) return 0;
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stream) != 0) std::abort();
  if (pipe2(messages, O_CLOEXEC) != 0 || pipe2(control, O_CLOEXEC) != 0 ||
      pipe2(alive, O_CLOEXEC) != 0)
    std::abort();
  for (int fd : {line[0], line[1], stream[0], stream[1]}) setSmallBuffers(fd);
  fcntl(messages[0], F_SETFL, O_NONBLOCK);
  fcntl(messages[1], F_SETFL, O_NONBLOCK);

  const pid_t pid = startProgram(control[0], alive[1], (flags & 2) != 0);
  if (pid < 0) std::abort();
  close(control[0]);
  close(alive[1]);

  kivo::LineSetting setting;
  setting.kind = (flags & 1) ? kivo::LineKind::TelnetFd : kivo::LineKind::RawFd;
  setting.fd = line[0];
  std::string error;
  std::unique_ptr<kivo::TransferLine> transferLine = kivo::TransferLine::open(setting, 0, error);
  if (!transferLine) std::abort();
  std::unique_ptr<kivo::StreamCodec> codec;
  if (flags & 1)
    codec = std::make_unique<kivo::TelnetCodec>(kivo::TelnetRole::Transfer);
  else
    codec = kivo::makeRawCodec();
  kivo::TransferRelay relay(*transferLine, std::move(codec), clock);

  Peer peer;
  peer.stream = stream[1];
  peer.messages = messages[1];
  peer.control = control[1];
  peer.alive = alive[0];
  peer.caller = line[1];
  peer.stallAtEnd = (flags & 4) != 0;
  std::thread player([&] { peer.run(data + 4, size - 4); });

  kivo::StreamChild child;
  child.pid = pid;
  child.streamFd = stream[0];
  child.messageFd = messages[0];
  Lines lines;
  const kivo::RelayReport report = relay.run(child, limits, &lines);
  peer.done = true;
  player.join();
  transferLine.reset();
  close(line[0]);

  // Reaped, and its descriptors closed.
  if (waitpid(pid, nullptr, WNOHANG) != -1 || errno != ECHILD) std::abort();
  if (child.streamFd >= 0 || child.messageFd >= 0) std::abort();
  // Every byte the program wrote was read.
  if (report.toLine != peer.streamWritten) std::abort();
  // The messages whole, in order, without their line ends.
  std::string joined, expected;
  for (const std::string& l : lines.lines) {
    if (l.empty() || l.size() > 4096 || l.find_first_of("\r\n") != std::string::npos) std::abort();
    joined += l;
  }
  for (char c : peer.messageText)
    if (c != '\r' && c != '\n') expected += c;
  if (joined != expected) std::abort();
  // A flag only with its rule.
  if ((report.timedOut && limits.deadlineMs < 0) || (report.idle && limits.idleMs < 0) ||
      (report.stopped && !limits.stopWhen) || (report.finished && !limits.finishedWhen))
    std::abort();
  if (!(flags & 1)) {
    // The caller got the program's bytes in order (a cancel sequence may
    // follow); the program got a prefix of what the caller sent.
    const std::size_t n = std::min(peer.callerGot.size(), peer.streamWritten);
    for (std::size_t i = 0; i < n; ++i)
      if (static_cast<std::uint8_t>(peer.callerGot[i]) != streamByte(i)) std::abort();
    if (peer.callerSent.compare(0, peer.streamRead.size(), peer.streamRead) != 0) std::abort();
    if (report.fromLine > peer.callerSent.size()) std::abort();
  }
  return 0;
}
