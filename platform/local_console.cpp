/*
 * Turns environment variables and a line setting into plain values for the local console: its
 * settings, what the caller's line occupies, and whether the locale names UTF-8. Nothing is kept
 * between calls, so the environment and the descriptors are examined anew each time.
 */
#include "platform/local_console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "platform/tty_session.h"

namespace kivo {
namespace {

// Gives an empty string for an unset variable as for one set to nothing, so callers test only for
// empty; a string must not be built from getenv's null.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool pathIsControllingTerminal(const std::string& path) {
  struct stat dev {};
  if (path.empty() || ::stat(path.c_str(), &dev) != 0 || !S_ISCHR(dev.st_mode)) return false;
  if (path == "/dev/tty") return true;
  int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return false;
  struct stat ctty {};
  bool same = fstat(tty, &ctty) == 0 && ctty.st_rdev == dev.st_rdev;
  ::close(tty);
  return same;
}

}  // namespace

LocalSettings LocalSettings::fromEnvironment() {
  return {env("KIVO_LOCAL"), env("KIVO_KEYS"), env("KIVO_SCREEN_DUMP")};
}

LineUse lineUseOf(const LineSetting& setting) {
  LineUse use;
  switch (setting.kind) {
    case LineKind::Stdio:
      use.standardInput = true;
      use.tty = isControllingTerminal(0) || isControllingTerminal(1);
      break;
    case LineKind::RawFd:
    case LineKind::TelnetFd:
      use.standardInput = setting.fd == 0;
      use.tty = isControllingTerminal(setting.fd);
      break;
    case LineKind::Serial:
      use.tty = pathIsControllingTerminal(setting.device);
      break;
    // A listening socket is neither standard input nor a terminal, so both flags stay false.
    case LineKind::TcpListen:
      break;
  }
  return use;
}

bool localeIsUtf8() {
  std::string name;
  // The first variable that is not empty decides alone: LC_ALL=C with LANG=en_US.UTF-8 gives
  // false.
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    name = env(var);
    if (!name.empty()) break;
  }
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

}  // namespace kivo
