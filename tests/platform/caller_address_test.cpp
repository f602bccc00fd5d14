// The caller's address for the log: which source wins, the forms, the
// cleaning of what the variables hold, and the peer of a real TCP socket.
#include "platform/caller_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>

namespace kivo {
namespace {

struct AddressCase {
  const char* name;
  std::map<std::string, std::string> env;
  std::string expected;
};
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class CallerAddressFrom : public ::testing::TestWithParam<AddressCase> {};

TEST_P(CallerAddressFrom, TheVariables) {
  const auto& env = GetParam().env;
  EnvironmentLookup lookup = [&env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  EXPECT_EQ(callerAddress(-1, lookup), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CallerAddressFrom,
    ::testing::Values(
        AddressCase{"Nothing", {}, ""},
        AddressCase{"Systemd",
                    {{"REMOTE_ADDR", "203.0.113.5"}, {"REMOTE_PORT", "4711"}},
                    "203.0.113.5:4711"},
        AddressCase{"SystemdBeforeSocat",
                    {{"REMOTE_ADDR", "203.0.113.5"}, {"SOCAT_PEERADDR", "198.51.100.1"}},
                    "203.0.113.5"},
        AddressCase{"Socat",
                    {{"SOCAT_PEERADDR", "198.51.100.1"}, {"SOCAT_PEERPORT", "40000"}},
                    "198.51.100.1:40000"},
        AddressCase{"Ipv6InBrackets",
                    {{"REMOTE_ADDR", "2001:db8::1"}, {"REMOTE_PORT", "23"}},
                    "[2001:db8::1]:23"},
        AddressCase{"EmptyVariableFallsThrough",
                    {{"REMOTE_ADDR", ""}, {"SOCAT_PEERADDR", "198.51.100.1"}},
                    "198.51.100.1"},
        // What an address cannot hold never reaches the log.
        AddressCase{"EscapesAndSpacesDropped",
                    {{"REMOTE_ADDR", "1.2.3.4\x1b]0;PWNED\x07 \r\nx"}, {"REMOTE_PORT", "1x2"}},
                    "1.2.3.40PWNEDx:12"},
        AddressCase{
            "OnlyJunk", {{"REMOTE_ADDR", "\x1b\x07 "}, {"SOCAT_PEERADDR", "10.0.0.1"}}, "10.0.0.1"},
        AddressCase{"LongTextBounded",
                    {{"REMOTE_ADDR", std::string(1000, '9')}, {"REMOTE_PORT", "1234567"}},
                    std::string(64, '9') + ":12345"}),
    [](const ::testing::TestParamInfo<AddressCase>& p) { return std::string(p.param.name); });

TEST(CallerAddress, APeerOfATcpSocketWhenNoVariableTells) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  int served = ::accept(listener, nullptr, nullptr);
  sockaddr_in mine{};
  len = sizeof mine;
  ::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &len);
  EnvironmentLookup none = [](std::string_view) { return std::optional<std::string>(); };
  EXPECT_EQ(callerAddress(served, none), "127.0.0.1:" + std::to_string(ntohs(mine.sin_port)));
  // A socket pair has no address to tell.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_EQ(callerAddress(pair[0], none), "");
  for (int fd : {listener, client, served, pair[0], pair[1]}) ::close(fd);
}

}  // namespace
}  // namespace kivo
