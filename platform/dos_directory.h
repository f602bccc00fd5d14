// The DOS file layer's directories: entries, wildcards, removing, renaming
// and making. Errors are DOS error numbers (platform/dos_errors.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

struct DirEntry {
  std::string name;  // as on the host
  bool isDirectory = false;
  std::int64_t size = 0;
  std::int64_t modified = 0;  // seconds since 1970
};

bool fileExists(std::string_view dosPath);  // exists and is not a directory
bool directoryExists(std::string_view dosPath);
// Size and kind of one entry: 0, or 2/3.
int fileInfo(std::string_view dosPath, DirEntry& out);
// Entries of a directory whose names match a DOS wildcard (`*`, `?`,
// without regard to ASCII case; "*.*" matches every name and "NAME.*" also
// matches "NAME" without an extension), sorted by name; "." and ".." are
// left out. An empty pattern matches everything.
int listDirectory(std::string_view dosDirectory, std::string_view pattern,
                  std::vector<DirEntry>& out);
bool wildcardMatch(std::string_view pattern, std::string_view name);
int removeFile(std::string_view dosPath);
// Renames, atomically replacing an existing target (whose name is matched
// without regard to case, like a created file).
int renameFile(std::string_view fromDosPath, std::string_view toDosPath);
int makeDirectory(std::string_view dosPath);

}  // namespace kivo
