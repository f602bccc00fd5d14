// UpdateLock: an exclusive lock for the read-modify-write of a shared text
// file (a FILES.BBS catalogue) that is then replaced as a whole.
//
// Several nodes of a BBS may raise counters in, or add entries to, the same
// catalogue at the same time. Each holds an UpdateLock on the catalogue from
// before it reads until after its new version is in place, so no update is
// lost. The lock is an advisory OFD write lock on one marker byte far beyond
// any data (not the sharing markers of the DOS file layer, so ordinary opens
// of the file are not affected); programs that do not take it are not
// stopped.
//
// Replacing the file (replaceWith) renames a new file over it, so the lock
// stays on the old file while the name already shows the new one. A waiter
// therefore checks, once it holds the lock, that its file is still the one
// the name shows; when it is not, it locks the new file instead.
//
// Errors are DOS error numbers (platform/dos_errors.h): 2 or 3 when the file
// (or its directory) is missing, 5 when another holder kept the lock for the
// whole wait, others as the DOS layer reports them.
#pragma once

#include <string>
#include <string_view>

namespace kivo {

class UpdateLock {
 public:
  UpdateLock() = default;
  ~UpdateLock();
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;

  // Locks the file named dosPath, waiting up to waitMs milliseconds for
  // another holder. createIfMissing: a missing file is created empty first.
  int acquire(std::string_view dosPath, int waitMs, bool createIfMissing = false);
  // Puts the file newDosPath in place of the locked file in one atomic
  // step: its data is flushed to the disk, it takes the locked file's
  // permission bits, and it is renamed over the locked file's name. On a
  // failure the locked file is untouched. The lock stays held until
  // release().
  int replaceWith(std::string_view newDosPath);
  void release();
  bool held() const { return fd_ >= 0; }
  // The host path of the locked file (empty when none is held).
  const std::string& hostPath() const { return hostPath_; }

 private:
  int fd_ = -1;
  std::string hostPath_;
};

// How long catalogue updates wait for another node's lock by default.
inline constexpr int kCatalogueLockWaitMs = 30000;

}  // namespace kivo
