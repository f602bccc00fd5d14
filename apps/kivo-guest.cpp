// kivo-guest: serves the KIVO door to the caller of a TCP connection, as a
// guest, on the first free node of a tree written by kivo-mkbbs.
//
//   kivo-guest TREE [--nodes N] [--security N] [--minutes N] [--emulation N]
//
// The connection is standard input and output, as socat's EXEC and a
// systemd socket unit with Accept=yes give it. Each node is held with a
// lock on TREE/RA/NODEn/kivo-guest.lock while its caller is on (the lock's
// descriptor goes on to kivo-dropfile and is let go when it ends); at most
// N nodes at once (default: every RA/NODEn of the tree). The guest's
// DOOR32.SYS (telnet on descriptor 0) goes into the node directory and
// kivo-dropfile runs the door from it.
//
// When every node is taken the caller is told so. The text must arrive
// whole even though socat may not have begun relaying when we are done
// writing: the write side is shut down (socat passes the end on once the
// text is out) and the program waits, a few seconds at most, for the
// caller to go, reading and dropping what he sends meanwhile.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/caller_address.h"
#include "platform/environment.h"
#include "platform/version.h"

namespace {

using namespace kivo;

constexpr const char* kUsageLine =
    "Usage: kivo-guest TREE [--nodes N] [--security N] [--minutes N] [--emulation 0-4]\n";
constexpr const char* kHelp =
    "Serves the KIVO door to the caller on standard input and output (a TCP\n"
    "connection from socat's EXEC or a systemd socket unit with Accept=yes), as a\n"
    "guest on the first free node of TREE, a tree written by kivo-mkbbs.\n"
    "\n"
    "  --nodes N       use at most the nodes 1..N (default: every RA/NODEn)\n"
    "  --security N    the guest's security level (default 10)\n"
    "  --minutes N     the guest's minutes (default 30)\n"
    "  --emulation N   0 plain, 1 ANSI, 2 AVATAR (default 1)\n"
    "  --help, --version\n"
    "\n"
    "Example: socat TCP-LISTEN:2323,reuseaddr,fork,backlog=256,max-children=32 \\\n"
    "           EXEC:'kivo-guest /srv/bbs'\n"
    "KIVO_DROPFILE names kivo-dropfile (default: the one beside kivo-guest, else\n"
    "the one on PATH). KIVO_LOCAL and KIVO_SPEAKER default to none.\n";

// How long a busy caller is given to read the text and go.
constexpr int kBusyWaitMs = 5000;
// What a busy caller may send meanwhile before he is cut off.
constexpr std::size_t kBusyReadLimit = 64 * 1024;

std::optional<long> number(std::string_view s, long max) {
  if (s.empty() || s.size() > 9) return std::nullopt;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > max) return std::nullopt;
  return v;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isSocket(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Writes everything within the deadline (the descriptor may be
// non-blocking: socat's socket pair is not, a systemd socket may be).
bool writeAll(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
  return true;
}

void tellBusy(long nodes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyWaitMs);
  const std::string text = "\r\nSorry, all " + std::to_string(nodes) +
                           " nodes are busy at the moment. Please call again later.\r\n";
  writeAll(1, text, deadline);
  // The end of the text for the caller: a socket is shut down for writing
  // (standard input is the same connection and stays open), a pipe closed.
  if (isSocket(1)) {
    ::shutdown(1, SHUT_WR);
  } else {
    ::close(1);
  }
  // Until the caller goes (end of input) or the deadline.
  std::size_t taken = 0;
  char buf[4096];
  while (taken < kBusyReadLimit) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    pollfd p{0, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    taken += static_cast<std::size_t>(n);
  }
}

int usage() {
  std::cerr << kUsageLine;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsageLine << kHelp;
    return 0;
  }
  if (!args.empty() && args[0] == "--version") {
    std::cout << "kivo-guest " << kVersion << "\n";
    return 0;
  }
  if (args.empty() || args[0].empty() || args[0][0] == '-') return usage();
  const std::string tree(args[0]);
  std::optional<long> nodes, security = 10, minutes = 30, emulation = 1;
  for (std::size_t i = 1; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return usage();
    std::string_view option = args[i], value = args[i + 1];
    if (option == "--nodes") {
      nodes = number(value, 99);
      if (!nodes) return usage();
    } else if (option == "--security") {
      security = number(value, 65535);
    } else if (option == "--minutes") {
      minutes = number(value, 65535);
    } else if (option == "--emulation") {
      emulation = number(value, 4);
    } else {
      return usage();
    }
    if (!security || !minutes || !emulation) return usage();
  }

  if (!isDirectory(tree + "/RA")) {
    std::cerr << "kivo-guest: " << tree << " is no tree of kivo-mkbbs (it has no RA directory)\n";
    return 1;
  }
  if (!nodes) {
    nodes = 0;
    while (isDirectory(tree + "/RA/NODE" + std::to_string(*nodes + 1))) ++*nodes;
  }
  if (*nodes < 1) {
    std::cerr << "kivo-guest: " << tree << " has no node directory (RA/NODE1 ...)\n";
    return 1;
  }
  ::setenv("KIVO_LOCAL", "none", 0);
  ::setenv("KIVO_SPEAKER", "none", 0);
  const std::string address = callerAddress(0);
  const std::string from = address.empty() ? "" : " from " + address;

  // The first node whose lock is free. The lock's descriptor is inherited
  // by kivo-dropfile and lasts as long as the call.
  long node = 0;
  int lock = -1;
  for (long n = 1; n <= *nodes; ++n) {
    const std::string dir = tree + "/RA/NODE" + std::to_string(n);
    if (!isDirectory(dir)) break;
    int fd = ::open((dir + "/kivo-guest.lock").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      node = n;
      lock = fd;
      break;
    }
    ::close(fd);
  }
  if (node == 0) {
    std::cerr << "kivo-guest: all " << *nodes << " nodes busy, caller" << from << " told so\n";
    tellBusy(*nodes);
    return 0;
  }

  const std::string nodeDir = tree + "/RA/NODE" + std::to_string(node);
  const std::string drop = nodeDir + "/DOOR32.SYS";
  std::string text;
  for (const std::string& line :
       {std::string("2"), std::string("0"), std::string("38400"), std::string("KIVO guest node"),
        std::string("0"), "Guest " + std::to_string(node), std::string("Guest"),
        std::to_string(*security), std::to_string(*minutes), std::to_string(*emulation),
        std::to_string(node)}) {
    text += line + "\r\n";
  }
  int fd = ::open(drop.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      ::close(fd) != 0) {
    std::cerr << "kivo-guest: cannot write " << drop << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  std::cerr << "kivo-guest: node " << node << " for the caller" << from << "\n";
  (void)lock;  // held open across the exec: the node stays ours until the call ends

  std::string dropfile;
  if (const char* named = std::getenv("KIVO_DROPFILE"); named != nullptr && *named != '\0') {
    dropfile = named;
  } else {
    dropfile = executableDirectory() + "kivo-dropfile";
    if (::access(dropfile.c_str(), X_OK) != 0) dropfile = "kivo-dropfile";
  }
  std::vector<char*> argvOut = {dropfile.data(), const_cast<char*>(drop.c_str()),
                                const_cast<char*>(tree.c_str()), nullptr};
  ::execvp(dropfile.c_str(), argvOut.data());
  std::cerr << "kivo-guest: cannot start " << dropfile << ": " << std::strerror(errno) << "\n";
  return 127;
}
