// What a killed run leaves: its private upload directory swept by the next
// run (never a live one's), no file moved in once the door is gone, and no
// sz/rz or transfer program left running after the process that started it.
#include "platform/transfer/upload_quarantine.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/transfer/stream_child.h"

namespace kivo {
namespace {

class TempDir {
 public:
  TempDir() {
    std::string pattern = ::testing::TempDir() + "kivo_quarantine_XXXXXX";
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    path_ = pattern;
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::vector<std::string> privateDirectories(const std::string& dir) {
  std::vector<std::string> out;
  std::string cmd = "ls -A '" + dir + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  char line[512];
  while (p && std::fgets(line, sizeof line, p)) {
    std::string n(line);
    if (!n.empty() && n.back() == '\n') n.pop_back();
    if (n.rfind(".kivo-rz-", 0) == 0) out.push_back(n);
  }
  if (p) ::pclose(p);
  return out;
}

// A process that makes a private directory with a partial file in it, says
// so on `ready`, then either dies at once (SIGKILL, as a killed run) or
// waits for `hold` to close.
pid_t runThatReceives(const std::string& upload, int ready, const int hold[2], bool die) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::close(hold[1]);
  UploadQuarantine q;
  if (q.create(upload) != 0) ::_exit(2);
  std::ofstream(q.inbox() + "/PART.ZIP") << "half a file";
  if (::write(ready, "r", 1) != 1) ::_exit(3);
  if (die) ::raise(SIGKILL);
  char c;
  while (::read(hold[0], &c, 1) > 0) {
  }
  q.remove();  // as the run does when it ends (_exit runs no destructor)
  ::_exit(0);
}

bool processGone(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    if (::kill(pid, 0) != 0) return true;
    // Reparented and not yet reaped: a zombie has ended too.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, name, state;
    stat >> pidText >> name >> state;
    if (state == "Z") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(UploadQuarantine, TheNextRunSweepsADeadRunsFilesButNeverALiveOnes) {
  TempDir upload;
  int readyPipe[2], holdPipe[2];
  ASSERT_EQ(::pipe(readyPipe), 0);
  ASSERT_EQ(::pipe(holdPipe), 0);
  pid_t dead = runThatReceives(upload.path(), readyPipe[1], holdPipe, true);
  pid_t live = runThatReceives(upload.path(), readyPipe[1], holdPipe, false);
  ::close(holdPipe[0]);
  char c;
  ASSERT_EQ(::read(readyPipe[0], &c, 1), 1);
  ASSERT_EQ(::read(readyPipe[0], &c, 1), 1);
  int status = 0;
  ::waitpid(dead, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(privateDirectories(upload.path()).size(), 2u);

  // Younger than a second: maybe between mkdtemp and its lock, so kept.
  EXPECT_EQ(sweepDeadQuarantines(upload.path()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  {
    UploadQuarantine next;
    ASSERT_EQ(next.create(upload.path()), 0);
    EXPECT_EQ(next.sweptCount(), 1);
    EXPECT_EQ(privateDirectories(upload.path()).size(), 2u);  // the live one and ours
  }
  EXPECT_EQ(privateDirectories(upload.path()).size(), 1u);
  EXPECT_EQ(sweepDeadQuarantines(upload.path()), 0);  // the live run's stays

  ::close(holdPipe[1]);
  ::waitpid(live, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(privateDirectories(upload.path()).empty());  // it cleaned up itself
  ::close(readyPipe[0]);
  ::close(readyPipe[1]);
}

TEST(UploadQuarantine, NothingIsMovedInOnceTheDoorHasEnded) {
  TempDir upload;
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t door = ::fork();
  ASSERT_GE(door, 0);
  if (door == 0) {
    // The "door" starts a transfer run and ends while the run receives.
    int moved[2];
    if (::pipe(moved) != 0) ::_exit(2);
    pid_t transfer = ::fork();
    if (transfer == 0) {
      ::close(moved[0]);
      UploadQuarantine q;
      int results[2] = {q.create(upload.path()), -1};
      std::ofstream(q.inbox() + "/a.zip") << "a";
      std::ofstream(q.inbox() + "/b.zip") << "b";
      results[1] = q.moveIn("a.zip", "A.ZIP");  // the door still runs
      const pid_t started = ::getppid();
      if (::write(moved[1], "m", 1) != 1) ::_exit(3);
      for (int i = 0; i < 500 && ::getppid() == started; ++i) ::usleep(2000);
      const int late = q.moveIn("b.zip", "B.ZIP");  // the door has ended
      const int all[3] = {results[0], results[1], late};
      if (::write(report[1], all, sizeof all) != sizeof all) ::_exit(4);
      ::_exit(0);
    }
    char c;
    if (::read(moved[0], &c, 1) != 1) ::_exit(5);
    ::_exit(0);
  }
  ::close(report[1]);
  int status = 0;
  ::waitpid(door, &status, 0);
  int all[3] = {-1, -1, -1};
  ASSERT_EQ(::read(report[0], all, sizeof all), static_cast<ssize_t>(sizeof all));
  ::close(report[0]);
  EXPECT_EQ(all[0], 0);
  EXPECT_EQ(all[1], 0);
  EXPECT_EQ(all[2], ECANCELED);
  struct stat st {};
  EXPECT_EQ(::stat((upload.path() + "/A.ZIP").c_str(), &st), 0);
  EXPECT_NE(::stat((upload.path() + "/B.ZIP").c_str(), &st), 0);
}

// A process that starts `sleep 30` the way the door starts the transfer
// program (runProgram with endsWithDoor) or the way the transfer program
// starts rz (startStreamChild), tells its pid, and is then killed: the
// sleep must go with it.
pid_t startedChildOf(bool streamChild) {
  int report[2];
  EXPECT_EQ(::pipe(report), 0);
  pid_t parent = ::fork();
  if (parent == 0) {
    ::close(report[0]);
    pid_t child = -1;
    if (streamChild) {
      StreamChild c = startStreamChild({"sleep", "30"}, "", {});
      child = c.pid;
    } else {
      // runProgram waits for its child: a thread tells the pid meanwhile.
      std::thread teller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::string cmd = "pgrep -P " + std::to_string(::getpid()) + " sleep";
        FILE* p = ::popen(cmd.c_str(), "r");
        int pid = -1;
        if (p && std::fscanf(p, "%d", &pid) != 1) pid = -1;
        if (p) ::pclose(p);
        if (::write(report[1], &pid, sizeof pid) != sizeof pid) ::_exit(3);
      });
      teller.detach();
      ChildOptions o;
      o.endsWithDoor = true;
      runProgram("/bin/sleep", {"30"}, o);
      ::_exit(0);
    }
    if (::write(report[1], &child, sizeof child) != sizeof child) ::_exit(3);
    ::pause();
    ::_exit(0);
  }
  ::close(report[1]);
  pid_t child = -1;
  EXPECT_EQ(::read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ::close(report[0]);
  ::kill(parent, SIGKILL);
  int status = 0;
  ::waitpid(parent, &status, 0);
  return child;
}

TEST(ChildrenEndWithTheirParent, TheTransferProgramAndItsReceiver) {
  for (bool streamChild : {true, false}) {
    SCOPED_TRACE(streamChild ? "sz/rz of the transfer program" : "the door's transfer program");
    pid_t child = startedChildOf(streamChild);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(processGone(child));
    if (!processGone(child)) ::kill(child, SIGKILL);
  }
}

}  // namespace
}  // namespace kivo
