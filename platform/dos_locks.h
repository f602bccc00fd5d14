// The sharing locks under File and UpdateLock (internal to platform/).
#pragma once

#include <fcntl.h>

#include "platform/dos_sharing.h"

namespace kivo {

// Sharing markers: single bytes far beyond any real data. An open holds a
// shared lock on the markers of what it does and what it denies, and tests
// the opposite ones. They take four bytes from here; other locks of the
// platform (UpdateLock) lie past them.
constexpr off_t kSharingMarkerBase = static_cast<off_t>(0x7FFFFFFFFFFFFF00LL);

bool accessReads(Access a);
bool accessWrites(Access a);

// fcntl with open-file-description locks, falling back to process locks on
// kernels without them.
int lockCommand(int fd, int ofdCmd, int classicCmd, struct flock* fl);

enum class LockResult { Ok, Conflict, Unsupported };

// Sets this open's markers on fd, then tests the opposite ones of others.
LockResult trySharing(int fd, OpenMode mode);
// Drops every sharing marker fd holds.
void dropSharing(int fd);

}  // namespace kivo
