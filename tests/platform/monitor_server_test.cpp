// The monitor socket: its file, who may attach, several monitors, one that
// stops reading, one that talks nonsense, and the monitors' keys beside the
// local keyboard's. Door and monitors run in this one thread: each wait
// services the server and reads the monitors in turn.
#include "platform/monitor/monitor_server.h"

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
