// The real kivo-dropfile in a tree of the real kivo-mkbbs: a DOOR32.SYS with
// a telnet handle (the test plays the caller on a socket pair), a serial
// handle (a pty), a local call, an AVATAR caller, a DORINFO1.DEF alone, and
// malformed files that must write nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "records/ra_records.h"

namespace kivo::e2e {
namespace {

// Ends the last line with CR LF too, and an empty string stays in as an empty line, so the later
// fields keep their line numbers.
std::string door32(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

// Holds one run of the program: the tree, the program's settings, both input channels and the
// child itself. A test writes its drop file, calls start() once and then plays the caller or the
// local keyboard; start() appends to spawn.fds, so a second run needs a new object.
class DropfileRun {
 public:
  // The tree gets two nodes, so a test can name node 2 and check that node 1 stays as it was. It
  // is built in the initializer because the body already uses its path.
  DropfileRun() : bbs(makeSampleBbs({"--nodes", "2"})) {
    spawn.program = programPath("kivo-dropfile");
    spawn.cwd = bbs.dir.path();
    spawn.env["KIVO_LOCAL"] = "none";
    spawn.env["KIVO_SPEAKER"] = "none";
    // The dump lies beside the tree, not in it. describe() and the local test read it back.
    spawn.env["KIVO_SCREEN_DUMP"] = bbs.dir.path() + "/screen.txt";
    // kivo-dropfile sets these itself.
    spawn.unset = {"DSZLOG",    "KIVO_COM1",    "KIVO_COM2",  "KIVO_COM3", "KIVO_COM4",
                   "KIVO_KEYS", "KIVO_DRIVE_C", "KIVO_DRIVE", "RA",        "COMSPEC"};
  }
  std::string dropFile(const std::string& name, const std::string& text) {
    std::string path = bbs.dir.path() + "/" + name;
    writeFile(path, text);
    return path;
  }
  // Without a caller, descriptor 21 is not handed over, and the malformed-handle case depends on
  // that.
  void start(const std::string& dropPath, bool withCaller) {
    spawn.args = {dropPath, bbs.root};
    spawn.env["KIVO_KEYS"] = "fd:" + std::to_string(kKeysFd);
    spawn.fds.emplace_back(kKeysFd, keys.childFd());
    if (withCaller) spawn.fds.emplace_back(kLineFd, caller.childFd());
    program.emplace(spawn);
    keys.closeChildEnd();
    // The test's copy of the door's end has to go once the child has its own. Left open here, it
    // would keep the socket alive after the program ends, and waitForHangUp() would run into its
    // time-out.
    caller.closeChildEnd();
  }
  // The caller returns to the BBS; the caller's side is read until the
  // program has ended and closed it, so the door's last output drains.
  std::optional<int> returnToBbs() {
    caller.send("6");
    EXPECT_TRUE(caller.waitForHangUp(std::chrono::seconds(15))) << describe();
    return program->wait();
  }
  std::string node2(std::string_view name) const {
    return bbs.path("RA/NODE2/" + std::string(name));
  }
  // Can be called at any point: before start() there is no program to ask, and a screen file that
  // does not exist reads as empty.
  std::string describe() const {
    return "stderr:\n" + (program ? program->errors() : std::string()) + "\nscreen:\n" +
           readFile(bbs.dir.path() + "/screen.txt");
  }

  // Members are destroyed in reverse order, so the child is killed and reaped first and the tree's
  // directory is removed last, never under a running program.
  SampleBbs bbs;
  Spawn spawn;
  LocalKeys keys;
  TelnetCaller caller;
  std::optional<ChildProcess> program;
};

TEST(Dropfile, TelnetHandleRunsTheCallOnThatSocket) {
  DropfileRun run;
  std::string path =
      run.dropFile("DOOR32.SYS", door32({"2", std::to_string(kLineFd), "115200", "Test BBS", "4",
                                         "Jane Doe", "JD", "50", "33", "1", "2"}));
  run.start(path, true);
  ASSERT_TRUE(run.caller.waitFor(kMenuEnd, 0, std::chrono::seconds(15)))
      << run.caller.received() << run.describe();
  const std::string seen = plainText(run.caller.received());
  EXPECT_NE(seen.find("Hello Jane, you have 33 minutes left"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Node 2"), std::string::npos) << seen;
  EXPECT_NE(run.caller.received().find("\x1B["), std::string::npos);  // ANSI
  // A DOOR32.SYS has no location: the statistics name the caller alone.
  const std::size_t menu = run.caller.received().size();
  run.caller.send("4");
  ASSERT_TRUE(run.caller.waitFor("Press Enter", menu, std::chrono::seconds(15))) << run.describe();
  const std::string stats = plainText(run.caller.received().substr(menu));
  EXPECT_NE(stats.find("Caller .............. Jane Doe\r\n"), std::string::npos) << stats;
  EXPECT_EQ(stats.find(" from"), std::string::npos) << stats;
  run.caller.send("\r");
  ASSERT_TRUE(
      run.caller.waitFor(kMenuEnd, run.caller.received().size() - 1, std::chrono::seconds(15)));
  EXPECT_EQ(run.returnToBbs(), 0) << run.describe();

  ExitInfo e = exitInfoOf(readFile(run.node2("EXITINFO.BBS")));
  EXPECT_EQ(e.userName().str(), "Jane Doe");
  EXPECT_EQ(e.handle().str(), "JD");
  EXPECT_EQ(e.securityLevel(), 50);
  EXPECT_EQ(e.baudRate(), 57600);
  EXPECT_TRUE(e.hasAnsi());
  EXPECT_EQ(e.returnTime().length(), 5u);  // the door wrote it back
  const std::string dor = readFile(run.node2("DORINFO1.DEF"));
  EXPECT_EQ(dor.substr(0, dor.find("\r\n")), "KIVO SAMPLE BBS");
  EXPECT_NE(dor.find("\r\nCOM1\r\n57600 BAUD,N,8,1\r\n0\r\nJANE\r\nDOE\r\n"), std::string::npos)
      << dor;
  EXPECT_NE(readFile(run.node2("KIVO.LOG")).find(" Jane Doe entered KIVO"), std::string::npos);
  // Node 1 was not touched.
  EXPECT_EQ(exitInfoOf(readFile(run.bbs.path("RA/NODE1/EXITINFO.BBS"))).userName().str(),
            "John Smith");
}

// The BBS ends the call with SIGTERM to kivo-dropfile: it goes on to the
// door, which ends the call as on a lost carrier, its bookkeeping done.
TEST(Dropfile, ASigtermToItEndsTheCallThroughTheDoor) {
  DropfileRun run;
  std::string path =
      run.dropFile("DOOR32.SYS", door32({"2", std::to_string(kLineFd), "115200", "Test BBS", "4",
                                         "Jane Doe", "JD", "50", "33", "1", "2"}));
  run.start(path, true);
  ASSERT_TRUE(run.caller.waitFor(kMenuEnd, 0, std::chrono::seconds(15)))
      << run.caller.received() << run.describe();
  ASSERT_EQ(::kill(run.program->pid(), SIGTERM), 0);
  EXPECT_TRUE(run.caller.waitForHangUp(std::chrono::seconds(15))) << run.describe();
  EXPECT_EQ(run.program->wait(), 5) << "the call's end as a lost carrier" << run.describe();
  EXPECT_NE(readFile(run.node2("KIVO.LOG")).find("SIGTERM"), std::string::npos)
      << readFile(run.node2("KIVO.LOG"));
  EXPECT_EQ(exitInfoOf(readFile(run.node2("EXITINFO.BBS"))).returnTime().length(), 5u);
}

// A serial handle: a pty's slave inherited as the comm handle; the door
// talks on the tty behind it, and the caller's side closing ends the call.
TEST(Dropfile, SerialHandleRunsTheCallOnItsTty) {
  DropfileRun run;
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  std::string path =
      run.dropFile("DOOR32.SYS", door32({"1", std::to_string(kLineFd), "19200", "Test BBS", "4",
                                         "Sue Serial", "Sue", "60", "40", "1", "1"}));
  run.spawn.args = {path, run.bbs.root};
  run.spawn.fds.emplace_back(kLineFd, slave);
  run.program.emplace(run.spawn);
  ::close(slave);

  const std::string seen = readUntil(master, kMenuEnd, std::chrono::seconds(15));
  ASSERT_NE(seen.find(kMenuEnd), std::string::npos) << seen << run.describe();
  EXPECT_NE(plainText(seen).find("Hello Sue, you have 40 minutes left"), std::string::npos);
  ::close(master);
  EXPECT_EQ(run.program->wait(), 5) << "a lost carrier" << run.describe();
  ExitInfo e = exitInfoOf(readFile(run.bbs.path("RA/NODE1/EXITINFO.BBS")));
  EXPECT_EQ(e.userName().str(), "Sue Serial");
  EXPECT_EQ(e.baudRate(), 19200);
  EXPECT_NE(readFile(run.bbs.path("RA/NODE1/KIVO.LOG")).find("Carrier lost"), std::string::npos);
}

TEST(Dropfile, AvatarCallerGetsTheAvatarTexts) {
  DropfileRun run;
  std::string path =
      run.dropFile("door32.sys", door32({"2", std::to_string(kLineFd), "38400", "Test BBS", "4",
                                         "Ava Tar", "", "100", "20", "2", "1"}));
  run.start(path, true);
  ASSERT_TRUE(run.caller.waitFor(kMenuEnd, 0, std::chrono::seconds(15)))
      << run.caller.received() << run.describe();
  EXPECT_NE(run.caller.received().find("\x16\x01"), std::string::npos);  // ^V ^A colour
  EXPECT_EQ(run.caller.received().find("\x1B[0;"), std::string::npos);   // no ANSI colour
  EXPECT_EQ(run.returnToBbs(), 0) << run.describe();
  ExitInfo e = exitInfoOf(readFile(run.bbs.path("RA/NODE1/EXITINFO.BBS")));
  EXPECT_TRUE(e.hasAvatar());
  EXPECT_FALSE(e.hasAnsi());
  EXPECT_EQ(e.handle().str(), "Ava Tar");
}

TEST(Dropfile, LocalCallAndDorInfoAlone) {
  struct Case {
    const char* file;
    std::string text;
    const char* name;  // as the door's status line shows it
    const char* numbers;
  };
  // In the expected numbers a value fills six columns: "500" is followed by three spaces, "30" by
  // four. No line of the DORINFO text names node 2, so the node comes from the 2 in the file name.
  const Case cases[] = {
      {"DOOR32.SYS",
       door32({"0", "0", "0", "Test BBS", "1", "Sam Sysop", "Sam", "500", "90", "1", "2"}),
       "Sam Sysop", "B=0     S=500   T=90"},
      {"DORINFO2.DEF",
       "X\r\nY\r\nZ\r\nCOM0\r\n0 "
       "BAUD,N,8,1\r\n0\r\nMARY\r\nJONES\r\nRIVERTOWN\r\n1\r\n30\r\n25\r\n-1\r\n",
       "Mary Jones", "B=0     S=30    T=25"},
  };
  for (const Case& c : cases) {
    DropfileRun run;
    run.start(run.dropFile(c.file, c.text), false);
    // There is no caller, so the key has to come through the local pipe. The result is also false
    // when the program ended before it waited for a key.
    ASSERT_TRUE(run.keys.typeWhenWaiting(*run.program, "6")) << c.file << run.describe();
    EXPECT_EQ(run.program->wait(), 0) << c.file << run.describe();
    const std::string screen = readFile(run.bbs.dir.path() + "/screen.txt");
    EXPECT_NE(screen.find(c.name), std::string::npos) << c.file << "\n" << screen;
    EXPECT_NE(screen.find(c.numbers), std::string::npos) << c.file << "\n" << screen;
    ExitInfo e = exitInfoOf(readFile(run.node2("EXITINFO.BBS")));
    EXPECT_EQ(e.baudRate(), 0) << c.file;
    EXPECT_NE(readFile(run.node2("DORINFO1.DEF")).find("\r\nCOM0\r\n"), std::string::npos);
  }
}

TEST(Dropfile, MalformedFilesWriteNothing) {
  struct Case {
    std::vector<std::string> lines;
    const char* message;
  };
  // The rows vary one valid file: a word for the level, a missing eleventh line, an unknown comm
  // type, and a node beyond the tree's two. The last row is well formed and fails on the
  // descriptor alone.
  const Case cases[] = {
      {{"2", "21", "38400", "BBS", "1", "Jane Doe", "JD", "high", "30", "1", "2"},
       "line 8 (security level)"},
      {{"2", "21", "38400", "BBS", "1", "Jane Doe", "JD", "50", "30", "1"},
       "line 11 (node number): missing"},
      {{"7", "21", "38400", "BBS", "1", "Jane Doe", "JD", "50", "30", "1", "2"},
       "line 1 (comm type)"},
      {{"2", "21", "38400", "BBS", "1", "Jane Doe", "JD", "50", "30", "1", "3"},
       "node 3 has no directory"},
      // Descriptor 21 is not given to the program: no socket there.
      {{"2", "21", "38400", "BBS", "1", "Jane Doe", "JD", "50", "30", "1", "2"},
       "line 2 (comm handle): descriptor 21 is not an open socket"},
  };
  for (const Case& c : cases) {
    DropfileRun run;
    // A missing file reads as empty, so comparing with these copies also catches a file newly
    // created with content.
    const std::string exitBefore = readFile(run.node2("EXITINFO.BBS"));
    const std::string dorBefore = readFile(run.node2("DORINFO1.DEF"));
    const std::string userOnBefore = readFile(run.bbs.path("RA/USERON.BBS"));
    run.start(run.dropFile("DOOR32.SYS", door32(c.lines)), false);
    EXPECT_EQ(run.program->wait(), 1) << c.message;
    EXPECT_NE(run.program->errors().find(c.message), std::string::npos) << run.program->errors();
    EXPECT_NE(run.program->errors().find("nothing written"), std::string::npos);
    EXPECT_EQ(readFile(run.node2("EXITINFO.BBS")), exitBefore) << c.message;
    EXPECT_EQ(readFile(run.node2("DORINFO1.DEF")), dorBefore) << c.message;
    EXPECT_EQ(readFile(run.bbs.path("RA/USERON.BBS")), userOnBefore) << c.message;
    EXPECT_FALSE(fileExists(run.node2("KIVO.LOG"))) << c.message;
  }
}

// The exit status tells the BBS how the call ended.
TEST(Dropfile, TheExitStatusTellsHowTheCallEnded) {
  struct Case {
    const char* name;
    const char* sysopKeys;   // typed at the door's local keyboard, else
    const char* callerKeys;  // by the caller
    int status;
  };
  const Case cases[] = {{"ReturnKey", "", "6", 0},
                        {"SysopReturn", "\x1br", "", 0},
                        {"SysopHangsUp", "\x1bh", "", 3},
                        {"LockOut", "\x1bl", "", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DropfileRun run;
    std::string path =
        run.dropFile("DOOR32.SYS", door32({"2", std::to_string(kLineFd), "38400", "Test BBS", "4",
                                           "Jane Doe", "JD", "50", "33", "1", "1"}));
    run.start(path, true);
    ASSERT_TRUE(run.caller.waitFor(kMenuEnd, 0, std::chrono::seconds(15))) << run.describe();
    if (*c.sysopKeys) {
      ASSERT_TRUE(run.keys.typeWhenWaiting(*run.program, c.sysopKeys));
    } else {
      run.caller.send(c.callerKeys);
    }
    std::optional<int> status = run.program->wait(std::chrono::seconds(20), [&] {
      if (!run.caller.hungUp()) run.caller.pump(10);
    });
    EXPECT_EQ(status, c.status) << run.describe();
  }
}

// A DOOR32.SYS BBS clears no USERON.BBS line: a line left from an earlier
// call on node 2 must not make this call on node 1 "Node 2".
TEST(Dropfile, StaleUserOnLinesAreClearedAndTheNodeIsRight) {
  DropfileRun run;
  std::string userOn = readFile(run.bbs.path("RA/USERON.BBS"));
  UserOnRecord stale;
  stale.setName("JANE DOE");
  ASSERT_GE(userOn.size(), 2 * UserOnRecord::kSize);
  userOn.replace(UserOnRecord::kSize, UserOnRecord::kSize,
                 std::string(stale.bytes.begin(), stale.bytes.end()));
  writeFile(run.bbs.path("RA/USERON.BBS"), userOn);
  std::string path =
      run.dropFile("DOOR32.SYS", door32({"2", std::to_string(kLineFd), "38400", "Test BBS", "4",
                                         "Jane Doe", "JD", "50", "33", "1", "1"}));
  run.start(path, true);
  ASSERT_TRUE(run.caller.waitFor(kMenuEnd, 0, std::chrono::seconds(15))) << run.describe();
  EXPECT_NE(plainText(run.caller.received()).find("Node 1"), std::string::npos);
  EXPECT_EQ(plainText(run.caller.received()).find("Node 2"), std::string::npos);
  EXPECT_EQ(run.returnToBbs(), 0) << run.describe();
  const std::string after = readFile(run.bbs.path("RA/USERON.BBS"));
  EXPECT_EQ(after.find("Jane Doe"), std::string::npos);
  EXPECT_EQ(after.find("JANE DOE"), std::string::npos);
}

// The name that retitled the caller's window and asked for a cursor report
// (which came back as typed keys), and a UTF-8 name of a modern BBS.
TEST(Dropfile, ACallersNameIsCp437WithoutItsEscapes) {
  DropfileRun run;
  std::string path = run.dropFile(
      "DOOR32.SYS",
      door32({"2", std::to_string(kLineFd), "38400", "Test BBS", "4",
              "\x1b]0;PWNED\x07\x1b[6nJos\xC3\xA9 M\xC3\xBCller", "", "50", "33", "1", "1"}));
  run.start(path, true);
  ASSERT_TRUE(run.caller.waitFor(kMenuEnd, 0, std::chrono::seconds(15))) << run.describe();
  const std::string& seen = run.caller.received();
  EXPECT_EQ(seen.find("PWNED"), std::string::npos);
  EXPECT_EQ(seen.find("\x1b[6n"), std::string::npos);
  EXPECT_EQ(seen.find("\x1b]"), std::string::npos);
  EXPECT_EQ(run.returnToBbs(), 0) << run.describe();
  const std::string log = readFile(run.bbs.path("RA/NODE1/KIVO.LOG"));
  EXPECT_NE(log.find(" Jos\x82 M\x81ller entered KIVO"), std::string::npos) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
  EXPECT_EQ(exitInfoOf(readFile(run.bbs.path("RA/NODE1/EXITINFO.BBS"))).userName().str(),
            "Jos\x82 M\x81ller");
}

// DOOR.SYS names no descriptor: a socket on standard input and output is
// the line. Its location reaches the statistics.
TEST(Dropfile, DoorSysOnStandardInputAndOutput) {
  DropfileRun run;
  std::vector<std::string> l(31, "");
  const std::pair<int, const char*> set[] = {
      {1, "COM1:"},        {2, "38400"}, {3, "8"},   {4, "1"},   {5, "38400"}, {10, "Bob Smith"},
      {11, "Springfield"}, {15, "40"},   {19, "25"}, {20, "GR"}, {21, "24"},   {26, "42"}};
  for (const auto& [n, v] : set) l[static_cast<std::size_t>(n - 1)] = v;
  run.spawn.args = {run.dropFile("CALLINFO.TXT", door32(l)), run.bbs.root};
  run.spawn.env["KIVO_KEYS"] = "fd:" + std::to_string(kKeysFd);
  run.spawn.fds = {
      {kKeysFd, run.keys.childFd()}, {0, run.caller.childFd()}, {1, run.caller.childFd()}};
  run.program.emplace(run.spawn);
  run.keys.closeChildEnd();
  run.caller.closeChildEnd();
  ASSERT_TRUE(run.caller.waitFor(kMenuEnd, 0, std::chrono::seconds(15))) << run.describe();
  EXPECT_NE(plainText(run.caller.received()).find("Hello Bob, you have 25 minutes left"),
            std::string::npos);
  run.caller.send("4");
  ASSERT_TRUE(run.caller.waitFor("Press Enter", 0, std::chrono::seconds(15))) << run.describe();
  EXPECT_NE(
      plainText(run.caller.received()).find("Caller .............. Bob Smith from Springfield\r\n"),
      std::string::npos)
      << plainText(run.caller.received());
  run.caller.send("\r");
  ASSERT_TRUE(
      run.caller.waitFor(kMenuEnd, run.caller.received().size() - 1, std::chrono::seconds(15)));
  EXPECT_EQ(run.returnToBbs(), 0) << run.describe();
}

// The door killed outright (SIGKILL: it cannot restore anything itself) on
// a pty given as --line stdio: kivo-dropfile puts the pty's modes back as
// it found them and reports an error.
TEST(Dropfile, APtyComesBackAsFoundAfterTheDoorIsKilled) {
  DropfileRun run;
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  termios before{};
  ::tcgetattr(master, &before);
  // The BBS writes its socket's comm type and handle even for a pty door.
  run.spawn.args = {"--line", "stdio",
                    run.dropFile("DOOR32.SYS", door32({"2", "7", "38400", "Test BBS", "4",
                                                       "Jane Doe", "JD", "50", "33", "1", "1"})),
                    run.bbs.root};
  run.spawn.fds = {{0, slave}, {1, slave}};
  run.program.emplace(run.spawn);
  const std::string seen = readUntil(master, kMenuEnd, std::chrono::seconds(15));
  ASSERT_NE(seen.find(kMenuEnd), std::string::npos) << seen << run.describe();
  termios during{};
  ::tcgetattr(master, &during);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u) << "raw for the call";
  std::istringstream children(readFile("/proc/" + std::to_string(run.program->pid()) + "/task/" +
                                       std::to_string(run.program->pid()) + "/children"));
  pid_t door = 0;
  ASSERT_TRUE(children >> door);
  ASSERT_EQ(::kill(door, SIGKILL), 0);
  EXPECT_EQ(run.program->wait(std::chrono::seconds(15)), 6) << run.describe();
  termios after{};
  ::tcgetattr(master, &after);
  EXPECT_TRUE(sameModes(after, before));
  // Its USERON.BBS line is cleared all the same.
  EXPECT_EQ(readFile(run.bbs.path("RA/USERON.BBS")).find("Jane Doe"), std::string::npos);
  ::close(slave);
  ::close(master);
}

}  // namespace
}  // namespace kivo::e2e
