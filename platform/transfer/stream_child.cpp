#include "platform/transfer/stream_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/exec_prep.h"
#include "platform/signals.h"

extern char** environ;

namespace kivo {
namespace {

void setNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void sleepMs(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

int statusCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

StreamChild startStreamChild(const std::vector<std::string>& argv, const std::string& workDir,
                             const std::vector<std::pair<std::string, std::string>>& setEnv) {
  StreamChild child;
  if (argv.empty()) {
    child.error = ENOENT;
    return child;
  }
  // Everything the child needs is built before fork.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envText;
  for (const auto& [name, value] : setEnv) envText.push_back(name + "=" + value);
  std::vector<char*> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    bool replaced = false;
    for (const auto& [name, value] : setEnv) {
      (void)value;
      if (std::strncmp(*e, name.c_str(), name.size()) == 0 && (*e)[name.size()] == '=') {
        replaced = true;
      }
    }
    if (!replaced) env.push_back(*e);
  }
  for (std::string& t : envText) env.push_back(t.data());
  env.push_back(nullptr);

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    child.error = errno;
    return child;
  }
  int messages[2];
  if (pipe2(messages, O_CLOEXEC) != 0) {
    child.error = errno;
    close(pair[0]);
    close(pair[1]);
    return child;
  }
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    child.error = errno;
    for (int fd : {pair[0], pair[1], messages[0], messages[1]}) close(fd);
    return child;
  }

  const int limit = descriptorLimit();
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    child.error = errno;
    for (int fd : {pair[0], pair[1], messages[0], messages[1], report[0], report[1]}) close(fd);
    return child;
  }
  if (pid == 0) {
    resetSignalsForExec();
    endWithParent(parent);  // sz/rz never outlive the transfer program
    int err = 0;
    if (dup2(pair[1], 0) < 0 || dup2(pair[1], 1) < 0 || dup2(messages[1], 2) < 0) err = errno;
    if (err == 0 && !workDir.empty() && chdir(workDir.c_str()) != 0) err = errno;
    if (err == 0) {
      closeOnExecFrom(3, -1, limit);
      execvpe(args[0], args.data(), env.data());
      err = errno;
    }
    ssize_t ignored = write(report[1], &err, sizeof err);
    (void)ignored;
    _exit(127);
  }
  close(pair[1]);
  close(messages[1]);
  close(report[1]);
  int err = 0;
  ssize_t got;
  do {
    got = read(report[0], &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof err)) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    close(pair[0]);
    close(messages[0]);
    child.error = err;
    return child;
  }
  setNonBlocking(pair[0]);
  setNonBlocking(messages[0]);
  child.pid = pid;
  child.streamFd = pair[0];
  child.messageFd = messages[0];
  return child;
}

int waitStreamChild(pid_t pid, int timeoutMs) {
  // Time is counted in sleeps of 10 ms: a timeout of 25 polls at 0, 10, 20 and 30, and a timeout
  // of 0 polls once.
  for (int waited = 0;; waited += 10) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return statusCode(status);
    if (r < 0 && errno != EINTR) return -1;
    if (waited >= timeoutMs) return -1;
    sleepMs(10);
  }
}

int stopStreamChild(pid_t pid, int graceMs) {
  int code = waitStreamChild(pid, 0);
  if (code >= 0) return code;
  kill(pid, SIGTERM);
  code = waitStreamChild(pid, graceMs);
  if (code >= 0) return code;
  kill(pid, SIGKILL);
  return waitStreamChild(pid, 5000);
}

void closeStreamChild(StreamChild& child) {
  if (child.streamFd >= 0) close(child.streamFd);
  if (child.messageFd >= 0) close(child.messageFd);
  // With both at -1 a second call closes nothing, even if the numbers are in use again.
  child.streamFd = child.messageFd = -1;
}

}  // namespace kivo
