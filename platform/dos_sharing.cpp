// DOS open modes, and the sharing markers they lock.
#include "platform/dos_sharing.h"

#include <cerrno>

#include "platform/dos_locks.h"

namespace kivo {

namespace {

int gSharingWaitMs = 1000;

// The four markers, in this order from kSharingMarkerBase.
enum Marker { kReads = 0, kWrites = 1, kDeniesRead = 2, kDeniesWrite = 3 };

bool shareDeniesRead(Share s) { return s == Share::DenyRead || s == Share::DenyAll; }
bool shareDeniesWrite(Share s) { return s == Share::DenyWrite || s == Share::DenyAll; }

struct flock markerLock(short type, int marker) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kSharingMarkerBase + marker;
  fl.l_len = 1;
  fl.l_pid = 0;
  return fl;
}

}  // namespace

bool accessReads(Access a) { return a != Access::Write; }
bool accessWrites(Access a) { return a != Access::Read; }

int lockCommand(int fd, int ofdCmd, int classicCmd, struct flock* fl) {
  int r = ::fcntl(fd, ofdCmd, fl);
  if (r == -1 && errno == EINVAL) {
    fl->l_pid = 0;
    r = ::fcntl(fd, classicCmd, fl);
  }
  return r;
}

LockResult trySharing(int fd, OpenMode mode) {
  bool hold[4] = {accessReads(mode.access), accessWrites(mode.access), shareDeniesRead(mode.share),
                  shareDeniesWrite(mode.share)};
  bool test[4] = {shareDeniesRead(mode.share), shareDeniesWrite(mode.share),
                  accessReads(mode.access), accessWrites(mode.access)};
  for (int m = 0; m < 4; ++m) {
    if (!hold[m]) continue;
    struct flock fl = markerLock(F_RDLCK, m);
    if (lockCommand(fd, F_OFD_SETLK, F_SETLK, &fl) == -1) {
      if (errno == EAGAIN || errno == EACCES) return LockResult::Conflict;
      return LockResult::Unsupported;
    }
  }
  for (int m = 0; m < 4; ++m) {
    if (!test[m]) continue;
    struct flock fl = markerLock(F_WRLCK, m);
    if (lockCommand(fd, F_OFD_GETLK, F_GETLK, &fl) == -1) return LockResult::Unsupported;
    if (fl.l_type != F_UNLCK) return LockResult::Conflict;
  }
  return LockResult::Ok;
}

void dropSharing(int fd) {
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kSharingMarkerBase;
  fl.l_len = 4;
  lockCommand(fd, F_OFD_SETLK, F_SETLK, &fl);
}

OpenMode openModeFromDos(std::uint8_t dosMode) {
  OpenMode mode;
  switch (dosMode & 0x07) {
    case 1:
      mode.access = Access::Write;
      break;
    case 2:
      mode.access = Access::ReadWrite;
      break;
    default:
      mode.access = Access::Read;
      break;
  }
  switch ((dosMode >> 4) & 0x07) {
    case 1:
      mode.share = Share::DenyAll;
      break;
    case 2:
      mode.share = Share::DenyWrite;
      break;
    case 3:
      mode.share = Share::DenyRead;
      break;
    case 4:
      mode.share = Share::DenyNone;
      break;
    default:  // compatibility mode
      mode.share = mode.access == Access::Read ? Share::DenyWrite : Share::DenyAll;
      break;
  }
  return mode;
}

int sharingWaitMs() { return gSharingWaitMs; }
void setSharingWaitMs(int ms) { gSharingWaitMs = ms < 0 ? 0 : ms; }

}  // namespace kivo
