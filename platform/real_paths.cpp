#include "platform/real_paths.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/dos_drives.h"
#include "platform/dos_errors.h"

namespace kivo {

std::string realHostPath(const std::string& hostPath) {
  // Given a null buffer, realpath allocates the result itself, so it must be freed here.
  char* p = ::realpath(hostPath.c_str(), nullptr);
  if (p == nullptr) return {};
  std::string s(p);
  std::free(p);
  return s;
}

namespace {

bool isDirectory(const std::string& host) {
  struct stat st {};
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string realDirectory(std::string_view dosDirectory) {
  std::string host;
  if (dosDirectory.empty() || resolveDosPath(dosDirectory, host) != 0) return {};
  std::string real = realHostPath(host);
  return isDirectory(real) ? real : std::string();
}

bool realEntry(std::string_view dosPath, RealEntry& out) {
  out = RealEntry{};
  std::string host;
  if (dosPath.empty() || resolveDosPath(dosPath, host) != 0) return false;
  if (host.empty() || host.back() == '/') return false;
  struct stat st {};
  std::string full;
  // lstat looks at the link itself, so a dangling link lands in this branch and is refused instead
  // of passing as a missing name.
  if (::lstat(host.c_str(), &st) == 0) {
    full = realHostPath(host);
    if (full.empty()) return false;  // a dangling link leads nowhere
    out.exists = true;
    struct stat target {};
    out.isRegularFile = ::stat(full.c_str(), &target) == 0 && S_ISREG(target.st_mode);
  } else {
    std::string parent = realHostPath(hostParentOf(host));
    if (parent.empty() || !isDirectory(parent)) return false;
    std::size_t cut = host.find_last_of('/');
    std::string name = cut == std::string::npos ? host : host.substr(cut + 1);
    if (name.empty() || name == "." || name == "..") return false;
    // A root parent already ends in its slash.
    full = parent == "/" ? "/" + name : parent + "/" + name;
  }
  std::size_t cut = full.find_last_of('/');
  if (cut == std::string::npos || cut + 1 >= full.size()) return false;
  out.directory = cut == 0 ? "/" : full.substr(0, cut);
  out.name = full.substr(cut + 1);
  return true;
}

}  // namespace kivo
