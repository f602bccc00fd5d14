// The description an archive carries: its FILE_ID.DIZ (or DESC.SDI),
// read through libarchive (ZIP, 7z, RAR, LHA, tar and its compressions,
// and whatever else the installed libarchive reads).
//
// An archive is outside input, so every read is bounded: the description
// is read up to descriptionBytes (a member that unpacks to gigabytes is
// cut there), the scan stops after `entries` members or once the archive's
// unpacked stream passes unpackedBytes (a zip bomb, a tar.gz of a huge
// file), and a corrupt archive ends the scan. The text comes back as its
// bytes; cleaning it is the caller's part (support/diz_text.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kivo {

struct ArchiveLimits {
  std::size_t descriptionBytes = 16 * 1024;
  std::uint64_t unpackedBytes = 64ull * 1024 * 1024;
  int entries = 20000;
};

enum class ArchiveOutcome {
  Description,    // a FILE_ID.DIZ or DESC.SDI was found (text holds it)
  NoDescription,  // an archive without either
  Unreadable,     // not an archive libarchive reads, corrupt, or over a limit
};

struct ArchiveDescription {
  ArchiveOutcome outcome = ArchiveOutcome::Unreadable;
  std::string text;     // the member's bytes, at most descriptionBytes
  std::string member;   // its name in the archive
  std::string problem;  // why it is unreadable (libarchive's words or the limit)
};

// FILE_ID.DIZ wins over DESC.SDI; either is found in any letter case and
// in any directory of the archive (the first one met).
ArchiveDescription readArchiveDescription(const std::string& hostPath,
                                          const ArchiveLimits& limits = {});

}  // namespace kivo
