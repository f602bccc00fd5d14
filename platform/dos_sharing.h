// The DOS file layer's sharing modes and the locks they become.
//
// Sharing. DOS sharing modes become advisory OFD record locks (fcntl) on
// marker bytes far beyond any file's data, so they never touch real data
// locks. Each open holds shared locks on the markers of what it does (read,
// write) and what it denies (read, write), and then tests the opposite
// markers for locks of other opens; a conflict fails the open with error 5
// (what DOS reports for a sharing violation). Because every open sets its
// markers before it tests, two conflicting opens can never both succeed
// (both may fail in a close race; the sharing wait below covers that).
// A conflicting open is retried for up to sharingWaitMs() milliseconds, so
// two nodes appending to the same log briefly wait for each other instead
// of failing. Locks are advisory: programs that do not use them are not
// stopped.
#pragma once

#include <cstdint>

namespace kivo {

enum class Access { Read, Write, ReadWrite };
enum class Share { DenyNone, DenyRead, DenyWrite, DenyAll };

struct OpenMode {
  Access access = Access::Read;
  Share share = Share::DenyNone;
};

// A DOS open-mode byte (bits 0-2 access, bits 4-6 sharing): 0x20 read/deny
// write, 0x10 read/deny all, 0x11 write/deny all, 0x40 read/deny none, ...
// The compatibility mode (sharing 0) becomes deny write for read access and
// deny all otherwise; an unknown access code reads as Read.
OpenMode openModeFromDos(std::uint8_t dosMode);

// Milliseconds a conflicting open keeps trying before it fails with 5.
// Default 1000; 0 fails at once.
int sharingWaitMs();
void setSharingWaitMs(int ms);

}  // namespace kivo
