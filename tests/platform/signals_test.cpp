// The process's signals, each case in a forked child that sets them up as a
// program's main does: what each signal does, and the last words said
// before the program dies of one.
#include "platform/signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace kivo {
namespace {

// The wait status of a child that runs body and exits with what it returns.
int inChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    rlimit noCore{0, 0};  // no core file from an abort
    setrlimit(RLIMIT_CORE, &noCore);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
bool diedOf(int status, int sig) { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }

bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

class SignalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/kivo-signals-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/kivo.mon";
  }
  void TearDown() override {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  // A file standing for a monitor socket.
  void makeFile() const { close(open(path_.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)); }

  std::string dir_, path_;
};

TEST_F(SignalsTest, ABrokenPipeIsAnErrorNotTheEnd) {
  int status = inChild([] {
    setUpSignals({});
    int fds[2];
    if (pipe(fds) != 0) return 3;
    close(fds[0]);
    return write(fds[1], "x", 1) < 0 && errno == EPIPE ? 0 : 4;
  });
  EXPECT_TRUE(exitedWith(status, 0)) << status;
}

// What each ending signal does, with and without it as an end signal.
struct EndingCase {
  const char* name;
  int sig;
  bool endSignal;
  int times;  // how often it is sent
  bool dies;
  bool pathRemoved;
};
const EndingCase kEndings[] = {
    // The first end signal asks for the end; the socket goes at once.
    {"one SIGTERM for the door", SIGTERM, true, 1, false, true},
    {"one SIGHUP for the door", SIGHUP, true, 1, false, true},
    // A second ends the program.
    {"two SIGTERMs for the door", SIGTERM, true, 2, true, true},
    // Without end signals each ends the program, after the last words.
    {"SIGTERM", SIGTERM, false, 1, true, true},
    {"SIGHUP", SIGHUP, false, 1, true, true},
    {"SIGINT", SIGINT, false, 1, true, true},
    {"SIGQUIT", SIGQUIT, false, 1, true, true},
    {"SIGABRT", SIGABRT, false, 1, true, true},
};

TEST_F(SignalsTest, EachEndingSignalSaysTheLastWords) {
  for (const EndingCase& c : kEndings) {
    makeFile();
    int status = inChild([&] {
      if (c.endSignal) {
        setUpSignals({{SIGTERM, SIGHUP}});
      } else {
        setUpSignals({});
      }
      if (keepPath(path_) < 0) return 3;
      for (int i = 0; i < c.times; ++i) raise(c.sig);
      return endSignalReceived() == c.sig ? 0 : 4;
    });
    if (c.dies) {
      EXPECT_TRUE(diedOf(status, c.sig)) << c.name << ": " << status;
    } else {
      EXPECT_TRUE(exitedWith(status, 0)) << c.name << ": " << status;
    }
    EXPECT_EQ(!exists(path_), c.pathRemoved) << c.name;
  }
}

TEST_F(SignalsTest, ASignalIgnoredAtTheStartStaysIgnored) {
  makeFile();
  int status = inChild([&] {
    signal(SIGHUP, SIG_IGN);  // nohup
    setUpSignals({});
    keepPath(path_);
    raise(SIGHUP);
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0)) << status;
  EXPECT_TRUE(exists(path_));
}

TEST_F(SignalsTest, ACrashRunsTheHandlerFoundAfterTheLastWords) {
  makeFile();
  int status = inChild([&] {
    // Stands for a sanitizer's handler, there before the program's setup.
    struct sigaction found {};
    found.sa_handler = [](int) { _exit(9); };
    sigemptyset(&found.sa_mask);
    sigaction(SIGABRT, &found, nullptr);
    setUpSignals({});
    setUpSignals({});  // a second setup keeps the handler found first
    keepPath(path_);
    abort();
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 9)) << status;
  EXPECT_FALSE(exists(path_));
}

TEST_F(SignalsTest, WordsForgottenOrOfAnotherProcessAreNotSaid) {
  makeFile();
  int status = inChild([&] {
    setUpSignals({});
    forgetPath(keepPath(path_));
    raise(SIGTERM);
    return 0;
  });
  EXPECT_TRUE(diedOf(status, SIGTERM)) << status;
  EXPECT_TRUE(exists(path_));
  // A forked child of the program that dies says nothing of its parent's.
  status = inChild([&] {
    setUpSignals({});
    keepPath(path_);
    int grandchild = inChild([] {
      raise(SIGTERM);
      return 0;
    });
    if (!diedOf(grandchild, SIGTERM)) return 3;
    return exists(path_) ? 0 : 4;
  });
  EXPECT_TRUE(exitedWith(status, 0)) << status;
}

TEST_F(SignalsTest, APassedOnSignalGoesToTheChildWhileThereIsOne) {
  // Before there is a child it ends the program, after its last words.
  makeFile();
  int status = inChild([&] {
    setUpSignals({.passedOn = {SIGTERM}});
    keepPath(path_);
    raise(SIGTERM);
    return 0;
  });
  EXPECT_TRUE(diedOf(status, SIGTERM)) << status;
  EXPECT_FALSE(exists(path_));
  // Sent while the child runs, it goes on to the child; the program lives,
  // and drops it once the child has ended.
  status = inChild([] {
    setUpSignals({.passedOn = {SIGTERM}});
    pid_t child = fork();
    if (child == 0) {
      resetSignalsForExec();
      pause();
      _exit(0);
    }
    passSignalsTo(child);
    kill(getpid(), SIGTERM);
    int childStatus = 0;
    while (waitpid(child, &childStatus, 0) < 0 && errno == EINTR) {
    }
    passSignalsTo(-1);
    if (!diedOf(childStatus, SIGTERM)) return 3;
    raise(SIGTERM);
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0)) << status;
}

TEST_F(SignalsTest, TheTerminalIsGivenBackByASignalAndByExit) {
  for (bool byExit : {false, true}) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios found{};
    ASSERT_EQ(tcgetattr(slave, &found), 0);
    int status = inChild([&] {
      setUpSignals({});
      TerminalWords words;
      words.fd = slave;
      words.found = found;
      int slot = keepTerminal(words);
      termios raw = found;
      cfmakeraw(&raw);
      tcsetattr(slave, TCSANOW, &raw);
      setTerminalBytes(slot, "bye");
      if (byExit) exit(5);
      raise(SIGTERM);
      return 0;
    });
    EXPECT_TRUE(byExit ? exitedWith(status, 5) : diedOf(status, SIGTERM)) << status;
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, found.c_lflag) << byExit;
    EXPECT_EQ(after.c_iflag, found.c_iflag) << byExit;
    char buf[16] = {};
    fcntl(master, F_SETFL, O_NONBLOCK);
    ssize_t n = read(master, buf, sizeof buf - 1);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "bye") << byExit;
    close(master);
    close(slave);
  }
}

}  // namespace
}  // namespace kivo
