// kivo-guest behind a real socat on the loopback, with the recipe of the
// docs (a listen backlog for a burst, a limit on the children): two callers
// at once on a two-node tree get a node each, a third is told that the nodes
// are busy, and a node is free again once its caller has left; a burst of
// 200 connections at once is served or told busy, every busy caller reading
// the whole text.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace kivo::e2e {
namespace {

int freePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

bool haveSocat() { return ::access("/usr/bin/socat", X_OK) == 0; }

class GuestNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveSocat()) GTEST_SKIP() << "socat is not installed (scripts/deps installs it)";
    port = freePort();
    Spawn s;
    s.program = "/usr/bin/socat";
    s.args = {"TCP-LISTEN:" + std::to_string(port) +
                  ",bind=127.0.0.1,reuseaddr,fork,backlog=256,max-children=32",
              "EXEC:" + programPath("kivo-guest") + " " + bbs.root};
    s.cwd = bbs.dir.path();
    s.env["KIVO_DROPFILE"] = programPath("kivo-dropfile");
    s.unset = {"KIVO_COM1", "KIVO_KEYS", "KIVO_LOCAL", "KIVO_SPEAKER", "KIVO_SCREEN_DUMP",
               "COMSPEC",   "RA",        "KIVO_DRIVE", "KIVO_DRIVE_C"};
    socat.emplace(s);
  }
  void TearDown() override {
    // socat runs in its own session: its connections' processes go with it.
    if (socat && socat->started()) ::kill(-socat->pid(), SIGTERM);
  }
  std::unique_ptr<TelnetCaller> dial() {
    auto caller = std::make_unique<TelnetCaller>();
    EXPECT_TRUE(caller->connectTo(port)) << "socat does not listen on " << port;
    return caller;
  }
  std::string seen(const TelnetCaller& c) const { return plainText(c.received()); }

  SampleBbs bbs = makeSampleBbs({"--nodes", "2"});
  int port = 0;
  std::optional<ChildProcess> socat;
};

TEST_F(GuestNodes, TwoCallersGetANodeEachAndTheThirdIsToldTheyAreBusy) {
  std::unique_ptr<TelnetCaller> first = dial();
  ASSERT_TRUE(first->waitFor(kMenuEnd, 0, std::chrono::seconds(15))) << seen(*first);
  std::unique_ptr<TelnetCaller> second = dial();
  ASSERT_TRUE(second->waitFor(kMenuEnd, 0, std::chrono::seconds(15))) << seen(*second);
  EXPECT_NE(seen(*first).find("Node 1"), std::string::npos) << seen(*first);
  EXPECT_NE(seen(*second).find("Node 2"), std::string::npos) << seen(*second);
  EXPECT_NE(seen(*first).find("Hello Guest, you have 30 minutes left"), std::string::npos);

  std::unique_ptr<TelnetCaller> third = dial();
  EXPECT_TRUE(third->waitForHangUp(std::chrono::seconds(10)));
  EXPECT_EQ(third->received(),
            "\r\nSorry, all 2 nodes are busy at the moment. Please call again later.\r\n");

  // The first caller goes back to the BBS: the connection ends and node 1
  // takes the next caller.
  first->send("6");
  ASSERT_TRUE(first->waitForHangUp(std::chrono::seconds(15))) << seen(*first);
  // The caller's address (socat's SOCAT_PEERADDR) ends the call's first line.
  const std::string log = readFile(bbs.path("RA/NODE1/KIVO.LOG"));
  EXPECT_NE(log.find(" Guest 1 entered KIVO v1.33 from 127.0.0.1:"), std::string::npos) << log;
  std::unique_ptr<TelnetCaller> fourth = dial();
  ASSERT_TRUE(fourth->waitFor(kMenuEnd, 0, std::chrono::seconds(15))) << seen(*fourth);
  EXPECT_NE(seen(*fourth).find("Node 1"), std::string::npos) << seen(*fourth);

  // The second caller drops the line without a word: its node is freed too.
  second->hangUp();
  fourth->send("6");
  ASSERT_TRUE(fourth->waitForHangUp(std::chrono::seconds(15)));
}

// One connection of the burst: what it read until the far end closed.
struct BurstCall {
  int fd = -1;
  std::string received;
  bool closed = false;
};

TEST_F(GuestNodes, ABurstOf200IsServedOrToldBusyEveryBusyCallerReadingTheWholeText) {
  const std::string busy =
      "\r\nSorry, all 2 nodes are busy at the moment. Please call again later.\r\n";
  // socat listens; the probe's node is free again before the burst (its
  // connection ends only once its door and kivo-dropfile have).
  std::unique_ptr<TelnetCaller> probe = dial();
  ASSERT_TRUE(probe->waitFor(kMenuEnd, 0, std::chrono::seconds(15))) << seen(*probe);
  probe->send("6");
  ASSERT_TRUE(probe->waitForHangUp(std::chrono::seconds(15))) << seen(*probe);
  std::vector<BurstCall> calls(200);
  const auto start = std::chrono::steady_clock::now();
  for (BurstCall& c : calls) {
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(c.fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int r = ::connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ASSERT_TRUE(r == 0 || errno == EINPROGRESS) << std::strerror(errno);
  }
  // Until every call is either closed (told busy) or has the door's first
  // bytes (a node); a busy caller closes his end once he has read the end.
  auto answered = [&] {
    std::size_t n = 0;
    for (const BurstCall& c : calls) n += c.closed || !c.received.empty();
    return n;
  };
  const auto limit = start + std::chrono::seconds(60);
  std::size_t served = 0;
  while (std::chrono::steady_clock::now() < limit) {
    std::vector<pollfd> fds;
    for (const BurstCall& c : calls) fds.push_back({c.closed ? -1 : c.fd, POLLIN, 0});
    ::poll(fds.data(), fds.size(), 100);
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = ::read(calls[i].fd, buf, sizeof buf);
      if (n > 0) {
        calls[i].received.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        calls[i].closed = true;
        ::close(calls[i].fd);
      }
    }
    served = 0;
    for (const BurstCall& c : calls) served += !c.closed && !c.received.empty();
    // Done when all are answered and the nodes' callers have had time to
    // show they are not busy ones (their door never closes).
    if (answered() == calls.size() && served == 2) break;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("burst: 200 connections answered in %.2f s\n", seconds);
  EXPECT_EQ(answered(), calls.size());
  EXPECT_EQ(served, 2u);
  std::size_t told = 0;
  for (const BurstCall& c : calls) {
    if (!c.closed) continue;
    ++told;
    EXPECT_EQ(c.received, busy);
  }
  EXPECT_EQ(told, 198u);
  for (BurstCall& c : calls) {
    if (!c.closed) ::close(c.fd);
  }
}

}  // namespace
}  // namespace kivo::e2e
