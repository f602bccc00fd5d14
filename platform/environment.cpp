#include "platform/environment.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/ascii.h"

extern char** environ;

namespace kivo {

std::optional<std::string> processEnvironment(std::string_view name) {
  std::string key(name);
  // getenv would stop at an embedded NUL and look up the shorter name.
  if (key.empty() || key.find('\0') != std::string::npos) return std::nullopt;
  const char* v = std::getenv(key.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> processEnvironmentUpperCase(std::string_view upperName) {
  if (std::optional<std::string> exact = processEnvironment(upperName)) return exact;
  if (upperName.empty()) return std::nullopt;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    if (asciiUpper(entry.substr(0, eq)) == upperName) return std::string(entry.substr(eq + 1));
  }
  return std::nullopt;
}

std::string executableDirectory() {
  std::string buffer(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  // readlink adds no NUL but returns the length, so the buffer is cut to it.
  buffer.resize(static_cast<std::size_t>(n));
  std::size_t slash = buffer.rfind('/');
  if (slash == std::string::npos) return {};
  return buffer.substr(0, slash + 1);
}

}  // namespace kivo
