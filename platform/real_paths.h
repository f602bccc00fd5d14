// DOS paths with every symbolic link followed: where a path really leads,
// so that bookkeeping can be kept inside given directories whatever drive
// letter, case, "..", or link a path was written with.
#pragma once

#include <string>
#include <string_view>

namespace kivo {

// The canonical form of a host path (absolute, every link followed); empty
// when it does not exist.
std::string realHostPath(const std::string& hostPath);

// The canonical host directory (absolute, every link followed) that a DOS
// directory path names; empty when it names no existing directory.
std::string realDirectory(std::string_view dosDirectory);

// Where the entry a DOS path names lies once every link is followed: the
// canonical host directory that holds it and its name there. An existing
// entry is followed to its target; a missing one is taken as a name in its
// (followed) directory.
struct RealEntry {
  std::string directory;
  std::string name;
  bool exists = false;
  bool isRegularFile = false;
};
// False when the path's directory does not exist or the path names no
// entry (ends in a separator, or names a root).
bool realEntry(std::string_view dosPath, RealEntry& out);

}  // namespace kivo
