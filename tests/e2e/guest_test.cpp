// The guest-node script contrib/kivo-guest behind a real socat on the
// loopback: two callers at once on a two-node tree get a node each, a third
// is told that the nodes are busy, and a node is free again once its caller
// has left.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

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
    s.args = {"TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
              "EXEC:" + std::string(KIVO_SOURCE_DIR) + "/contrib/kivo-guest " + bbs.root};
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
  EXPECT_NE(readFile(bbs.path("RA/NODE1/KIVO.LOG")).find(" Guest 1 entered KIVO"),
            std::string::npos);
  std::unique_ptr<TelnetCaller> fourth = dial();
  ASSERT_TRUE(fourth->waitFor(kMenuEnd, 0, std::chrono::seconds(15))) << seen(*fourth);
  EXPECT_NE(seen(*fourth).find("Node 1"), std::string::npos) << seen(*fourth);

  // The second caller drops the line without a word: its node is freed too.
  second->hangUp();
  fourth->send("6");
  ASSERT_TRUE(fourth->waitForHangUp(std::chrono::seconds(15)));
}

}  // namespace
}  // namespace kivo::e2e
