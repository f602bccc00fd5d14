// Files kept inside given directories: what the transfer program may send
// and where it may put what it receives.
//
// The transfer program serves only files that lie directly in one of the
// download directories it was given, after every symbolic link is followed
// (a link in a download directory that points elsewhere is not served), and
// it stores received files only directly in its upload directory, never
// replacing anything there and never following a symbolic link at the
// target.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kivo {

// A plain file name: not empty, not "." or "..", without '/', '\' or NUL.
bool isPlainFileName(std::string_view name);

// The canonical absolute form of a host directory (every link followed);
// empty when it is not an existing directory.
std::string canonicalDirectory(const std::string& hostDirectory);

// True when canonicalDir/name, with every link followed, is a regular file
// whose directory is canonicalDir itself. Its size goes to *size.
bool regularFileInside(const std::string& canonicalDir, std::string_view name,
                       std::int64_t* size = nullptr);

enum class MoveResult {
  Moved,
  Exists,    // the directory already holds an entry of that name
  NotPlain,  // the source is not a regular file (a link, a directory, ...)
  Failed,    // any other failure (errno in *error)
};

// Moves the regular file hostSource into hostDirectory under name (a plain
// file name): a rename that never replaces on one file system, else a copy
// into a file created exclusively there, then the source removed. The
// source is never followed through a symbolic link.
MoveResult moveIntoDirectory(const std::string& hostSource, const std::string& hostDirectory,
                             std::string_view name, int* error = nullptr);

}  // namespace kivo
