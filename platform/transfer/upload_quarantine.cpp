#include "platform/transfer/upload_quarantine.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>

#include "platform/ascii.h"

namespace kivo {
namespace {

// Removes name inside the directory dirFd, a directory with everything in
// it; symbolic links are removed, never followed.
void removeAt(int dirFd, const char* name) {
  if (unlinkat(dirFd, name, 0) == 0 || errno == ENOENT) return;
  int sub = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub >= 0) {
    if (DIR* d = fdopendir(sub)) {
      // Names are gathered before anything is deleted, since deleting while readdir() is under way
      // can upset the listing.
      std::vector<std::string> names;
      while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
          names.emplace_back(e->d_name);
        }
      }
      for (const std::string& n : names) removeAt(dirfd(d), n.c_str());
      closedir(d);
    } else {
      close(sub);
    }
  }
  // Tried even when the directory could not be opened: an empty one without read permission can
  // still be removed.
  unlinkat(dirFd, name, AT_REMOVEDIR);
}

int renameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Only these two errors are taken to mean that the flag is not supported; others, EEXIST among
  // them, go back to the caller.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // No RENAME_NOREPLACE here: a hard link never replaces either.
  if (link(from.c_str(), to.c_str()) != 0) return errno;
  unlink(from.c_str());
  return 0;
}

constexpr std::string_view kPrefix = ".kivo-rz-";
// A private directory this young may be between mkdtemp and its lock.
constexpr time_t kYoungestSwept = 1;

}  // namespace

int sweepDeadQuarantines(const std::string& uploadDirectory) {
  int dirFd = open(uploadDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return 0;
  std::vector<std::string> dead;
  if (DIR* d = fdopendir(dirFd)) {
    const time_t now = time(nullptr);
    while (dirent* e = readdir(d)) {
      std::string_view name = e->d_name;
      if (name.substr(0, kPrefix.size()) != kPrefix) continue;
      struct stat st {};
      if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        continue;
      if (now - std::max(st.st_mtime, st.st_ctime) < kYoungestSwept) continue;
      int fd = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      // Free: its run is gone (the lock goes with the process).
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) dead.emplace_back(name);
      close(fd);
    }
    for (const std::string& n : dead) removeAt(dirfd(d), n.c_str());
    closedir(d);
  } else {
    close(dirFd);
  }
  return static_cast<int>(dead.size());
}

bool fileSizeOnDisk(const std::string& hostPath, std::uint64_t& size) {
  struct stat st {};
  if (stat(hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool nameExistsIgnoringCase(const std::string& directory, const std::string& name) {
  DIR* d = opendir(directory.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    if (equalNoCase(e->d_name, name)) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

UploadQuarantine::~UploadQuarantine() { remove(); }

int UploadQuarantine::create(const std::string& uploadDirectory) {
  remove();
  upload_ = uploadDirectory;
  while (upload_.size() > 1 && upload_.back() == '/') upload_.pop_back();
  swept_ = sweepDeadQuarantines(upload_);
  parent_ = static_cast<int>(getppid());
  std::string pattern = upload_ + "/" + std::string(kPrefix) + "XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) return errno;
  root_ = buf.data();
  lockFd_ = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lockFd_ < 0 || flock(lockFd_, LOCK_EX) != 0) {
    int err = errno;
    remove();
    return err;
  }
  inbox_ = root_ + "/in";
  if (mkdir(inbox_.c_str(), 0700) != 0) {
    int err = errno;
    remove();
    return err;
  }
  return 0;
}

std::vector<ReceivedEntry> UploadQuarantine::entries() const {
  std::vector<ReceivedEntry> out;
  if (inbox_.empty()) return out;
  DIR* d = opendir(inbox_.c_str());
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    ReceivedEntry entry;
    entry.name = e->d_name;
    struct stat st {};
    // A link is judged as itself, not by its target, so it is listed with regular false and size
    // 0.
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      entry.regular = true;
      entry.size = static_cast<std::uint64_t>(st.st_size);
    }
    out.push_back(std::move(entry));
  }
  closedir(d);
  std::sort(out.begin(), out.end(),
            [](const ReceivedEntry& a, const ReceivedEntry& b) { return a.name < b.name; });
  return out;
}

int UploadQuarantine::moveIn(const std::string& name, const std::string& target) {
  if (inbox_.empty()) return ENOENT;
  if (static_cast<int>(getppid()) != parent_) return ECANCELED;  // the door is gone
  if (nameExistsIgnoringCase(upload_, target)) return EEXIST;
  std::string from = inbox_ + "/" + name;
  std::string to = upload_ + "/" + target;
  int err = renameNoReplace(from, to);
  if (err == 0) chmod(to.c_str(), 0644);
  return err;
}

void UploadQuarantine::discard(const std::string& name) {
  if (inbox_.empty()) return;
  int d = open(inbox_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return;
  removeAt(d, name.c_str());
  close(d);
}

void UploadQuarantine::remove() {
  if (root_.empty()) {
    if (lockFd_ >= 0) close(lockFd_);
    lockFd_ = -1;
    return;
  }
  std::string parent = upload_;
  std::string leaf = root_.substr(root_.rfind('/') + 1);
  int d = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    removeAt(d, leaf.c_str());
    close(d);
  }
  root_.clear();
  inbox_.clear();
  if (lockFd_ >= 0) close(lockFd_);  // after the removal: no sweeper races it
  lockFd_ = -1;
}

}  // namespace kivo
