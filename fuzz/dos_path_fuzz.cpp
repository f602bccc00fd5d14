// Arbitrary DOS names through the drive mapping, over a small tree of real
// directories (names in mixed case, a drive inside another drive, a
// directory beside a drive whose name starts like the drive's).
//
// Input: byte 0 picks the current directory (bits 0-1) and the current drive
// (bits 2-3: C, D, E or the unset F); the rest is the name.
//
// What must hold: a name that starts with "/" (a host path) is used as it
// is but for its last component, which may become the existing entry it
// matches by the case rule. Any other name resolves into its drive's
// directory and never out of it, ".." or not: a name with a drive letter
// into that drive, a name starting with a separator into the current
// drive, a relative name into the drive that holds the current directory.
// The result has no "." or ".." component, and an unset drive is "path not
// found".
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/dos_drives.h"

namespace {

namespace fs = std::filesystem;

void check(bool ok) {
  if (!ok) std::abort();
}

struct Tree {
  std::string base;
  kivo::DriveMap map;
  std::string directories[4];

  Tree() {
    char pattern[] = "/tmp/kivo-dos-path-fuzz-XXXXXX";
    check(::mkdtemp(pattern) != nullptr);
    base = pattern;
    for (const char* dir :
         {"c/RA/TextFiles", "c/Files/Games", "c/files/ARCHIVE", "d/X/Deep/er", "cd/Outside"})
      fs::create_directories(base + "/" + dir);
    for (const char* file : {"c/RA/FILES.RA", "c/kivo.#$$", "c/Files/Games/FILES.BBS",
                             "c/Name With Space", "d/X/readme.txt", "cd/Outside/SECRET"})
      std::ofstream(base + "/" + file) << "x";
    map.setRoot('C', base + "/c");
    map.setRoot('D', base + "/d");
    map.setRoot('E', base + "/c/RA");  // a drive inside drive C
    directories[0] = base + "/c/RA/TextFiles";
    directories[1] = base + "/c/Files/Games";
    directories[2] = base + "/d/X/Deep";
    directories[3] = base + "/c";
  }
  ~Tree() {
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }
};

Tree& tree() {
  static Tree t;
  return t;
}

bool holds(const std::string& root, const std::string& path) {
  return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

// The deepest drive whose directory holds path, or 0.
char driveHolding(const kivo::DriveMap& map, const std::string& path) {
  char best = 0;
  std::size_t length = 0;
  for (char d = 'A'; d <= 'Z'; ++d) {
    const std::string& root = map.root(d);
    if (!root.empty() && holds(root, path) && root.size() > length) {
      best = d;
      length = root.size();
    }
  }
  return best;
}

bool hasDotComponent(const std::string& path) {
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string_view part = std::string_view(path).substr(i, j - i);
    if (part == "." || part == "..") return true;
    i = j + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 2048) return 0;
  Tree& t = tree();
  kivo::DriveMap map = t.map;
  map.currentDirectory = t.directories[data[0] & 3];
  map.current = "CDEF"[(data[0] >> 2) & 3];
  const std::string_view name(reinterpret_cast<const char*>(data + 1), size - 1);

  std::string host;
  const int rc = kivo::resolveDosPath(name, map, host);
  if (rc != 0) {
    check(host.empty());
    return 0;
  }
  if (!name.empty() && name[0] == '/') {
    // Used as it is, but for its last component, which follows the case
    // rule: it may become the existing entry of that directory it matches.
    const std::size_t cut = name.find_last_of('/');
    check(host.compare(0, cut + 1, name.substr(0, cut + 1)) == 0);
    check(host.find('/', cut + 1) == std::string::npos);
    if (host != name) check(fs::exists(host));
    return 0;
  }

  char drive = 0;
  std::string_view rest = name;
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    drive = static_cast<char>(rest[0] & ~0x20);
    rest.remove_prefix(2);
  }
  const bool fromRoot = !rest.empty() && (rest[0] == '\\' || rest[0] == '/');
  if (drive == 0) drive = fromRoot ? map.current : driveHolding(map, map.currentDirectory);
  const std::string& root = map.root(drive);
  check(!root.empty());  // an unset drive must have failed
  check(holds(root, host));
  check(!hasDotComponent(host));
  return 0;
}
