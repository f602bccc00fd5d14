// The monitor socket: its file, who may attach, several monitors, one that
// stops reading, one that talks nonsense, and the monitors' keys beside the
// local keyboard's. Door and monitors run in this one thread: each wait
// services the server and reads the monitors in turn.
#include "platform/monitor/monitor_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "fakes/fake_clock.h"
#include "fakes/fake_keyboard.h"
#include "platform/keyboard.h"
#include "platform/monitor/monitor_client.h"
#include "platform/signals.h"

namespace kivo {
namespace {

using Bytes = std::vector<std::uint8_t>;

class TempDirectory {
 public:
  TempDirectory() {
    std::string pattern = ::testing::TempDir() + "kivo_monitor_XXXXXX";
    char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    path_ = pattern;
  }
  ~TempDirectory() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A monitor as kivo-monitor is one: its socket and the door's screen as
// its frames describe it.
struct TestMonitor {
  int fd = -1;
  monitor::DoorView view;
  bool closed = false;
  explicit TestMonitor(const std::string& path, bool sayHello = true) {
    std::string error;
    fd = connectMonitor(path, &error);
    EXPECT_GE(fd, 0) << error;
    if (sayHello) send(monitor::encodeMonitorHello());
  }
  ~TestMonitor() {
    if (fd >= 0) ::close(fd);
  }
  void send(const Bytes& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Reads what is there now.
  void read() {
    std::uint8_t buf[8192];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) closed = true;
      if (n <= 0) return;
      ASSERT_EQ(view.feed(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n))),
                monitor::DoorView::Result::Ok)
          << view.fault();
    }
  }
};

// Services the server and reads the monitors until done() or two seconds.
bool pumpUntil(MonitorServer& server, std::vector<TestMonitor*> monitors,
               const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    server.service();
    for (TestMonitor* m : monitors) m->read();
    if (done()) return true;
    ::usleep(1000);
  }
  return false;
}

bool sameShown(const Screen& a, const Screen& b) {
  return a.videoMemory() == b.videoMemory() && a.cursorColumn() == b.cursorColumn() &&
         a.cursorRow() == b.cursorRow();
}

void writeText(Screen& s, int row, std::string_view text) {
  s.gotoXY(1, row);
  for (char c : text) s.putChar(static_cast<std::uint8_t>(c));
}

struct MonitorServerTest : ::testing::Test {
  TempDirectory dir;
  std::string path = dir.path() + "/kivo.mon";
  std::unique_ptr<MonitorServer> listen(MonitorServer::Options options = {}) {
    std::string error;
    auto server = MonitorServer::listen(path, std::move(options), &error);
    EXPECT_TRUE(server) << error;
    return server;
  }
};

// --- The socket file ------------------------------------------------------

TEST_F(MonitorServerTest, TheSocketIsMode0600AndGoesWithTheServer) {
  auto server = listen();
  ASSERT_TRUE(server);
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  server.reset();
  EXPECT_NE(::lstat(path.c_str(), &st), 0);
}

TEST_F(MonitorServerTest, AStaleSocketIsReplaced) {
  // A socket file nobody listens on, as a killed door leaves it.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);
  auto server = listen();
  ASSERT_TRUE(server);
  TestMonitor m(path);
  EXPECT_TRUE(pumpUntil(*server, {&m}, [&] { return m.view.hasScreen(); }));
}

TEST_F(MonitorServerTest, ALiveSocketOrAFileIsLeftAlone) {
  auto first = listen();
  ASSERT_TRUE(first);
  std::string error;
  EXPECT_FALSE(MonitorServer::listen(path, {}, &error));
  EXPECT_NE(error.find("another program is listening"), std::string::npos) << error;
  // The first still serves.
  TestMonitor m(path);
  EXPECT_TRUE(pumpUntil(*first, {&m}, [&] { return m.view.hasScreen(); }));
  first.reset();

  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs("not a socket", f);
  std::fclose(f);
  EXPECT_FALSE(MonitorServer::listen(path, {}, &error));
  EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(MonitorServerTest, ASocketOfAnotherServerSinceIsNotRemoved) {
  auto server = listen();
  ASSERT_TRUE(server);
  // Someone removed ours and put a file of their own there.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  FILE* f = std::fopen(path.c_str(), "w");
  std::fclose(f);
  server.reset();
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
}

TEST_F(MonitorServerTest, APathTooLongForAnAddressStillWorks) {
  std::string deep = dir.path();
  while (deep.size() < 150) {
    deep += "/node-directory";
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
  }
  std::string longPath = deep + "/kivo.mon";
  std::string error;
  auto server = MonitorServer::listen(longPath, {}, &error);
  ASSERT_TRUE(server) << error;
  TestMonitor m(longPath);
  EXPECT_TRUE(pumpUntil(*server, {&m}, [&] { return m.view.hasScreen(); }));
  server.reset();
  struct stat st {};
  EXPECT_NE(::lstat(longPath.c_str(), &st), 0);
}

TEST_F(MonitorServerTest, ATerminatingSignalRemovesTheSocket) {
  // SIGABRT stands for the crash signals (a sanitizer reports a SIGSEGV as a
  // crash of its own).
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGABRT}) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      rlimit noCore{0, 0};  // no core file from the abort
      ::setrlimit(RLIMIT_CORE, &noCore);
      setUpSignals({});  // as every program does
      auto server = MonitorServer::listen(path, {});
      if (!server) ::_exit(3);
      ::raise(sig);
      ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // It died of the signal, as without the socket.
    ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << sig << " status " << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    struct stat st {};
    EXPECT_NE(::lstat(path.c_str(), &st), 0) << "signal " << sig;
  }
}

// --- Who may attach -------------------------------------------------------

TEST(MonitorPeers, OnlyTheDoorsUserAndRoot) {
  struct Case {
    std::optional<uid_t> peer;
    uid_t own;
    bool allowed;
  };
  for (const Case& c : {Case{1000, 1000, true}, Case{0, 1000, true}, Case{1001, 1000, false},
                        Case{std::nullopt, 1000, false}, Case{0, 0, true}, Case{1000, 0, false}})
    EXPECT_EQ(peerAllowed(c.peer, c.own), c.allowed)
        << (c.peer ? std::to_string(*c.peer) : "unknown") << " to " << c.own;
}

TEST_F(MonitorServerTest, AnotherUserIsRefused) {
  uid_t other = ::geteuid() == 0 ? 4242 : ::geteuid() + 1;
  std::optional<uid_t> claimed = other;
  MonitorServer::Options options;
  options.peerUid = [&](int fd) {
    // The real answer is the test's own user; the seam says otherwise.
    EXPECT_EQ(socketPeerUid(fd), ::geteuid());
    return claimed;
  };
  auto server = listen(options);
  ASSERT_TRUE(server);
  TestMonitor refused(path);
  EXPECT_TRUE(pumpUntil(*server, {&refused}, [&] { return refused.closed; }));
  EXPECT_FALSE(refused.view.hello());
  EXPECT_EQ(server->refusedCount(), 1);
  EXPECT_EQ(server->monitorCount(), 0u);

  claimed = ::geteuid();
  TestMonitor accepted(path);
  EXPECT_TRUE(pumpUntil(*server, {&accepted}, [&] { return accepted.view.hasScreen(); }));
  EXPECT_EQ(server->refusedCount(), 1);
}

// --- Frames ---------------------------------------------------------------

TEST_F(MonitorServerTest, SeveralMonitorsFollowTheScreen) {
  auto server = listen();
  ASSERT_TRUE(server);
  server->setStatus([] { return MonitorStatus{3, 57, "John Smith"}; });
  Screen screen;
  writeText(screen, 1, "KIVO - Quorlink v1.33");
  server->publish(screen);

  TestMonitor a(path), b(path);
  ASSERT_TRUE(
      pumpUntil(*server, {&a, &b}, [&] { return a.view.hasScreen() && b.view.hasScreen(); }));
  EXPECT_EQ(server->monitorCount(), 2u);
  for (TestMonitor* m : {&a, &b}) {
    EXPECT_EQ(m->view.hello()->node, 3);
    EXPECT_EQ(m->view.hello()->minutesLeft, 57);
    EXPECT_EQ(m->view.hello()->caller, "John Smith");
    EXPECT_TRUE(sameShown(m->view.screen(), screen));
  }
  writeText(screen, 5, "Press one of the keys in brackets.");
  server->publish(screen);
  server->bell();
  ASSERT_TRUE(pumpUntil(*server, {&a, &b}, [&] {
    return sameShown(a.view.screen(), screen) && sameShown(b.view.screen(), screen);
  }));
  EXPECT_EQ(a.view.takeBells(), 1);
  EXPECT_EQ(b.view.takeBells(), 1);

  // One goes; the other goes on.
  ::close(a.fd);
  a.fd = -1;
  ASSERT_TRUE(pumpUntil(*server, {&b}, [&] { return server->monitorCount() == 1; }));
  writeText(screen, 7, "still here");
  server->publish(screen);
  EXPECT_TRUE(pumpUntil(*server, {&b}, [&] { return sameShown(b.view.screen(), screen); }));
}

TEST_F(MonitorServerTest, AMonitorThatStopsReadingCatchesUpWithTheWholeScreen) {
  MonitorServer::Options options;
  options.backlogLimit = 16 * 1024;
  auto server = listen(options);
  ASSERT_TRUE(server);
  TestMonitor stalled(path), reading(path);
  ASSERT_TRUE(pumpUntil(*server, {&stalled, &reading},
                        [&] { return stalled.view.hasScreen() && reading.view.hasScreen(); }));

  // Far more than the socket and the backlog hold; the stalled monitor
  // reads nothing meanwhile, and no publish waits for it.
  Screen screen;
  for (int i = 0; i < 3000; ++i) {
    for (int row = 1; row <= Screen::kRows; ++row) writeText(screen, row, std::to_string(i * row));
    server->publish(screen);
    server->service();
    reading.read();
  }
  ASSERT_TRUE(
      pumpUntil(*server, {&reading}, [&] { return sameShown(reading.view.screen(), screen); }));
  EXPECT_FALSE(sameShown(stalled.view.screen(), screen));
  EXPECT_EQ(server->monitorCount(), 2u);

  // It reads again: what it had is finished, then the whole screen.
  EXPECT_TRUE(pumpUntil(*server, {&stalled}, [&] {
    return sameShown(stalled.view.screen(), screen);
  })) << stalled.view.screen().dump();
  writeText(screen, 3, "in step again");
  server->publish(screen);
  EXPECT_TRUE(pumpUntil(*server, {&stalled, &reading}, [&] {
    return sameShown(stalled.view.screen(), screen) && sameShown(reading.view.screen(), screen);
  }));
}

TEST_F(MonitorServerTest, AMonitorThatGoesMidFrameChangesNothing) {
  auto server = listen();
  ASSERT_TRUE(server);
  {
    TestMonitor m(path);
    ASSERT_TRUE(pumpUntil(*server, {&m}, [&] { return server->monitorCount() == 1; }));
    // Half a keys frame, then gone.
    m.send(Bytes{5, 3, 0, 'a'});
  }
  Screen screen;
  writeText(screen, 1, "the call goes on");
  EXPECT_TRUE(pumpUntil(*server, {}, [&] {
    server->publish(screen);
    return server->monitorCount() == 0;
  }));
  EXPECT_FALSE(server->keyWaiting());
  EXPECT_EQ(server->faultCount(), 0);
}

// --- Bounds ---------------------------------------------------------------

// What a peer past a bound is told: the door's Hello, then why, then the end.
std::string refusalSeen(int fd) {
  monitor::DoorView view;
  std::uint8_t buf[512];
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 50);
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) break;
    if (n < 0) continue;
    if (view.feed(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n))) ==
        monitor::DoorView::Result::Fault) {
      return (view.hello() ? "hello, " : "no hello, ") + view.fault();
    }
  }
  return "no refusal";
}

TEST_F(MonitorServerTest, PastTheCapAPeerIsToldWhyAndClosed) {
  MonitorServer::Options o;
  o.maxMonitors = 2;
  auto server = listen(o);
  ASSERT_TRUE(server);
  server->setStatus([] { return MonitorStatus{3, 20, "JOHN"}; });
  TestMonitor a(path), b(path);
  ASSERT_TRUE(pumpUntil(*server, {&a, &b}, [&] { return server->monitorCount() == 2; }));
  for (int i = 0; i < 3; ++i) {
    std::string error;
    int extra = connectMonitor(path, &error);
    ASSERT_GE(extra, 0) << error;
    server->service();
    // The Hello first: kivo-monitor --list still sees a full node.
    EXPECT_EQ(refusalSeen(extra),
              "hello, the door turned this monitor away: already 2 monitors on this node; try "
              "again later");
    ::close(extra);
  }
  EXPECT_EQ(server->monitorCount(), 2u);
  EXPECT_GE(server->turnedAwayCount(), 3);
  // A place freed is a place taken.
  ::close(b.fd);
  b.fd = -1;
  ASSERT_TRUE(pumpUntil(*server, {&a}, [&] { return server->monitorCount() == 1; }));
  TestMonitor c(path);
  ASSERT_TRUE(pumpUntil(*server, {&a, &c}, [&] { return c.view.hasScreen(); }));
  EXPECT_EQ(server->monitorCount(), 2u);
}

TEST_F(MonitorServerTest, AHelloThatDoesNotComeInTimeEndsTheConnection) {
  MonitorServer::Options o;
  o.helloDeadlineMs = 150;
  auto server = listen(o);
  ASSERT_TRUE(server);
  TestMonitor talker(path), silent(path, false);
  // The deadline wakes the door's wait by itself: only the poll on
  // pollFd() drives the server here.
  auto start = std::chrono::steady_clock::now();
  while (!silent.closed && std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
    pollfd p{server->pollFd(), POLLIN, 0};
    ::poll(&p, 1, 1000);
    server->service();
    talker.read();
    silent.read();
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(silent.closed);
  EXPECT_FALSE(talker.closed);
  EXPECT_GE(waited, std::chrono::milliseconds(140));
  EXPECT_LT(waited, std::chrono::milliseconds(1500));
  EXPECT_EQ(server->lateHelloCount(), 1);
  EXPECT_EQ(server->monitorCount(), 1u);
}

TEST_F(MonitorServerTest, OneServiceTakesABoundedNumberOfConnections) {
  MonitorServer::Options o;
  o.maxMonitors = 50;
  o.acceptsPerTurn = 3;
  auto server = listen(o);
  ASSERT_TRUE(server);
  std::vector<std::unique_ptr<TestMonitor>> many;
  for (int i = 0; i < 10; ++i) many.push_back(std::make_unique<TestMonitor>(path));
  server->service();
  EXPECT_EQ(server->monitorCount(), 3u);
  server->service();
  EXPECT_EQ(server->monitorCount(), 6u);
  for (int i = 0; i < 4 && server->monitorCount() < 10; ++i) server->service();
  EXPECT_EQ(server->monitorCount(), 10u);
}

// In a child whose descriptor limit is 64: peers in this process connect
// until the server would leave fewer than its reserve free; the child then
// still opens the reserve's worth of files, and tells how it went.
TEST_F(MonitorServerTest, MonitorsNeverTakeTheDescriptorReserve) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(report[0]);
    ::close(ready[0]);
    rlimit r{64, 64};
    ::setrlimit(RLIMIT_NOFILE, &r);
    MonitorServer::Options o;
    o.maxMonitors = 1000;  // only the reserve bounds them here
    o.descriptorReserve = 24;
    auto server = MonitorServer::listen(path, o);
    if (!server) ::_exit(2);
    if (::write(ready[1], "r", 1) != 1) ::_exit(2);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{server->pollFd(), POLLIN, 0};
      ::poll(&p, 1, 20);
      server->service();
    }
    int opened = 0;
    std::vector<int> fds;
    for (int i = 0; i < 24; ++i) {
      int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        ++opened;
        fds.push_back(fd);
      }
    }
    const int counts[3] = {static_cast<int>(server->monitorCount()), server->turnedAwayCount(),
                           opened};
    if (::write(report[1], counts, sizeof counts) != sizeof counts) ::_exit(3);
    ::_exit(0);
  }
  ::close(report[1]);
  ::close(ready[1]);
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  std::vector<int> peers;
  for (int i = 0; i < 80; ++i) {
    std::string error;
    int fd = connectMonitor(path, &error);
    if (fd < 0) continue;
    const Bytes hello = monitor::encodeMonitorHello();
    (void)::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    peers.push_back(fd);
    ::usleep(2000);
  }
  int counts[3] = {-1, -1, -1};
  EXPECT_EQ(::read(report[0], counts, sizeof counts), static_cast<ssize_t>(sizeof counts));
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_GT(counts[0], 10) << "monitors held";
  EXPECT_LT(counts[0], 64 - 24);
  EXPECT_GT(counts[1], 0) << "turned away";
  EXPECT_EQ(counts[2], 24) << "descriptors still free for the door";
  for (int fd : peers) ::close(fd);
  ::close(report[0]);
  ::close(ready[0]);
}

// --- Keys -----------------------------------------------------------------

// As the text display asks: once after each of 32 bytes.
bool keyWithin32Asks(Keyboard& keyboard) {
  for (int i = 0; i < 32; ++i)
    if (keyboard.keyWaiting()) return true;
  return false;
}

TEST_F(MonitorServerTest, NonsenseClosesOnlyThatMonitor) {
  auto server = listen();
  ASSERT_TRUE(server);
  TestMonitor good(path), bad(path), silent(path, false);
  ASSERT_TRUE(pumpUntil(*server, {&good, &bad, &silent},
                        [&] { return good.view.hasScreen() && bad.view.hasScreen(); }));
  bad.send(Bytes{5, 0xFF, 0x00});                // keys of 255 bytes
  silent.send(monitor::encodeKeys(Bytes{'q'}));  // keys before its hello
  good.send(monitor::encodeKeys(Bytes{'x', 0, scan::AltC}));
  ASSERT_TRUE(pumpUntil(*server, {&good, &bad, &silent},
                        [&] { return bad.closed && silent.closed && server->keyWaiting(); }));
  EXPECT_EQ(server->faultCount(), 2);
  EXPECT_EQ(server->monitorCount(), 1u);
  Bytes keys;
  while (server->keyWaiting()) keys.push_back(server->readKey());
  EXPECT_EQ(keys, (Bytes{'x', 0, scan::AltC}));
}

TEST_F(MonitorServerTest, KeysFromBothSidesAndNoShellFromAMonitor) {
  auto server = listen();
  ASSERT_TRUE(server);
  FakeKeyboard local;
  MonitoredKeyboard keyboard(local, *server, systemClock());
  EXPECT_GE(keyboard.pollFd(), 0);
  TestMonitor m(path);
  ASSERT_TRUE(pumpUntil(*server, {&m}, [&] { return m.view.hasScreen(); }));

  m.send(monitor::encodeKeys(Bytes{'a', 0, scan::AltJ, 0, scan::AltC, 'b'}));
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!keyboard.keyWaiting() && std::chrono::steady_clock::now() < until) ::usleep(1000);
  // The local keyboard's extended key arrives while the monitor's are
  // queued: neither key is split.
  local.pressExtended(scan::AltH);
  Bytes got;
  while (keyboard.keyWaiting()) got.push_back(keyboard.readKey());
  EXPECT_EQ(got, (Bytes{0, scan::AltH, 'a', 0, scan::AltC, 'b'}));
}

TEST_F(MonitorServerTest, TheKeyboardsPollWakesForMonitorsAndTheirQueuedKeys) {
  auto server = listen();
  ASSERT_TRUE(server);
  FakeKeyboard local;
  FakeClock clock;
  MonitoredKeyboard keyboard(local, *server, clock);
  pollfd p{keyboard.pollFd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  TestMonitor m(path);
  // A connection waiting to be taken.
  EXPECT_EQ(::poll(&p, 1, 1000), 1);
  EXPECT_FALSE(keyboard.keyWaiting());
  m.send(monitor::encodeKeys(Bytes{'k', 'l'}));
  EXPECT_EQ(::poll(&p, 1, 1000), 1);
  clock.advance(10);
  EXPECT_TRUE(keyWithin32Asks(keyboard));
  // Keys taken from the socket but not yet read keep the poll awake ...
  EXPECT_EQ(::poll(&p, 1, 0), 1);
  EXPECT_EQ(keyboard.readKey(), 'k');
  EXPECT_EQ(::poll(&p, 1, 0), 1);
  EXPECT_EQ(keyboard.readKey(), 'l');
  // ... and no longer once they are read.
  EXPECT_EQ(::poll(&p, 1, 0), 0);
}

TEST_F(MonitorServerTest, TheSocketsAreLookedAtEveryFewMillisecondsAtMost) {
  auto server = listen();
  ASSERT_TRUE(server);
  FakeKeyboard local;
  FakeClock clock;
  MonitoredKeyboard keyboard(local, *server, clock, 2);
  TestMonitor m(path);
  EXPECT_FALSE(keyboard.keyWaiting());  // takes the monitor
  ASSERT_EQ(server->monitorCount(), 1u);
  m.send(monitor::encodeKeys(Bytes{'k'}));
  pollfd p{keyboard.pollFd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 1000), 1);
  // Within the same 2 ms the key is not looked for ...
  clock.advance(1);
  EXPECT_FALSE(keyWithin32Asks(keyboard));
  // ... after them it is, within 32 asks; and servicing the server (as the
  // door does before it sleeps) finds it at any time.
  clock.advance(1);
  EXPECT_TRUE(keyWithin32Asks(keyboard));
  EXPECT_EQ(keyboard.readKey(), 'k');
  m.send(monitor::encodeKeys(Bytes{'j'}));
  ASSERT_EQ(::poll(&p, 1, 1000), 1);
  server->service();
  EXPECT_TRUE(keyboard.keyWaiting());
  EXPECT_EQ(keyboard.readKey(), 'j');
}

// --- Sound ----------------------------------------------------------------

class NullSpeaker final : public Speaker {
 public:
  int tones = 0;
  void tone(int) override { ++tones; }
  void silence() override {}
};

TEST_F(MonitorServerTest, SoundsReachTheMonitorsAsBellsAtMostTwiceASecond) {
  auto server = listen();
  ASSERT_TRUE(server);
  TestMonitor m(path);
  ASSERT_TRUE(pumpUntil(*server, {&m}, [&] { return m.view.hasScreen(); }));
  NullSpeaker speaker;
  std::int64_t now = 1000;
  MonitoredSpeaker sound(speaker, *server, [&] { return now; });
  // A tune of eight notes in 400 ms, then one note a second later.
  for (int note = 0; note < 8; ++note, now += 50) {
    sound.tone(440 + note);
    sound.silence();
  }
  now += 1000;
  sound.tone(880);
  sound.tone(890);  // the same sound going on
  sound.silence();
  EXPECT_EQ(speaker.tones, 10);
  // Frames arrive in order: once this change is seen, so are the bells.
  Screen screen;
  writeText(screen, 1, "after the tune");
  server->publish(screen);
  ASSERT_TRUE(pumpUntil(*server, {&m}, [&] { return sameShown(m.view.screen(), screen); }));
  EXPECT_EQ(m.view.takeBells(), 2);
}

}  // namespace
}  // namespace kivo
