#include "platform/monitor/monitor_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kivo {

std::string monitorSocketOf(const std::string& nodeDirOrSocket) {
  struct stat st {};
  if (::stat(nodeDirOrSocket.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::string dir = nodeDirOrSocket;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir + (dir == "/" ? "" : "/") + "kivo.mon";
  }
  return nodeDirOrSocket;
}

int connectMonitor(const std::string& path, std::string* error) {
  auto fail = [&](std::string why) {
    if (error) *error = path + ": " + why;
    return -1;
  };
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string target = path;
  int dirFd = -1;
  if (path.size() >= sizeof addr.sun_path) {
    // Too long for an address: reach it through its directory.
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    target = "/proc/self/fd/";
    dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
      ::close(fd);
      return fail(std::strerror(errno));
    }
    target += std::to_string(dirFd) + "/" + path.substr(slash + 1);
  }
  if (target.size() >= sizeof addr.sun_path) {
    if (dirFd >= 0) ::close(dirFd);
    ::close(fd);
    return fail("the name is too long for a socket");
  }
  std::memcpy(addr.sun_path, target.c_str(), target.size() + 1);
  int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  int saved = errno;
  if (dirFd >= 0) ::close(dirFd);
  if (r != 0) {
    ::close(fd);
    switch (saved) {
      case ENOENT:
        return fail("no door offers its screen there");
      case ECONNREFUSED:
        return fail("no door answers (a socket left by a door that ended)");
      case EACCES:
      case EPERM:
        return fail("permission denied (only the door's own user and root may attach)");
      default:
        return fail(std::strerror(saved));
    }
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return fd;
}

std::optional<monitor::DoorHello> askDoorHello(const std::string& path,
                                               std::chrono::milliseconds timeout,
                                               std::string* error) {
  int fd = connectMonitor(path, error);
  if (fd < 0) return std::nullopt;
  monitor::FrameReader reader(monitor::kMaxDoorPayload);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<monitor::DoorHello> hello;
  bool done = false;
  while (!done) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      if (error) *error = path + ": no answer";
      break;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    std::uint8_t buf[256];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (error) *error = path + ": closed without a hello";
      break;
    }
    for (ssize_t i = 0; i < n && !done; ++i) {
      auto r = reader.feed(buf[i]);
      if (r == monitor::FrameReader::Result::More) continue;
      done = true;
      if (r == monitor::FrameReader::Result::Frame &&
          reader.frame().type == monitor::MessageType::Hello)
        hello = monitor::decodeDoorHello(reader.frame().payload);
      if (!hello && error) *error = path + ": not a door's hello";
    }
  }
  ::close(fd);
  return hello;
}

std::vector<std::string> findSockets(const std::string& dir, int depth) {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it.depth() >= depth) it.disable_recursion_pending();
    std::error_code sec;
    if (it->is_socket(sec) && !it->is_symlink(sec)) found.push_back(it->path().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace kivo
