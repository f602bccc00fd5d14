#include "platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "fakes/fake_drives.h"

namespace kivo {
namespace {

using Words = std::vector<std::string>;

// A line whose release and take-back are recorded; its descriptor is one
// end of a pipe that release leaves inheritable, as a socket line does.
class ReleasingLine final : public Line {
 public:
  // The list is held by reference and must outlive the line. Both pipe ends start close-on-exec,
  // so only release() makes the descriptor inheritable.
  explicit ReleasingLine(std::vector<std::string>& events) : events_(events) {
    if (pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~ReleasingLine() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  // The calls from here to waitForData give fixed answers and record nothing, so they never show
  // up in the event list.
  int init() override { return 5; }
  void setFlowControl(std::uint8_t) override {}
  void setSpeed(std::uint8_t) override {}
  void sendByte(std::uint8_t) override {}
  std::uint8_t receiveByte() override { return 0; }
  std::uint16_t status() override { return lineStatusBits::kAlwaysSet; }
  void deinit() override {}
  void setDtr(bool) override {}
  void purgeOutput() override {}
  bool waitForData(int) override { return false; }
  void release() override {
    events_.push_back("release");
    // Setting the descriptor flags to 0 clears close-on-exec. From then on the child inherits the
    // descriptor unless runProgram closes it, which the passLine = false run depends on.
    fcntl(fds_[0], F_SETFD, 0);
  }
  bool reacquire() override {
    events_.push_back("reacquire");
    fcntl(fds_[0], F_SETFD, FD_CLOEXEC);
    return reacquireResult;
  }
  int fd() const override { return fds_[0]; }

  // Set to false by a test to play a line that cannot be taken back.
  bool reacquireResult = true;

 private:
  std::vector<std::string>& events_;
  int fds_[2];
};

class ChildProcessTest : public ::testing::Test {
 protected:
  // An executable script in the temporary tree.
  std::string script(const std::string& name, const std::string& body) {
    drives.writeFile(name, "#!/bin/sh\n" + body);
    std::string path = drives.host(name);
    ::chmod(path.c_str(), 0755);
    return path;
  }
  // A script that writes its argument count and arguments, one a line.
  std::string recorder(const std::string& name = "rec.sh") {
    // The child's shell fills in "$#" and "$@", and printf repeats its format for each argument.
    // An argument with a space stays on one line: a and "b c" give 2, a, b c.
    return script(name, "printf '%s\\n' \"$#\" \"$@\" > '" + drives.host("args") + "'\n");
  }
  std::string recorded() { return drives.readFile("args"); }

  FakeDrives drives;
};

TEST(ParameterWordsTest, SplitsAtSpacesAndTabsOnly) {
  struct Case {
    std::string parameters;
    // Quotes, $, ; and * have no meaning here, so "q r" in quotes becomes two words that keep
    // their quote characters. Runs of blanks make no empty words, and a control byte such as 0x10
    // is part of its word.
    Words words;
  } cases[] = {
      {"", {}},
      {" ", {}},
      {"/C A  B", {"/C", "A", "B"}},
      {"\tx\ty ", {"x", "y"}},
      {"/\x10interfac.$$$ /U@kivo.#$$", {"/\x10interfac.$$$", "/U@kivo.#$$"}},
      {"a;b $HOME `id` * \"q r\"", {"a;b", "$HOME", "`id`", "*", "\"q", "r\""}},
  };
  for (const Case& c : cases) EXPECT_EQ(parameterWords(c.parameters), c.words) << c.parameters;
}

TEST_F(ChildProcessTest, ArgumentsArriveExactlyWithoutAShell) {
  std::string rec = recorder();
  // Words that a shell in between would expand, split or run. The recorded count of 6 shows that
  // "two words" stayed one argument.
  Words args = {"a;b", "$HOME", "`id`", "*", "\x10x", "two words"};
  ChildResult r = runProgram(rec, args);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(recorded(), "6\na;b\n$HOME\n`id`\n*\n\x10x\ntwo words\n");
}

TEST_F(ChildProcessTest, ExitStatusAndSignal) {
  ChildResult exits = runProgram(script("exit.sh", "exit 7\n"), {});
  EXPECT_TRUE(exits.started);
  EXPECT_EQ(exits.exitCode, 7);

  // The shell sends SIGTERM to itself, so the sleep is not meant to run out. Death by a signal is
  // reported as 128 plus its number, here 128 + 15 = 143.
  ChildResult killed = runProgram(script("kill.sh", "kill -TERM $$\nsleep 5\n"), {});
  EXPECT_TRUE(killed.started);
  EXPECT_EQ(killed.exitCode, 128 + SIGTERM);
}

TEST_F(ChildProcessTest, AProgramThatCannotRunIsNotStarted) {
  ChildResult missing = runProgram(drives.host("no-such-program"), {});
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.error, ENOENT);
  EXPECT_EQ(missing.exitCode, -1);

  // The file exists but has no execute permission, which must be told apart from a missing one:
  // EACCES, not ENOENT.
  drives.writeFile("plain.txt", "not a program");
  ChildResult notExecutable = runProgram(drives.host("plain.txt"), {});
  EXPECT_FALSE(notExecutable.started);
  EXPECT_EQ(notExecutable.error, EACCES);
}

TEST_F(ChildProcessTest, ChildHasAProcessGroupOfItsOwn) {
  // Field 5 of /proc/PID/stat is the process group. Cutting at spaces works because the script's
  // name, field 2, has none. A group number equal to the shell's own $$ means that the child leads
  // its group.
  std::string s = script("group.sh", "cut -d' ' -f5 /proc/$$/stat > '" + drives.host("pgid") +
                                         "'\necho $$ > '" + drives.host("pid") + "'\n");
  ASSERT_TRUE(runProgram(s, {}).started);
  std::string pgid = drives.readFile("pgid");
  EXPECT_EQ(pgid, drives.readFile("pid"));
  EXPECT_NE(pgid, std::to_string(getpgrp()) + "\n");
}

TEST_F(ChildProcessTest, OtherDescriptorsAreClosedInTheChild) {
  int fd = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // Must lie above the three standard descriptors, which are open in the child anyway and would
  // make the check meaningless.
  ASSERT_GT(fd, 2);
  std::string s = script("fds.sh", "if [ -e /proc/$$/fd/" + std::to_string(fd) +
                                       " ]; then echo open; else echo closed; fi > '" +
                                       drives.host("fd") + "'\n");
  ASSERT_TRUE(runProgram(s, {}).started);
  ::close(fd);
  EXPECT_EQ(drives.readFile("fd"), "closed\n");
}

// A child that reports its progress on the pipe KIVO_PROGRESS_FD names:
// the door gets each line as it comes, while it serves its own business.
TEST_F(ChildProcessTest, ProgressLinesArriveWhileTheDoorServesItsOwn) {
  std::string s = script("progress.sh",
                         "printf 'Sending A.ZIP: 10 of 100 bytes\\n' >&$KIVO_PROGRESS_FD\n"
                         "sleep 0.3\n"
                         "printf 'Sending A.ZIP: 100 of 100 bytes\\r\\n\\n' >&$KIVO_PROGRESS_FD\n"
                         "printf '%0300d\\n' 0 >&$KIVO_PROGRESS_FD\n"
                         "sleep 0.3\n");
  std::vector<std::string> lines;
  std::vector<int> servedBefore;
  int served = 0;
  ChildOptions options;
  options.progressLine = [&](std::string_view line) {
    lines.emplace_back(line);
    servedBefore.push_back(served);
  };
  options.whileWaiting = [&] {
    ++served;
    ::usleep(kChildWaitSliceMs * 1000);
  };
  ChildResult r = runProgram(s, {}, options);
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Sending A.ZIP: 10 of 100 bytes");
  EXPECT_EQ(lines[1], "Sending A.ZIP: 100 of 100 bytes");
  EXPECT_EQ(lines[2], std::string(kProgressLineMax, '0')) << "a long line is cut";
  // The door was served while the child ran, between the lines too.
  EXPECT_GE(served, 8);
  EXPECT_GT(servedBefore[1], servedBefore[0]);
  EXPECT_EQ(std::getenv("KIVO_PROGRESS_FD"), nullptr) << "named for the child only";
  // Without a progress callback the child finds no such descriptor.
  std::string none =
      script("none.sh", "echo \"[$KIVO_PROGRESS_FD]\" > '" + drives.host("named") + "'\n");
  ASSERT_TRUE(runProgram(none, {}).started);
  EXPECT_EQ(drives.readFile("named"), "[]\n");
}

TEST_F(ChildProcessTest, SignalsTheDoorIgnoresAreDefaultInTheChild) {
  struct sigaction ignore {
  }, old{};
  // An ignored signal stays ignored across exec, unlike one with a handler, so the child has the
  // default action only if it is reset before the program starts.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  std::string s = script("sig.sh", "grep SigIgn /proc/$$/status > '" + drives.host("sig") + "'\n");
  ChildResult r = runProgram(s, {});
  // Restored before the assertion, because a failing ASSERT leaves the test at once and SIGPIPE
  // would stay ignored for the tests after it.
  sigaction(SIGPIPE, &old, nullptr);
  ASSERT_TRUE(r.started);
  // SigIgn is a hex mask; bit 12 (value 0x1000) is SIGPIPE (13).
  std::string line = drives.readFile("sig");
  // The label "SigIgn:" holds no digit and no letter from a to f, so the first match is the start
  // of the mask.
  std::string mask = line.substr(line.find_first_of("0123456789abcdef"));
  EXPECT_EQ(std::stoull(mask, nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u) << line;
}

TEST_F(ChildProcessTest, LineIsReleasedAroundTheChildAndItsDescriptorPassed) {
  std::vector<std::string> events;
  ReleasingLine line(events);
  std::string s = script("line.sh", "if [ -e /proc/$$/fd/" + std::to_string(line.fd()) +
                                        " ]; then echo open; else echo closed; fi > '" +
                                        drives.host("fd") + "'\n");
  ChildOptions options;
  options.line = &line;
  options.suspendLocal = [&] { events.push_back("suspend"); };
  options.resumeLocal = [&] {
    // The child creates the file "fd", so its existence shows that the child has already run when
    // the display is resumed.
    events.push_back(drives.exists("fd") ? "resume after the child" : "resume too early");
  };
  ChildResult r = runProgram(s, {}, options);
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.lineReacquired);
  // The line is let go first and taken back last, so the display is suspended and resumed while
  // the line is released.
  EXPECT_EQ(events, (Words{"release", "suspend", "resume after the child", "reacquire"}));
  EXPECT_EQ(drives.readFile("fd"), "open\n");

  events.clear();
  // release() still makes the descriptor inheritable, so "closed" shows that runProgram itself
  // keeps it from this child. The same run checks that a failed take-back reaches the result.
  options.passLine = false;
  line.reacquireResult = false;
  r = runProgram(s, {}, options);
  EXPECT_FALSE(r.lineReacquired);
  EXPECT_EQ(drives.readFile("fd"), "closed\n") << "not meant for this child";
}

TEST_F(ChildProcessTest, NotStartedStillGivesTheLineAndDisplayBack) {
  std::vector<std::string> events;
  ReleasingLine line(events);
  ChildOptions options;
  options.line = &line;
  options.suspendLocal = [&] { events.push_back("suspend"); };
  options.resumeLocal = [&] { events.push_back("resume"); };
  ChildResult r = runProgram(drives.host("missing"), {}, options);
  EXPECT_FALSE(r.started);
  // The same four steps in the same order as for a child that ran: a failed start must not leave
  // the line released or the display suspended.
  EXPECT_EQ(events, (Words{"release", "suspend", "resume", "reacquire"}));
}

TEST_F(ChildProcessTest, WithoutATerminalTheSysopsChildGetsNullDevices) {
  // /dev/tty can be opened only by a process with a controlling terminal. With one, the child
  // would have a terminal to use and the null devices could not be tested.
  int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty >= 0) {
    ::close(tty);
    GTEST_SKIP() << "this run has a controlling terminal";
  }
  // The shell's own descriptors, read before anything is redirected.
  std::string s = script("std.sh",
                         "a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1); "
                         "c=$(readlink /proc/$$/fd/2)\nprintf '%s\\n' \"$a\" \"$b\" \"$c\" > '" +
                             drives.host("std") + "'\n");
  ChildOptions options;
  options.onTerminal = true;
  options.terminalNote = "never shown\r\n";
  ASSERT_TRUE(runProgram(s, {}, options).started);
  EXPECT_EQ(drives.readFile("std"), "/dev/null\n/dev/null\n/dev/null\n");
}

TEST_F(ChildProcessTest, CommandInterpreterFromAHostOrADosPath) {
  std::string rec = recorder();
  // The parameters are split as by parameterWords: the double space before x adds no empty
  // argument, which makes four.
  ChildResult r = runCommandInterpreter(rec, "/C PROG.EXE /B2400  x");
  EXPECT_TRUE(r.started);
  EXPECT_EQ(recorded(), "4\n/C\nPROG.EXE\n/B2400\nx\n");

  drives.addDrive('C', "c");
  drives.makeDir("c/bin");
  // The file now has a lower-case name on the host, while the call below uses upper case, so the
  // DOS path must be matched without regard to case. The script still writes to the same full path
  // for "args".
  std::filesystem::rename(rec, drives.host("c/bin/cmd.sh"));
  r = runCommandInterpreter("C:\\BIN\\CMD.SH", " ");
  EXPECT_TRUE(r.started);
  EXPECT_EQ(recorded(), "0\n");
}

TEST_F(ChildProcessTest, NoCommandInterpreterIsNotStartedAndTouchesNothing) {
  std::vector<std::string> events;
  ReleasingLine line(events);
  ChildOptions options;
  options.line = &line;
  // With no interpreter to resolve, the call ends before the line is touched. A host path to a
  // missing program is different: there the line is released and taken back.
  ChildResult r = runCommandInterpreter("", "/C X", options);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.error, ENOENT);
  r = runCommandInterpreter("Q:\\COMMAND.COM", "/C X", options);  // drive Q is not set
  EXPECT_FALSE(r.started);
  EXPECT_TRUE(events.empty());
}

TEST_F(ChildProcessTest, WorkingDirectoryHelpers) {
  // The working directory belongs to the whole process, so it is noted here and restored at the
  // end; later tests would otherwise run inside this test's temporary tree.
  const std::string home = currentHostDirectory();
  ASSERT_FALSE(home.empty());
  drives.makeDir("sub");
  EXPECT_EQ(changeHostDirectory(drives.host("sub")), 0);
  EXPECT_EQ(currentHostDirectory(), drives.host("sub"));
  // A missing directory and an empty name both give 3, and 0 means the change was made.
  EXPECT_EQ(changeHostDirectory(drives.host("gone")), 3);
  EXPECT_EQ(changeHostDirectory(""), 3);
  EXPECT_EQ(changeHostDirectory(home), 0);
}

}  // namespace
}  // namespace kivo
