#include "platform/update_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/dos_drives.h"
#include "platform/dos_errors.h"
#include "platform/dos_locks.h"

namespace kivo {
namespace {

// A byte past the DOS layer's sharing markers, so ordinary opens of the
// file are not affected.
constexpr off_t kUpdateMarker = kSharingMarkerBase + 0x10;
constexpr int kRetryStepMs = 10;

struct flock markerLock(short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kUpdateMarker;
  fl.l_len = 1;
  return fl;
}

int openError(int err, const std::string& host) { return dosErrorForPath(err, IoOp::Open, host); }

}  // namespace

UpdateLock::~UpdateLock() { release(); }

void UpdateLock::release() {
  if (fd_ >= 0) {
    struct flock fl = markerLock(F_UNLCK);
    lockCommand(fd_, F_OFD_SETLK, F_SETLK, &fl);
    ::close(fd_);
  }
  fd_ = -1;
  hostPath_.clear();
}

int UpdateLock::acquire(std::string_view dosPath, int waitMs, bool createIfMissing) {
  // Any lock already held is dropped first, even if the new path then fails to resolve.
  release();
  std::string host;
  if (int r = resolveDosPath(dosPath, host)) return r;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    int flags = O_RDWR | O_CLOEXEC | (createIfMissing ? O_CREAT : 0);
    int fd = ::open(host.c_str(), flags, 0666);
    if (fd == -1) return openError(errno, host);
    struct flock fl = markerLock(F_WRLCK);
    if (lockCommand(fd, F_OFD_SETLK, F_SETLK, &fl) == 0) {
      // Locked; but the name may already show a newer file that the last
      // holder put in place of this one.
      struct stat mine {
      }, named{};
      bool same = ::fstat(fd, &mine) == 0 && ::stat(host.c_str(), &named) == 0 &&
                  mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
      if (same) {
        fd_ = fd;
        hostPath_ = host;
        return dosError::kOk;
      }
      ::close(fd);  // also drops the lock
      // Retries at once, since the next open follows the name to its present file.
      continue;
    }
    // Saved before close, which may overwrite errno.
    int err = errno;
    ::close(fd);
    // POSIX allows either code for a lock held elsewhere; other errors end the wait.
    if (err != EAGAIN && err != EACCES) return dosErrorFromErrno(err, IoOp::Other);
    // Tested after an attempt, so a waitMs of 0 still tries once.
    if (std::chrono::steady_clock::now() >= deadline) return dosError::kAccessDenied;
    std::this_thread::sleep_for(std::chrono::milliseconds(kRetryStepMs));
  }
}

int UpdateLock::replaceWith(std::string_view newDosPath) {
  if (fd_ < 0) return dosError::kInvalidHandle;
  std::string fresh;
  if (int r = resolveDosPath(newDosPath, fresh)) return r;
  int nfd = ::open(fresh.c_str(), O_RDONLY | O_CLOEXEC);
  if (nfd == -1) return openError(errno, fresh);
  struct stat old {};
  if (::fstat(fd_, &old) == 0) ::fchmod(nfd, old.st_mode & 07777);
  // Flushed before the rename, so a crash cannot leave the name on a file whose data never reached
  // the disk.
  if (::fsync(nfd) == -1) {
    int err = errno;
    ::close(nfd);
    return dosErrorFromErrno(err, IoOp::Write);
  }
  ::close(nfd);
  if (::rename(fresh.c_str(), hostPath_.c_str()) == -1)
    return dosErrorFromErrno(errno, IoOp::Other);
  // Make the new name itself durable; a failure here loses nothing now.
  int dfd = ::open(hostParentOf(hostPath_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return dosError::kOk;
}

}  // namespace kivo
