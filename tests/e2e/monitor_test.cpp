// Watching and joining a headless node: the real kivo with no local console
// (KIVO_LOCAL=none) and a caller on a telnet socket line, joined over its
// monitor socket by a test client that speaks the protocol, and by the real
// kivo-monitor in tmux.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "platform/keyboard.h"
#include "platform/monitor/monitor_client.h"
#include "platform/monitor/monitor_protocol.h"

namespace kivo::e2e {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Env = std::map<std::string, std::string>;
using namespace std::chrono_literals;

// Tests wait for this line rather than the page's title when their next key is Enter: once it has
// arrived, the page is out and the door is ready to go back to the menu.
constexpr std::string_view kEnterLine = "Press Enter to return to the menu";

// Uses lstat, so a socket, a directory or a dangling link counts as present, and a link is not
// followed. A failing call of whatever kind reads as absent.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The door's screen as text rows (CP437 bytes).
std::string screenText(const Screen& s) {
  // Rows count from 1 and each ends in a newline, so a search in the result finds only text that
  // stands within one row; a phrase that wraps at the edge of the screen is not found.
  std::string out;
  for (int row = 1; row <= Screen::kRows; ++row) out += s.rowText(row) + "\n";
  return out;
}

// A headless door in the sample tree with the test as its caller.
class HeadlessNode {
 public:
  // Only prepares the tree, the environment and the line; nothing runs until start(). That gap
  // lets a test change files in the node directory before the door looks at them, as the stale
  // socket test does.
  explicit HeadlessNode(Env extraEnv = {}) : bbs(makeSampleBbs({"--speed", "38400"})) {
    spawn = headlessDoor(bbs);
    // The number given here and the one in spawn.fds below must agree: the caller's end of the
    // line is handed to the child as kLineFd, and the door is told to use that descriptor.
    spawn.env["KIVO_COM1"] = "telnet-fd:" + std::to_string(kLineFd);
    for (auto& [k, v] : extraEnv) spawn.env[k] = v;
    // KIVO_MONITOR must stay last in this list, because pop_back takes it off again when a test
    // passes its own value for it.
    spawn.unset = {"DSZLOG", "KIVO_COM2", "KIVO_COM3", "KIVO_COM4", "KIVO_KEYS", "KIVO_MONITOR"};
    if (extraEnv.count("KIVO_MONITOR")) spawn.unset.pop_back();
    spawn.fds.emplace_back(kLineFd, caller.childFd());
  }
  // The order matters: the child takes over its end of the line while it is spawned, so the test
  // can give up its own copy only afterwards. A copy kept open here would keep the line from
  // reading as closed once the door has exited.
  void start() {
    door.emplace(spawn);
    caller.closeChildEnd();
  }
  std::string socket() const { return bbs.nodeFile("kivo.mon"); }
  std::string describe() const { return door ? "stderr:\n" + door->errors() : std::string(); }

  // Members are destroyed in reverse order: the door first, then the caller's line, and the sample
  // tree last, so the tree outlives the process that works in it.
  SampleBbs bbs;
  Spawn spawn;
  TelnetCaller caller;
  std::optional<ChildProcess> door;
};

// A monitor speaking the protocol, as kivo-monitor does.
class ProtocolMonitor {
 public:
  // Tries up to 200 times with 20 ms between, about four seconds. A failure is not reported here:
  // connected() stays false and error() holds the text of the last attempt, for the test to assert
  // on. The hello goes out as soon as the connection stands, so it is the first message the door
  // gets from a ProtocolMonitor.
  ProtocolMonitor(const std::string& path, TelnetCaller& caller) : caller_(caller) {
    // The door makes its socket as it starts: give it a moment.
    for (int i = 0; i < 200 && fd_ < 0; ++i) {
      fd_ = connectMonitor(path, &error_);
      if (fd_ < 0) std::this_thread::sleep_for(20ms);
    }
    if (fd_ >= 0) send(monitor::encodeMonitorHello());
  }
  ~ProtocolMonitor() { close(); }
  bool connected() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }
  // Resetting fd_ makes a second call harmless, which is needed because both a protocol fault and
  // the destructor close. Without it the destructor could close a descriptor number that has been
  // given out again since.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void send(const Bytes& bytes) {
    // With MSG_NOSIGNAL, writing to a connection the door has closed gives an error instead of a
    // SIGPIPE that would end the whole test program. The result is dropped; tests judge by what
    // comes back.
    if (fd_ >= 0) ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  void type(std::string_view text) { send(monitor::encodeKeys(Bytes(text.begin(), text.end()))); }
  // An Alt key travels as two bytes, a zero and then the scan code, the way a PC keyboard reports
  // extended keys. A plain key, Esc included, is one byte without the zero.
  void alt(std::uint8_t scanCode) { send(monitor::encodeKeys(Bytes{0, scanCode})); }

  const monitor::DoorView& view() const { return view_; }
  // True only after the door's end of file was read. When this side closes because of a fault in
  // the door's data, it stays false.
  bool doorClosed() const { return closed_; }
  std::string text() const { return screenText(view_.screen()); }

  // Reads frames (and the caller's line, which the door must be able to
  // write) until pred holds; false after the time-out.
  bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      read();
      if (pred()) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      caller_.pump(10);
    }
  }
  // Looks at the screen as it stands now, not at all that was ever sent. Text already on the
  // screen succeeds at once, and text that was overwritten or scrolled away is no longer found.
  bool waitForText(std::string_view text, std::chrono::milliseconds timeout = 10s) {
    return waitUntil([&] { return this->text().find(text) != std::string::npos; }, timeout);
  }

 private:
  void read() {
    std::uint8_t buf[8192];
    // Drains what has arrived without blocking, so waitUntil can keep serving the caller's line
    // between calls. The loop ends when nothing is left, at end of file, or when close() has set
    // fd_ to -1 after a fault.
    while (fd_ >= 0) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) closed_ = true;
      if (n <= 0) return;
      if (view_.feed(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n))) !=
          monitor::DoorView::Result::Ok) {
        ADD_FAILURE() << "the door sent: " << view_.fault();
        close();
      }
    }
  }
  // Held by reference, so a monitor must not outlive the node whose caller it pumps. In these
  // tests the node is a fixture member or is declared before the monitor.
  TelnetCaller& caller_;
  int fd_ = -1;
  std::string error_;
  monitor::DoorView view_;
  bool closed_ = false;
};

// Each test gets a fresh tree and door and begins with the menu on the caller's side. The
// assertion in SetUp is fatal, so when the menu never comes the test body is not run.
class HeadlessCall : public ::testing::Test {
 protected:
  HeadlessNode node;
  void SetUp() override {
    node.start();
    ASSERT_TRUE(node.caller.waitFor(kMenuEnd)) << node.caller.received() << node.describe();
  }
  // The caller presses a key and waits for the answer.
  std::size_t press(std::string_view key, std::string_view answer) {
    // The length is noted before the key goes out, so the same text from an earlier page cannot
    // pass for the answer. If no answer comes the test is marked failed but goes on, with this
    // position as the result.
    std::size_t from = node.caller.received().size();
    node.caller.send(key);
    std::optional<std::size_t> at = node.caller.waitFor(answer, from);
    EXPECT_TRUE(at) << "after " << key << ":\n" << node.caller.received().substr(from);
    return at.value_or(from);
  }
};

TEST_F(HeadlessCall, TheMonitorSeesTheMenuTheCallerSees) {
  struct stat st {};
  // lstat rather than stat, so the path itself must be the socket and not a link to one. Mode 0600
  // leaves it to the owner alone.
  ASSERT_EQ(::lstat(node.socket().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ProtocolMonitor m(node.socket(), node.caller);
  ASSERT_TRUE(m.connected()) << m.error();
  ASSERT_TRUE(m.waitForText(kMenuEnd)) << m.text();
  EXPECT_NE(m.text().find("Hello John, you have 60 minutes left"), std::string::npos) << m.text();
  // Has to be fatal, because the next lines dereference the hello.
  ASSERT_TRUE(m.view().hello());
  EXPECT_EQ(m.view().hello()->node, 1);
  EXPECT_EQ(m.view().hello()->caller, "John Smith");
  EXPECT_EQ(m.view().hello()->minutesLeft, 60);

  // What the caller does next shows on the monitor.
  press("3", kEnterLine);
  // The caller has the whole page by now, but the monitor's copy comes over another connection and
  // may lag, hence a wait instead of a direct check.
  EXPECT_TRUE(m.waitForText("KIVO help")) << m.text();

  // The caller leaves: the door ends, the monitor is told, the socket goes.
  press("\r", kMenuEnd);
  press("6", "KIVO v1.33 ");
  // The caller's line is read while waiting, so that the door cannot get stuck on its last output.
  // The socket file is looked for only after the exit, when its removal must be complete.
  EXPECT_EQ(waitReading(*node.door, node.caller), 0) << node.describe();
  EXPECT_TRUE(m.waitUntil([&] { return m.doorClosed(); }));
  EXPECT_FALSE(exists(node.socket()));
}

TEST_F(HeadlessCall, AltCChatsWithTextBothWays) {
  ProtocolMonitor m(node.socket(), node.caller);
  ASSERT_TRUE(m.waitForText(kMenuEnd)) << m.error() << m.text();
  std::size_t from = node.caller.received().size();
  // Sent only after the menu has shown on the monitor, which proves that the door has accepted the
  // connection and is at its key wait.
  m.alt(scan::AltC);
  ASSERT_TRUE(node.caller.waitFor("Chat mode on.", from)) << node.caller.received().substr(from);
  ASSERT_TRUE(m.waitForText("Chat mode on.")) << m.text();

  // Moved forward before each step, so that every wait on the caller's side looks only at what
  // that step brought about.
  from = node.caller.received().size();
  m.type("Hello from the sysop");
  EXPECT_TRUE(node.caller.waitFor("Hello from the sysop", from))
      << node.caller.received().substr(from);
  node.caller.send("Hi from the caller");
  EXPECT_TRUE(m.waitForText("Hi from the caller")) << m.text();

  // Esc from the monitor ends the chat; the menu's key wait goes on.
  from = node.caller.received().size();
  m.send(monitor::encodeKeys(Bytes{27}));
  EXPECT_TRUE(node.caller.waitFor("End of chat, back to KIVO.", from))
      << node.caller.received().substr(from);
  press("3", "KIVO help");
}

TEST_F(HeadlessCall, AltHHangsTheCallerUp) {
  ProtocolMonitor m(node.socket(), node.caller);
  ASSERT_TRUE(m.waitForText(kMenuEnd)) << m.error() << m.text();
  m.alt(scan::AltH);
  // The box stays up while the line is dropped.
  EXPECT_TRUE(m.waitForText("Terminating call")) << m.text();
  EXPECT_TRUE(node.caller.waitForHangUp());
  EXPECT_EQ(waitReading(*node.door, node.caller), 0) << node.describe();
  EXPECT_TRUE(m.waitUntil([&] { return m.doorClosed(); }));
  EXPECT_FALSE(exists(node.socket()));
}

TEST_F(HeadlessCall, AltJIsNotTakenFromAMonitorButOtherKeysAre) {
  ProtocolMonitor m(node.socket(), node.caller);
  ASSERT_TRUE(m.waitForText(kMenuEnd)) << m.error() << m.text();
  std::size_t from = node.caller.received().size();
  // The order makes the negative check below meaningful: both keys go down the same connection, so
  // when the help for "3" appears, the Alt-J before it has already been dealt with.
  m.alt(scan::AltJ);
  m.type("3");  // a local key at the menu
  ASSERT_TRUE(node.caller.waitFor("KIVO help", from)) << node.caller.received().substr(from);
  EXPECT_EQ(node.caller.received().find("Sysop shelled to DOS", from), std::string::npos);
  EXPECT_TRUE(node.door->running());
}

TEST_F(HeadlessCall, DetachingLeavesTheCallRunning) {
  {
    ProtocolMonitor m(node.socket(), node.caller);
    ASSERT_TRUE(m.waitForText(kMenuEnd)) << m.error() << m.text();
    // Gone in the middle of a keys message.
    m.send(Bytes{static_cast<std::uint8_t>(monitor::MessageType::Keys), 4, 0, '3'});
  }
  press("3", kEnterLine);
  press("\r", kMenuEnd);
  // Another attaches as before, and a monitor that sends nonsense is closed
  // without harm to the call.
  ProtocolMonitor bad(node.socket(), node.caller);
  // The constructor has already sent a proper hello, so this unknown message type comes from an
  // accepted monitor, not from one that failed to introduce itself.
  bad.send(Bytes{0xEE, 0, 0});
  EXPECT_TRUE(bad.waitUntil([&] { return bad.doorClosed(); }));
  ProtocolMonitor again(node.socket(), node.caller);
  ASSERT_TRUE(again.waitForText(kMenuEnd)) << again.error() << again.text();
  press("4", "Statistics");
  EXPECT_TRUE(again.waitForText("Statistics")) << again.text();
  EXPECT_TRUE(node.door->running());
}

// What another user gets from the socket, tried from a child that runs as
// that user: 10 the socket refused him (its mode), 11 the door closed the
// connection without a word (its check of the peer), 12 the door's hello.
int asOtherUser(const std::string& socketPath, uid_t uid) {
  // Further results: 2 the change of user failed, 3 the connection failed for another reason, 4
  // nothing came within five seconds, and -1 when fork failed or the child did not exit normally.
  // The child leaves by _exit, so it does not run the exit handlers and buffers it copied from the
  // test program.
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // The group goes first: once setuid has given up root, the process may no longer change its
    // group.
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    std::string error;
    int fd = connectMonitor(socketPath, &error);
    // Tells a refusal by file mode from other failures through the wording of connectMonitor's
    // error, so a change to that text turns 10 into 3.
    if (fd < 0) ::_exit(error.find("permission denied") != std::string::npos ? 10 : 3);
    // The child sends nothing itself. A closed connection also counts as readable, so the read
    // that follows separates end of file (11) from a byte of the hello (12).
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) ::_exit(4);
    char b;
    ::_exit(::recv(fd, &b, 1, 0) == 0 ? 11 : 12);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(HeadlessCall, AnotherUserIsRefusedByTheModeAndByThePeerCheck) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const uid_t nobody = 65534;
  ProtocolMonitor m(node.socket(), node.caller);
  ASSERT_TRUE(m.waitForText(kMenuEnd)) << m.error();
  // Let him reach the node directory: the tree is the test's own.
  for (std::string dir = node.bbs.node; dir.size() >= node.bbs.dir.path().size();
       dir = dir.substr(0, dir.rfind('/')))
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0) << dir;
  // The loop above cuts one name at a time off the node's path until it is shorter than the
  // temporary directory's. For a tree /t/x and a node /t/x/a/b it opens /t/x/a/b, /t/x/a and /t/x,
  // so that within the tree only the socket's own mode is left to refuse him.
  EXPECT_EQ(asOtherUser(node.socket(), nobody), 10);
  // With the mode opened, the door still closes on him.
  ASSERT_EQ(::chmod(node.socket().c_str(), 0666), 0);
  EXPECT_EQ(asOtherUser(node.socket(), nobody), 11);
  // The call and the monitor that belongs go on.
  press("3", kEnterLine);
  EXPECT_TRUE(m.waitForText("KIVO help")) << m.text();
}

TEST_F(HeadlessCall, ListShowsTheLiveNode) {
  ProtocolMonitor m(node.socket(), node.caller);
  ASSERT_TRUE(m.waitForText(kMenuEnd)) << m.error();
  ChildProcess list(Spawn{programPath("kivo-monitor"), {"--list", node.bbs.root}, "", {}, {}, {}});
  EXPECT_EQ(list.wait(), 0) << list.errors();
  const std::string out = list.output();
  EXPECT_NE(out.find("Node  Caller"), std::string::npos) << out;
  EXPECT_NE(out.find("1     John Smith"), std::string::npos) << out;
  EXPECT_NE(out.find(node.socket()), std::string::npos) << out;
  EXPECT_NE(out.find(" 60 "), std::string::npos) << out;
  EXPECT_NE(out.find("Doing"), std::string::npos) << out;
  EXPECT_NE(out.find(" menu "), std::string::npos) << out;
}

// Under a descriptor limit of 48, 60 connections held on the socket (and
// a storm of connections that come and go) take nothing the call needs:
// the help text opens, the log is whole, EXITINFO.BBS goes back.
TEST(HeadlessLimits, HeldConnectionsUnderALowLimitLeaveTheCallWhole) {
  HeadlessNode node;
  const std::string exitInfoBefore = readFile(node.bbs.nodeFile("EXITINFO.BBS"));
  node.spawn.args.insert(node.spawn.args.begin(), {"--nofile=48:48", "--", node.spawn.program});
  node.spawn.program = "/usr/bin/prlimit";
  node.start();
  ASSERT_TRUE(node.caller.waitFor(kMenuEnd)) << node.caller.received() << node.describe();

  std::vector<int> held;
  for (int i = 0; i < 60; ++i) {
    std::string error;
    int fd = connectMonitor(node.socket(), &error);
    if (fd < 0) continue;
    const Bytes hello = monitor::encodeMonitorHello();
    (void)::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    held.push_back(fd);
    node.caller.pump(2);
  }
  for (int i = 0; i < 200; ++i) {
    std::string error;
    int fd = connectMonitor(node.socket(), &error);
    if (fd >= 0) ::close(fd);
  }
  // The caller goes on: a text file, then back to the BBS.
  std::size_t from = node.caller.received().size();
  node.caller.send("3");
  EXPECT_TRUE(node.caller.waitFor("KIVO help", from)) << node.caller.received().substr(from);
  // Enter only once the text is whole: a key during the display stops it.
  EXPECT_TRUE(node.caller.waitFor(kEnterLine, from)) << node.caller.received().substr(from);
  from = node.caller.received().size();
  node.caller.send("\r");
  EXPECT_TRUE(node.caller.waitFor(kMenuEnd, from));
  node.caller.send("6");
  EXPECT_EQ(waitReading(*node.door, node.caller), 0) << node.describe();

  // The door held at most its cap; the rest were told and closed.
  int open = 0;
  for (int fd : held) {
    std::uint8_t buf[8192];
    monitor::DoorView view;
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      if (view.feed(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n))) !=
          monitor::DoorView::Result::Ok)
        break;
    }
    if (view.hasScreen()) ++open;
    ::close(fd);
  }
  EXPECT_LE(open, 4);
  EXPECT_GE(open, 1);

  const std::string log = readFile(node.bbs.nodeFile("KIVO.LOG"));
  EXPECT_EQ(log.find("Problem writing logfile"), std::string::npos) << log;
  EXPECT_EQ(log.substr(log.size() - 74), std::string(72, '-') + "\r\n") << log;
  EXPECT_EQ(exitInfoOf(exitInfoBefore).returnTime(), "");
  EXPECT_EQ(exitInfoOf(readFile(node.bbs.nodeFile("EXITINFO.BBS"))).returnTime().length(), 5u);
  EXPECT_EQ(node.door->errors().find("ERROR"), std::string::npos) << node.describe();
}

TEST(HeadlessStart, AStaleSocketIsReplacedAndNoneMeansNone) {
  {
    // The node is built but not started, so its directory exists while no door uses it yet.
    HeadlessNode node;
    // A socket nobody listens on, as a door that was killed leaves it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", node.socket().c_str());
    // bind creates the file and closing the descriptor does not remove it, which leaves a socket
    // that refuses connections. The monitor can connect further down only if the door put its own
    // in that place.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
    node.start();
    ASSERT_TRUE(node.caller.waitFor(kMenuEnd)) << node.describe();
    ProtocolMonitor m(node.socket(), node.caller);
    EXPECT_TRUE(m.waitForText(kMenuEnd)) << m.error() << m.text();
  }
  {
    HeadlessNode node(Env{{"KIVO_MONITOR", "none"}});
    node.start();
    ASSERT_TRUE(node.caller.waitFor(kMenuEnd)) << node.describe();
    // Checked once the menu is up, so that a socket made while starting would have been there to
    // see.
    EXPECT_FALSE(exists(node.socket()));
  }
  {
    HeadlessNode node(Env{{"KIVO_MONITOR", "watch.sock"}});
    node.start();
    ASSERT_TRUE(node.caller.waitFor(kMenuEnd)) << node.describe();
    // A bare file name is taken relative to the node directory, and the door removes the socket
    // under this name too when the call ends.
    ProtocolMonitor m(node.bbs.nodeFile("watch.sock"), node.caller);
    EXPECT_TRUE(m.waitForText(kMenuEnd)) << m.error() << m.text();
    node.caller.hangUp();
    EXPECT_EQ(waitReading(*node.door, node.caller), 0);
    EXPECT_FALSE(exists(node.bbs.nodeFile("watch.sock")));
  }
}

// --- kivo-monitor itself, on a terminal -----------------------------------

std::string shellQuoted(const std::string& s) {
  // Inside single quotes the shell leaves everything alone but the quote itself, so each one
  // becomes: close, escaped quote, open again. For example it's turns into 'it'\''s'.
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Returns what the command wrote to standard output. Its exit status is dropped, and a command
// that could not be started gives an empty string.
std::string shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

class Tmux {
 public:
  // The process id in the name gives each test program a tmux server of its own, so kill-server in
  // the destructor cannot touch a user's sessions. With -f /dev/null no personal configuration
  // changes the keys.
  Tmux() : socket_("kivo-monitor-e2e-" + std::to_string(::getpid())) {}
  ~Tmux() { run("kill-server 2>/dev/null"); }
  std::string run(const std::string& args) {
    return shell("tmux -L " + socket_ + " -f /dev/null " + args);
  }
  void start(const std::string& command) {
    run("new-session -d -s mon -x 80 -y 26 " + shellQuoted(command));
    // Keeps the pane and its last screen readable after the command in it has ended.
    run("set-option -t mon remain-on-exit on");
  }
  std::string screen() { return run("capture-pane -p -t mon"); }
  void keys(const std::string& args) { run("send-keys -t mon " + args); }
  bool dead() { return run("display-message -p -t mon '#{pane_dead}'").rfind("1", 0) == 0; }

 private:
  std::string socket_;
};

TEST_F(HeadlessCall, KivoMonitorInATerminal) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tmux";
  Tmux tmux;
  std::string out = node.bbs.dir.path() + "/monitor.out";
  // Standard output goes to a file, where the message on leaving can be read apart from the
  // screen; the door's screen has to reach the terminal all the same. The sleep keeps the pane
  // alive after the monitor has ended. start() quotes this whole command once more for tmux.
  tmux.start("env TERM=xterm-256color LANG=C.UTF-8 " + shellQuoted(programPath("kivo-monitor")) +
             " " + shellQuoted(node.bbs.node) + " >" + shellQuoted(out) + "; sleep 30");
  // Pumps the caller's line between looks, because a door that cannot write to its caller would
  // not get on with the monitor either.
  auto waitScreen = [&](std::string_view text) {
    for (int i = 0; i < 500; ++i) {
      std::string s = tmux.screen();
      if (s.find(text) != std::string::npos) return true;
      node.caller.pump(20);
    }
    return false;
  };
  ASSERT_TRUE(waitScreen(kMenuEnd)) << tmux.screen();
  EXPECT_TRUE(waitScreen("Ctrl-] detaches")) << tmux.screen();
  EXPECT_TRUE(waitScreen("Node 1: John Smith, 60 minutes left")) << tmux.screen();
  // CP437 box drawing as Unicode.
  EXPECT_NE(tmux.screen().find("\xE2\x95\x94"), std::string::npos) << tmux.screen();

  // Alt-C from the sysop's terminal: a chat.
  std::size_t from = node.caller.received().size();
  tmux.keys("M-c");
  ASSERT_TRUE(node.caller.waitFor("Chat mode on.", from)) << tmux.screen();
  // With -l tmux sends the text literally, instead of looking the words up as key names.
  tmux.keys("-l " + shellQuoted("typed in tmux"));
  EXPECT_TRUE(node.caller.waitFor("typed in tmux", from)) << node.caller.received().substr(from);
  node.caller.send("caller answers");
  EXPECT_TRUE(waitScreen("caller answers")) << tmux.screen();
  // A lone Esc byte, while Alt-C above reached the terminal as Esc followed by c; the monitor has
  // to tell the two apart.
  tmux.keys("Escape");
  EXPECT_TRUE(node.caller.waitFor("End of chat, back to KIVO.", from));

  // Ctrl-] detaches; the call goes on.
  tmux.keys("C-]");
  // Running out of rounds is not a failure by itself; the expectation after the loop decides and
  // shows the file and the screen.
  for (int i = 0; i < 250 && readFile(out).find("detached") == std::string::npos; ++i)
    node.caller.pump(20);
  EXPECT_NE(readFile(out).find("kivo-monitor: detached from node 1; the call goes on"),
            std::string::npos)
      << readFile(out) << tmux.screen();
  press("3", "KIVO help");
  EXPECT_TRUE(node.door->running());
}

TEST(KivoMonitorProgram, SaysWhyWhileTheDoorDoesNotAnswer) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tmux";
  // A door busy with a transfer: its socket takes the connection and says
  // nothing.
  TempDir dir;
  std::string path = dir.path() + "/kivo.mon";
  // The socket listens but accept is never called. The kernel completes the connection from the
  // backlog, so the monitor is connected and yet gets no hello. SOCK_CLOEXEC keeps the tmux server
  // and its children from inheriting the descriptor.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  Tmux tmux;
  std::string out = dir.path() + "/monitor.out";
  tmux.start("env TERM=xterm-256color LANG=C.UTF-8 " + shellQuoted(programPath("kivo-monitor")) +
             " " + shellQuoted(dir.path()) + " >" + shellQuoted(out) + "; sleep 30");
  bool waiting = false;
  // No caller's line exists in this test, so plain sleeps do: 250 rounds of 20 ms, five seconds
  // and the time the captures take.
  for (int i = 0; i < 250 && !waiting; ++i) {
    waiting = tmux.screen().find("Waiting for the door on " + path) != std::string::npos;
    if (!waiting) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(waiting) << tmux.screen();
  EXPECT_NE(tmux.screen().find("Ctrl-] gives up."), std::string::npos) << tmux.screen();
  tmux.keys("C-]");
  for (int i = 0; i < 250 && readFile(out).empty(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_NE(readFile(out).find("kivo-monitor: gave up waiting for the door on " + path),
            std::string::npos)
      << readFile(out);
  ::close(fd);
}

TEST(KivoMonitorProgram, HelpAndAbsentDoor) {
  ChildProcess help(Spawn{programPath("kivo-monitor"), {"--help"}, "", {}, {}, {}});
  EXPECT_EQ(help.wait(), 0);
  for (const char* text : {"kivo-monitor NODE_DIR_OR_SOCKET", "--list DIR", "Ctrl-] detaches",
                           "Alt-J (the shell) is only for the door's own console"})
    EXPECT_NE(help.output().find(text), std::string::npos) << text << "\n" << help.output();

  TempDir dir;
  // An empty directory gives exit code 1, a door that is not there; the call without arguments
  // below gives 2, wrong usage.
  ChildProcess none(Spawn{programPath("kivo-monitor"), {dir.path()}, "", {}, {}, {}});
  EXPECT_EQ(none.wait(), 1);
  EXPECT_NE(none.errors().find("no door offers its screen there"), std::string::npos)
      << none.errors();
  ChildProcess bad(Spawn{programPath("kivo-monitor"), {}, "", {}, {}, {}});
  EXPECT_EQ(bad.wait(), 2);
}

TEST(DoorProgramHelp, NamesTheMonitorSetting) {
  ChildProcess help(Spawn{programPath("kivo"), {"--help"}, "", {}, {}, {}});
  EXPECT_EQ(help.wait(), 0);
  EXPECT_NE(help.output().find("KIVO_MONITOR"), std::string::npos) << help.output();
}

}  // namespace
}  // namespace kivo::e2e
