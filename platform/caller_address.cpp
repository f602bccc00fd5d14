#include "platform/caller_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>

namespace kivo {
namespace {

constexpr std::size_t kMaxAddress = 64;  // an IPv6 address with a zone fits

bool addressChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
         c == ':' || c == '%' || c == '-' || c == '_';
}

std::string fromSocket(int fd) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  if (fd < 0 || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return {};
  char text[INET6_ADDRSTRLEN] = {};
  int port = 0;
  if (peer.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&peer);
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
  } else if (peer.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&peer);
    inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
  } else {
    return {};  // a socket pair or a Unix socket: no address to tell
  }
  return addressText(text, std::to_string(port));
}

}  // namespace

std::string addressText(std::string_view address, std::string_view port) {
  std::string a;
  for (char c : address) {
    if (addressChar(c) && a.size() < kMaxAddress) a += c;
  }
  if (a.empty()) return {};
  std::string p;
  for (char c : port) {
    if (c >= '0' && c <= '9' && p.size() < 5) p += c;
  }
  if (p.empty()) return a;
  return (a.find(':') != std::string::npos ? "[" + a + "]" : a) + ":" + p;
}

std::string callerAddress(int fd, const EnvironmentLookup& env) {
  const std::pair<const char*, const char*> kVariables[] = {{"REMOTE_ADDR", "REMOTE_PORT"},
                                                            {"SOCAT_PEERADDR", "SOCAT_PEERPORT"}};
  for (const auto& [addressVar, portVar] : kVariables) {
    std::optional<std::string> address = env(addressVar);
    if (!address || address->empty()) continue;
    std::string text = addressText(*address, env(portVar).value_or(""));
    if (!text.empty()) return text;
  }
  return fromSocket(fd);
}

}  // namespace kivo
