// Runs the real kivo-comspec: DOS program paths mapped through the drive
// settings, arguments passed without a shell, the shell started without /C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace kivo {
namespace {

namespace fs = std::filesystem;

// These tests start the program in a child process inside a throwaway directory tree and judge it
// by its exit status, its combined output and what a small script it launches writes down. The
// fixture builds the tree and a minimal environment. A test then usually plants a recording
// script, adjusts the environment if it must, calls the runner and compares the recorded
// arguments. Script, environment and input all have to be in place before the run, because the
// runner returns only after the child has ended.
std::string comspecProgram() {
  const char* env = std::getenv("KIVO_BINARY_DIR");
  return std::string(env != nullptr ? env : KIVO_BINARY_DIR) + "/kivo-comspec";
}

// A file that cannot be opened yields an empty string, so a script that never ran shows up as a
// failed comparison, not as an exception.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Outcome {
  // Stays -1 unless the child exits normally, so death by a signal never matches an expected
  // status.
  int status = -1;
  std::string output;  // standard output and error
};

class ComspecTest : public ::testing::Test {
 protected:
  ComspecTest() {
    // mkdtemp overwrites the X characters in place, so the template must be a writable string,
    // which then holds the real name.
    std::string pattern = (fs::temp_directory_path() / "kivo-comspec-XXXXXX").string();
    root = mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
    fs::create_directories(root / "c" / "BIN");
    fs::create_directories(root / "work");
    env["KIVO_DRIVE_C"] = (root / "c").string();
    env["PATH"] = "/usr/bin:/bin";
  }
  ~ComspecTest() override {
    // The error_code overload keeps a failed clean-up from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // An executable script that records its arguments, one a line, in `args`.
  fs::path recorder(const fs::path& where, const std::string& extra = "") {
    // The first recorded line is the argument count: x alone gives "1\nx\n", no arguments "0\n".
    // The extra text runs after the recording, so it can set the exit status without losing the
    // record.
    std::ofstream(where) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" +
                                (root / "args").string() + "'\n" + extra;
    fs::permissions(where, fs::perms::owner_all);
    return where;
  }
  std::string recorded() { return readFile(root / "args"); }

  // kivo-comspec with args in root/work, with `env` only and `input` on its
  // standard input.
  Outcome run(const std::vector<std::string>& args, const std::string& input = "") {
    fs::path out = root / "output";
    int in[2];
    if (pipe(in) != 0) return {};
    std::vector<std::string> envText;
    // The child gets these entries and nothing inherited, so the developer's own SHELL or drive
    // settings cannot change a result.
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    std::string program = comspecProgram();
    pid_t pid = fork();
    if (pid == 0) {
      // 125 here and 124 after a failed execve differ from every status the tests expect, so a
      // set-up failure cannot pass for a result.
      if (chdir((root / "work").c_str()) != 0) _exit(125);
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in[0], 0);
      dup2(fd, 1);
      dup2(fd, 2);
      // If the child kept this write end, a shell reading standard input would never see end of
      // file.
      close(in[1]);
      std::vector<char*> argv{program.data()};
      std::vector<std::string> copy = args;
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (std::string& e : envText) envp.push_back(e.data());
      envp.push_back(nullptr);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(124);
    }
    close(in[0]);
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
    }
    // Closing the last write end gives the child end of file; this must come before waitpid, or a
    // shell reading its input would wait forever.
    close(in[1]);
    Outcome r;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
      r.status = WEXITSTATUS(status);
    r.output = readFile(out);
    return r;
  }

  fs::path root;
  std::map<std::string, std::string> env;
};

// Seven arguments less /C and the program leave the five counted. The file is rec.sh in BIN but is
// asked for as bin\REC.SH, so letter case must not matter. The second /C-like word follows the
// program and must arrive as plain data.
TEST_F(ComspecTest, DosProgramPathIsMappedAndArgumentsPassedAsTheyAre) {
  recorder(root / "c" / "BIN" / "rec.sh");
  Outcome r = run(
      {"/C", "C:\\bin\\REC.SH", "/CC:\\RA\\BIMODEM.CFG", "a;b", "$HOME", "*", "/\x10interfac.$$$"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(recorded(), "5\n/CC:\\RA\\BIMODEM.CFG\na;b\n$HOME\n*\n/\x10interfac.$$$\n");
}

TEST_F(ComspecTest, SlashCForms) {
  recorder(root / "c" / "BIN" / "REC.SH");
  struct Case {
    std::vector<std::string> args;
    std::string recorded;
  } cases[] = {
      {{"/c", "C:\\BIN\\REC.SH", "x"}, "1\nx\n"},
      {{"/CC:\\BIN\\REC.SH", "y"}, "1\ny\n"},
      {{"/E:1024", "/C", "C:\\BIN\\REC.SH"}, "0\n"},  // switches before it are ignored
  };
  for (const Case& c : cases) {
    // Removes the previous case's record, which could otherwise satisfy this one.
    fs::remove(root / "args");
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(recorded(), c.recorded) << c.args[0];
  }
}

TEST_F(ComspecTest, ExtensionsAreTriedAsDosDoes) {
  recorder(root / "c" / "BIN" / "BIMODEM.COM");
  Outcome r = run({"/C", "C:\\BIN\\BIMODEM", "z"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(recorded(), "1\nz\n");
}

// The first 1 recorded is the count, the second the argument itself.
TEST_F(ComspecTest, BareNameIsSearchedAlongThePath) {
  recorder(root / "c" / "BIN" / "findme");
  env["PATH"] = (root / "c" / "BIN").string() + ":/usr/bin:/bin";
  Outcome r = run({"/C", "findme", "1"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(recorded(), "1\n1\n");
}

TEST_F(ComspecTest, HostPathIsUsedAsItIs) {
  fs::path rec = recorder(root / "work" / "rec.sh");
  Outcome r = run({"/C", rec.string(), "h"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(recorded(), "1\nh\n");
}

TEST_F(ComspecTest, ExitStatusIsTheProgramsOwn) {
  recorder(root / "c" / "BIN" / "FAIL.SH", "exit 5\n");
  EXPECT_EQ(run({"/C", "C:\\BIN\\FAIL.SH"}).status, 5);
}

// 127 means no program was found, 126 that the file exists but lacks execute permission, as a
// plainly written file does.
TEST_F(ComspecTest, ProgramThatCannotBeRun) {
  Outcome missing = run({"/C", "C:\\BIN\\NOPE.EXE"});
  EXPECT_EQ(missing.status, 127);
  EXPECT_NE(missing.output.find("Bad command or file name"), std::string::npos) << missing.output;

  Outcome unmapped = run({"/C", "D:\\BIN\\NOPE.EXE"});  // drive D is not set
  EXPECT_EQ(unmapped.status, 127);

  std::ofstream(root / "c" / "BIN" / "TEXT.TXT") << "not a program";
  Outcome notExecutable = run({"/C", "C:\\BIN\\TEXT.TXT"});
  EXPECT_EQ(notExecutable.status, 126);
}

TEST_F(ComspecTest, SlashCAloneRunsNothing) {
  Outcome r = run({"/C"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");
}

TEST_F(ComspecTest, WithoutSlashCTheSysopsShellStarts) {
  fs::path shell = recorder(root / "work" / "myshell");
  env["SHELL"] = shell.string();
  Outcome r = run({});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(recorded(), "0\n");
}

TEST_F(ComspecTest, WithoutShellSetItIsBinSh) {
  // The shell takes these lines as its commands, and its last exit status must come back through
  // the program. The record is written by echo here, so it has no count line.
  Outcome r = run({}, "echo from-sh > '" + (root / "args").string() + "'\nexit 3\n");
  EXPECT_EQ(r.status, 3) << r.output;
  EXPECT_EQ(recorded(), "from-sh\n");
}

}  // namespace
}  // namespace kivo
