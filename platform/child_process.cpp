#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/dos_drives.h"
#include "platform/dos_errors.h"
#include "platform/exec_prep.h"
#include "platform/signals.h"
#include "platform/tty_session.h"

namespace kivo {
namespace {

// The sysop's terminal for the time of one child: the local console's
// session when there is one, else /dev/tty opened for the occasion.
class Terminal {
 public:
  Terminal() {
    session_ = TtySession::current();
    if (session_) {
      fd_ = session_->fd();
    } else {
      fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
      owned_ = fd_ >= 0;
    }
    foreground_ = fd_ >= 0 && tcgetpgrp(fd_) == getpgrp();
  }
  ~Terminal() {
    if (owned_) ::close(fd_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  int fd() const { return fd_; }
  // The door's group holds the terminal's foreground: only then may the
  // door hand it on (and the child use it without being stopped).
  bool foreground() const { return foreground_; }

  // tcsetpgrp from a group that may be in the background raises SIGTTOU;
  // it is blocked for the call.
  void giveTo(pid_t group) const {
    if (!foreground_) return;
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTTOU);
    sigprocmask(SIG_BLOCK, &block, &old);
    while (tcsetpgrp(fd_, group) < 0 && errno == EINTR) {
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
  }

  void write(std::string_view text) const {
    const char* p = text.data();
    std::size_t n = text.size();
    while (n > 0) {
      ssize_t w = ::write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
  }

 private:
  std::shared_ptr<TtySession> session_;
  int fd_ = -1;
  bool owned_ = false;
  bool foreground_ = false;
};

// The line's descriptor when the child is to have it: the line left it
// inheritable on release.
int inheritedLineFd(const ChildOptions& options) {
  if (options.line == nullptr || !options.passLine) return -1;
  int fd = options.line->fd();
  if (fd <= 2) return -1;  // standard descriptors are inherited anyway
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0 || (flags & FD_CLOEXEC) != 0) return -1;
  return fd;
}

// The pipe the child reports its progress on: KIVO_PROGRESS_FD names its
// write end in the child's environment while the child starts; the door
// reads lines from the other end, never blocking.
class ProgressPipe {
 public:
  explicit ProgressPipe(bool wanted) {
    if (!wanted || pipe2(fds_, O_CLOEXEC | O_NONBLOCK) < 0) fds_[0] = fds_[1] = -1;
  }
  ~ProgressPipe() {
    closeWriteEnd();
    if (fds_[0] >= 0) ::close(fds_[0]);
  }
  ProgressPipe(const ProgressPipe&) = delete;
  ProgressPipe& operator=(const ProgressPipe&) = delete;

  int readFd() const { return fds_[0]; }
  int writeFd() const { return fds_[1]; }
  // Named in the environment for the fork, and no longer after it.
  void announce() const {
    if (fds_[1] >= 0) setenv("KIVO_PROGRESS_FD", std::to_string(fds_[1]).c_str(), 1);
  }
  void withdraw() const {
    if (fds_[1] >= 0) unsetenv("KIVO_PROGRESS_FD");
  }
  void closeWriteEnd() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }
  // Reads what is there and hands on each whole line.
  void read(const std::function<void(std::string_view)>& onLine) {
    if (fds_[0] < 0) return;
    char buf[512];
    for (;;) {
      ssize_t n = ::read(fds_[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      for (ssize_t i = 0; i < n; ++i) {
        const char c = buf[i];
        if (c == '\n' || c == '\r') {
          if (!partial_.empty() && onLine) onLine(partial_);
          partial_.clear();
        } else if (partial_.size() < kProgressLineMax) {
          partial_.push_back(c);
        }
      }
    }
  }

 private:
  int fds_[2] = {-1, -1};
  std::string partial_;
};

ChildResult spawnAndWait(const std::string& hostPath, const std::vector<std::string>& args,
                         const ChildOptions& options) {
  ChildResult result;
  Terminal terminal;
  bool onTerminal = options.onTerminal && terminal.foreground();
  if (onTerminal && !options.terminalNote.empty()) terminal.write(options.terminalNote);

  // Everything the child needs is built before fork: between fork and exec
  // nothing may allocate.
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(hostPath.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int keepFd = inheritedLineFd(options);
  const int limit = descriptorLimit();
  const int ttyFd = terminal.fd();
  const bool giveForeground = terminal.foreground();
  // Meant for the sysop's terminal but there is none to use: the child gets
  // nothing to read and nowhere to write rather than the door's own standard
  // descriptors, which may be the caller's line.
  int nullFd = -1;
  if (options.onTerminal && !onTerminal) nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const int standardFd = onTerminal ? ttyFd : nullFd;
  struct NullCloser {
    int fd;
    ~NullCloser() {
      if (fd >= 0) ::close(fd);
    }
  } nullCloser{nullFd};

  int report[2];
  if (pipe2(report, O_CLOEXEC) < 0) {
    result.error = errno;
    return result;
  }
  ProgressPipe progress(static_cast<bool>(options.progressLine));
  const int progressFd = progress.writeFd();
  progress.announce();

  const pid_t door = getpid();
  pid_t pid = fork();
  if (pid != 0) progress.withdraw();
  if (pid < 0) {
    result.error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return result;
  }
  if (pid == 0) {
    setpgid(0, 0);
    if (giveForeground) {
      sigset_t block;
      sigemptyset(&block);
      sigaddset(&block, SIGTTOU);
      sigprocmask(SIG_BLOCK, &block, nullptr);
      tcsetpgrp(ttyFd, getpid());
    }
    resetSignalsForExec();
    if (options.endsWithDoor) endWithParent(door);
    if (standardFd >= 0) {
      dup2(standardFd, 0);
      dup2(standardFd, 1);
      dup2(standardFd, 2);
    }
    closeOnExecFrom(3, keepFd, limit);
    if (progressFd >= 0) fcntl(progressFd, F_SETFD, 0);
    if (keepFd >= 0) {
      int flags = fcntl(keepFd, F_GETFD);
      if (flags >= 0) fcntl(keepFd, F_SETFD, flags & ~FD_CLOEXEC);
    }
    execv(hostPath.c_str(), argv.data());
    int err = errno;
    ssize_t ignored = ::write(report[1], &err, sizeof err);
    (void)ignored;
    _exit(127);
  }

  // Both sides set the group and the foreground, so neither order of
  // running after fork leaves a gap.
  setpgid(pid, pid);
  terminal.giveTo(pid);
  ::close(report[1]);
  int childErr = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &childErr, sizeof childErr);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);

  progress.closeWriteEnd();
  const bool serve = static_cast<bool>(options.whileWaiting) || progress.readFd() >= 0;
  int status = 0;
  for (;;) {
    const int flags = (giveForeground ? WUNTRACED : 0) | (serve ? WNOHANG : 0);
    pid_t w = waitpid(pid, &status, flags);
    if (w < 0) {
      if (errno == EINTR) continue;
      status = -1;
      break;
    }
    if (w == 0) {
      // Still running: its progress, then the door's own business (or a
      // short sleep on the progress pipe).
      progress.read(options.progressLine);
      if (options.whileWaiting) {
        options.whileWaiting();
      } else {
        pollfd p{progress.readFd(), POLLIN, 0};
        poll(&p, 1, kChildWaitSliceMs);
      }
      continue;
    }
    if (WIFSTOPPED(status)) {
      // Job control stopped it (^Z, or a read of the terminal): give it the
      // terminal again and let it go on; the door has nothing else to do.
      terminal.giveTo(pid);
      kill(-pid, SIGCONT);
      continue;
    }
    break;
  }
  terminal.giveTo(getpgrp());
  progress.read(options.progressLine);

  if (got == static_cast<ssize_t>(sizeof childErr)) {
    result.error = childErr;
    return result;
  }
  result.started = true;
  if (status >= 0 && WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (status >= 0 && WIFSIGNALED(status)) {
    result.exitCode = 128 + WTERMSIG(status);
  }
  return result;
}

}  // namespace

std::vector<std::string> parameterWords(std::string_view parameters) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < parameters.size()) {
    while (i < parameters.size() && (parameters[i] == ' ' || parameters[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < parameters.size() && parameters[i] != ' ' && parameters[i] != '\t') ++i;
    if (i > start) words.emplace_back(parameters.substr(start, i - start));
  }
  return words;
}

ChildResult runProgram(const std::string& hostPath, const std::vector<std::string>& args,
                       const ChildOptions& options) {
  if (options.line != nullptr) options.line->release();
  if (options.suspendLocal) options.suspendLocal();
  ChildResult result = spawnAndWait(hostPath, args, options);
  if (options.resumeLocal) options.resumeLocal();
  if (options.line != nullptr) result.lineReacquired = options.line->reacquire();
  return result;
}

ChildResult runCommandInterpreter(std::string_view comspec, std::string_view parameters,
                                  const ChildOptions& options) {
  std::string hostPath;
  if (comspec.empty() || resolveDosPath(comspec, hostPath) != 0) {
    ChildResult notStarted;
    notStarted.error = ENOENT;
    return notStarted;
  }
  return runProgram(hostPath, parameterWords(parameters), options);
}

std::string currentHostDirectory() {
  std::string buffer(4096, '\0');
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE || buffer.size() >= (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
}

int changeHostDirectory(const std::string& hostPath) {
  if (hostPath.empty()) return dosError::kPathNotFound;
  if (chdir(hostPath.c_str()) == 0) return dosError::kOk;
  if (errno == ENOENT || errno == ENOTDIR) return dosError::kPathNotFound;
  return dosErrorFromErrno(errno, IoOp::Other);
}

}  // namespace kivo
