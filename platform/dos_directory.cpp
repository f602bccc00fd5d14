// DOS directories on Linux. See dos_directory.h for the rules.
#include "platform/dos_directory.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/ascii.h"
#include "platform/dos_drives.h"
#include "platform/dos_host_paths.h"

namespace kivo {

namespace {

void fillEntry(const struct stat& st, DirEntry& out) {
  out.isDirectory = S_ISDIR(st.st_mode);
  out.size = S_ISREG(st.st_mode) ? st.st_size : 0;
  out.modified = st.st_mtime;
}

bool globNoCase(std::string_view p, std::string_view n) {
  std::size_t pi = 0, ni = 0, starP = std::string_view::npos, starN = 0;
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == '*') {
      starP = pi++;
      starN = ni;
    } else if (pi < p.size() && (p[pi] == '?' || asciiUpper(p[pi]) == asciiUpper(n[ni]))) {
      ++pi;
      ++ni;
    } else if (starP != std::string_view::npos) {
      pi = starP + 1;
      ni = ++starN;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

bool wildcardMatch(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return true;
  if (globNoCase(pattern, name)) return true;
  // DOS: "NAME.*" also matches NAME without an extension.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos)
    return globNoCase(pattern.substr(0, pattern.size() - 2), name);
  return false;
}

int fileInfo(std::string_view dosPath, DirEntry& out) {
  return guarded([&]() -> int {
    out = DirEntry{};
    if (dosPath.empty()) return dosError::kFileNotFound;
    std::string host;
    if (int r = resolveDosPath(dosPath, host)) return r;
    struct stat st {};
    if (::stat(host.c_str(), &st) == -1) return errorFor(errno, IoOp::Other, host);
    std::size_t slash = host.find_last_of('/');
    out.name = slash == std::string::npos ? host : host.substr(slash + 1);
    fillEntry(st, out);
    return dosError::kOk;
  });
}

bool fileExists(std::string_view dosPath) {
  DirEntry e;
  return fileInfo(dosPath, e) == 0 && !e.isDirectory;
}

bool directoryExists(std::string_view dosPath) {
  DirEntry e;
  return fileInfo(dosPath, e) == 0 && e.isDirectory;
}

int listDirectory(std::string_view dosDirectory, std::string_view pattern,
                  std::vector<DirEntry>& out) {
  return guarded([&]() -> int {
    out.clear();
    std::string host;
    if (int r = resolveDosPath(dosDirectory.empty() ? std::string_view(".") : dosDirectory, host))
      return r;
    DIR* d = ::opendir(host.c_str());
    if (d == nullptr) {
      int err = errno;
      return err == ENOENT ? dosError::kPathNotFound : dosErrorFromErrno(err, IoOp::Other);
    }
    int dfd = ::dirfd(d);
    try {
      while (dirent* e = ::readdir(d)) {
        std::string_view name(e->d_name);
        if (name == "." || name == ".." || !wildcardMatch(pattern, name)) continue;
        DirEntry entry;
        entry.name = std::string(name);
        struct stat st {};
        if (::fstatat(dfd, e->d_name, &st, 0) == 0) fillEntry(st, entry);
        out.push_back(std::move(entry));
      }
    } catch (...) {
      ::closedir(d);
      throw;
    }
    ::closedir(d);
    std::sort(out.begin(), out.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return dosError::kOk;
  });
}

int removeFile(std::string_view dosPath) {
  return guarded([&]() -> int {
    if (dosPath.empty()) return dosError::kFileNotFound;
    std::string host;
    if (int r = resolveDosPath(dosPath, host)) return r;
    if (::unlink(host.c_str()) == -1) return errorFor(errno, IoOp::Other, host);
    return dosError::kOk;
  });
}

int renameFile(std::string_view fromDosPath, std::string_view toDosPath) {
  return guarded([&]() -> int {
    if (fromDosPath.empty() || toDosPath.empty()) return dosError::kFileNotFound;
    std::string from, to;
    if (int r = resolveDosPath(fromDosPath, from)) return r;
    if (int r = resolveDosPath(toDosPath, to)) return r;
    if (::rename(from.c_str(), to.c_str()) == -1) {
      int err = errno;
      if (err == ENOENT) return existsExact(from) ? dosError::kPathNotFound : missingError(from);
      return dosErrorFromErrno(err, IoOp::Other);
    }
    return dosError::kOk;
  });
}

int makeDirectory(std::string_view dosPath) {
  return guarded([&]() -> int {
    if (dosPath.empty()) return dosError::kPathNotFound;
    std::string host;
    if (int r = resolveDosPath(dosPath, host)) return r;
    if (::mkdir(host.c_str(), 0777) == -1) {
      int err = errno;
      return err == ENOENT ? dosError::kPathNotFound : dosErrorFromErrno(err, IoOp::Other);
    }
    return dosError::kOk;
  });
}

}  // namespace kivo
