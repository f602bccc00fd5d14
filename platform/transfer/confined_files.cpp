/*
 * Checks file names against one directory and moves received files into another without
 * overwriting. A lookup resolves the whole path first and then compares its parent as a string, so
 * the directory passed in has to be in canonical form already. A move opens the source and the
 * target directory up front, tries a rename that fails on an existing name, and turns to an
 * exclusive copy only when such a rename is not possible.
 */
#include "platform/transfer/confined_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "platform/real_paths.h"

namespace kivo {
namespace {

int renameNoReplace(const std::string& from, int dirFd, const std::string& name) {
#ifdef RENAME_NOREPLACE
  return ::renameat2(AT_FDCWD, from.c_str(), dirFd, name.c_str(), RENAME_NOREPLACE);
#else
  // EINVAL is one of the codes that send moveIntoDirectory to the copy, so a build without the
  // flag still moves files.
  errno = EINVAL;
  (void)from;
  (void)dirFd;
  (void)name;
  return -1;
#endif
}

// Copies the open source into a new file name in dirFd, created exclusively.
MoveResult copyInto(int sourceFd, int dirFd, const std::string& name, int* error) {
  int out =
      ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out == -1) {
    if (errno == EEXIST) return MoveResult::Exists;
    if (error) *error = errno;
    return MoveResult::Failed;
  }
  std::vector<char> buffer(65536);
  bool ok = true;
  for (;;) {
    ssize_t got = ::read(sourceFd, buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    // write may take only part of a block: of 65536 bytes read, a first write of 4096 leaves done
    // at 4096 and the next one starts there.
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      done += put;
    }
    if (!ok) break;
  }
  // The caller unlinks the source after Moved, so the data is synced before success is reported.
  if (ok && ::fsync(out) == -1) ok = false;
  // Saved here because close and unlinkat can change errno; the value counts only when ok is
  // false.
  int err = errno;
  if (::close(out) == -1 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlinkat(dirFd, name.c_str(), 0);
    if (error) *error = err;
    return MoveResult::Failed;
  }
  return MoveResult::Moved;
}

}  // namespace

bool isPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

std::string canonicalDirectory(const std::string& hostDirectory) {
  std::string p = realHostPath(hostDirectory);
  struct stat st {};
  if (p.empty() || ::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return p;
}

bool regularFileInside(const std::string& canonicalDir, std::string_view name, std::int64_t* size) {
  if (canonicalDir.empty() || !isPlainFileName(name)) return false;
  std::string p = realHostPath(canonicalDir + "/" + std::string(name));
  if (p.empty()) return false;
  std::size_t slash = p.find_last_of('/');
  // A file in the root has its slash at 0, where substr would give an empty parent.
  std::string parent = slash == 0 ? std::string("/") : p.substr(0, slash);
  // With canonicalDir /srv/dl, a link a.zip to /srv/dl/sub/a.zip has the parent /srv/dl/sub and is
  // refused.
  if (parent != canonicalDir) return false;
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (size) *size = static_cast<std::int64_t>(st.st_size);
  return true;
}

MoveResult moveIntoDirectory(const std::string& hostSource, const std::string& hostDirectory,
                             std::string_view name, int* error) {
  // Stays 0 for Exists and NotPlain, which carry no errno.
  if (error) *error = 0;
  if (!isPlainFileName(name)) {
    if (error) *error = EINVAL;
    return MoveResult::Failed;
  }
  int source = ::open(hostSource.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (source == -1) {
    if (errno == ELOOP) return MoveResult::NotPlain;
    if (error) *error = errno;
    return MoveResult::Failed;
  }
  struct stat st {};
  // Tested on the open descriptor, so the file checked is the one copyInto would read.
  if (::fstat(source, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(source);
    return MoveResult::NotPlain;
  }
  int dir = ::open(hostDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir == -1) {
    if (error) *error = errno;
    ::close(source);
    return MoveResult::Failed;
  }
  std::string target(name);
  MoveResult result;
  if (renameNoReplace(hostSource, dir, target) == 0) {
    result = MoveResult::Moved;
  } else if (errno == EEXIST) {
    result = MoveResult::Exists;
  } else if (errno == EXDEV || errno == EINVAL || errno == ENOSYS) {
    // Another file system, or no rename without replace there: copy.
    result = copyInto(source, dir, target, error);
    // The file is in place; a source that cannot be removed stays behind.
    if (result == MoveResult::Moved) (void)::unlink(hostSource.c_str());
  } else {
    if (error) *error = errno;
    result = MoveResult::Failed;
  }
  ::close(dir);
  ::close(source);
  return result;
}

}  // namespace kivo
