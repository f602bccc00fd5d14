// DOS path names to host paths through the drive map, and back.
#include "platform/dos_drives.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/dos_host_paths.h"

namespace kivo {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

std::string currentDirectoryNow() {
  std::string buf(256, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::strlen(buf.c_str()));
      return buf;
    }
    if (errno != ERANGE || buf.size() > 65536) return std::string();
    buf.resize(buf.size() * 2);
  }
}

std::string joinHost(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out.append(name);
  return out;
}

// Lexical normalisation of an absolute host path: no ".", "..", empty
// components or trailing '/'. ".." at "/" stays at "/".
std::string normalizeHost(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (std::string_view p : parts) {
    out += '/';
    out.append(p);
  }
  return out.empty() ? std::string("/") : out;
}

std::string absoluteHost(std::string_view path, const std::string& cwd) {
  if (!path.empty() && path[0] == '/') return normalizeHost(path);
  return normalizeHost(joinHost(cwd.empty() ? std::string("/") : cwd, path));
}

// True when directory `root` holds `path` (both normalised absolute).
bool holds(const std::string& root, const std::string& path) {
  if (root == "/") return true;
  if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

// The entry of `dir` equal to `name` without regard to ASCII case, the
// smallest in byte order when several are; empty when none.
std::string findNoCase(const std::string& dir, std::string_view name) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::string();
  std::string best;
  while (dirent* e = ::readdir(d)) {
    std::string_view entry(e->d_name);
    if (entry == "." || entry == "..") continue;
    if (equalNoCase(entry, name) && (best.empty() || entry < best)) best = std::string(entry);
  }
  ::closedir(d);
  return best;
}

// The host name of one component in `dir`: the exact name, else a case
// match, else (DOS drops trailing dots: "RATIO." is RATIO) the same without
// the dots. `found` tells whether an existing entry was matched.
std::string matchComponent(const std::string& dir, std::string_view name, bool& found) {
  found = true;
  if (existsExact(joinHost(dir, name))) return std::string(name);
  std::string match = findNoCase(dir, name);
  if (!match.empty()) return match;
  std::string_view stripped = name;
  while (!stripped.empty() && stripped.back() == '.') stripped.remove_suffix(1);
  if (!stripped.empty() && stripped.size() != name.size()) {
    if (existsExact(joinHost(dir, stripped))) return std::string(stripped);
    match = findNoCase(dir, stripped);
    if (!match.empty()) return match;
    found = false;
    return std::string(stripped);
  }
  found = false;
  return std::string(name);
}

// The deepest drive root holding `path`; 0 when none does.
char driveHolding(const DriveMap& map, const std::string& path) {
  char best = 0;
  std::size_t bestLength = 0;
  for (int i = 0; i < 26; ++i) {
    const std::string& root = map.roots[static_cast<std::size_t>(i)];
    if (root.empty() || !holds(root, path)) continue;
    if (best == 0 || root.size() > bestLength) {
      best = static_cast<char>('A' + i);
      bestLength = root.size();
    }
  }
  return best;
}

std::optional<DriveMap>& activeSlot() {
  static std::optional<DriveMap> slot;
  return slot;
}

}  // namespace

const std::string& DriveMap::root(char letter) const {
  static const std::string kNone;
  if (!isAsciiLetter(letter)) return kNone;
  return roots[static_cast<std::size_t>(asciiUpper(letter) - 'A')];
}

void DriveMap::setRoot(char letter, std::string_view hostDirectory) {
  if (!isAsciiLetter(letter)) return;
  std::string& slot = roots[static_cast<std::size_t>(asciiUpper(letter) - 'A')];
  if (hostDirectory.empty()) {
    slot.clear();
    return;
  }
  slot = absoluteHost(hostDirectory,
                      currentDirectory.empty() ? currentDirectoryNow() : currentDirectory);
}

DriveMap DriveMap::fromLookup(
    const std::function<std::optional<std::string>(const std::string&)>& lookup,
    std::string_view currentDirectory) {
  DriveMap map;
  map.currentDirectory = std::string(currentDirectory);
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::optional<std::string> dir = lookup(std::string("KIVO_DRIVE_") + letter);
    if (dir && !dir->empty()) map.setRoot(letter, *dir);
  }
  std::string cwd = map.currentDirectory.empty() ? currentDirectoryNow() : map.currentDirectory;
  char holding = cwd.empty() ? 0 : driveHolding(map, normalizeHost(cwd));
  map.current = holding != 0 ? holding : 'C';
  if (std::optional<std::string> drive = lookup("KIVO_DRIVE")) {
    const std::string& d = *drive;
    if ((d.size() == 1 || (d.size() == 2 && d[1] == ':')) && isAsciiLetter(d[0]))
      map.current = asciiUpper(d[0]);
  }
  return map;
}

DriveMap DriveMap::fromEnvironment() {
  std::string cwd = currentDirectoryNow();
  DriveMap map = fromLookup(
      [](const std::string& name) -> std::optional<std::string> {
        const char* v = std::getenv(name.c_str());
        if (v == nullptr) return std::nullopt;
        return std::string(v);
      },
      cwd);
  map.currentDirectory.clear();
  return map;
}

const DriveMap& activeDriveMap() {
  std::optional<DriveMap>& slot = activeSlot();
  if (!slot) slot = DriveMap::fromEnvironment();
  return *slot;
}

void setActiveDriveMap(DriveMap map) { activeSlot() = std::move(map); }

int resolveDosPath(std::string_view dosPath, const DriveMap& map, std::string& hostPath) {
  return guarded([&]() -> int {
    hostPath.clear();
    if (dosPath.find('\0') != std::string_view::npos) return dosError::kPathNotFound;
    if (!dosPath.empty() && dosPath[0] == '/') {
      hostPath = std::string(dosPath);
      // Its last component follows the case rule, so a catalogue is found
      // as files.bbs or FILES.BBS in a sysop's own directory.
      const std::size_t slash = hostPath.find_last_of('/');
      if (slash + 1 < hostPath.size() && !existsExact(hostPath)) {
        const std::string parent = slash == 0 ? std::string("/") : hostPath.substr(0, slash);
        bool found = false;
        const std::string name =
            matchComponent(parent, std::string_view(hostPath).substr(slash + 1), found);
        if (found) hostPath = joinHost(parent, name);
      }
      return dosError::kOk;
    }
    std::string_view rest = dosPath;
    char drive = 0;
    if (rest.size() >= 2 && rest[1] == ':' && isAsciiLetter(rest[0])) {
      drive = asciiUpper(rest[0]);
      rest.remove_prefix(2);
    }
    bool absolute = !rest.empty() && isSeparator(rest[0]);

    std::string cwd;
    if (!absolute) {
      cwd = map.currentDirectory.empty() ? currentDirectoryNow() : map.currentDirectory;
      if (cwd.empty()) return dosError::kPathNotFound;
      cwd = normalizeHost(cwd);
    }
    std::string current;  // host directory the walk starts in
    std::string floor;    // ".." never goes above this
    if (absolute) {
      const std::string& root = map.root(drive != 0 ? drive : map.current);
      if (root.empty()) return dosError::kPathNotFound;
      current = floor = root;
    } else if (drive != 0) {
      const std::string& root = map.root(drive);
      if (root.empty()) return dosError::kPathNotFound;
      if (holds(root, cwd)) {
        current = cwd;
        floor = root;
      } else {
        current = floor = root;
      }
    } else {
      current = cwd;
      char holding = driveHolding(map, cwd);
      floor = holding != 0 ? map.root(holding) : std::string("/");
    }

    bool stillExists = true;  // after a missing component nothing below can match
    std::size_t i = 0;
    while (i < rest.size()) {
      std::size_t j = i;
      while (j < rest.size() && !isSeparator(rest[j])) ++j;
      std::string_view part = rest.substr(i, j - i);
      i = j + 1;
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (current != floor && holds(floor, current)) {
          current = parentOf(current);
          stillExists = isDirectoryPath(current);
        }
        continue;
      }
      if (stillExists) {
        bool found = false;
        std::string name = matchComponent(current, part, found);
        current = joinHost(current, name);
        stillExists = found;
      } else {
        current = joinHost(current, part);
      }
    }
    hostPath = current;
    return dosError::kOk;
  });
}

int resolveDosPath(std::string_view dosPath, std::string& hostPath) {
  return guarded([&]() -> int { return resolveDosPath(dosPath, activeDriveMap(), hostPath); });
}

std::string hostToDosPath(std::string_view hostPath, const DriveMap& map) {
  std::string cwd = map.currentDirectory.empty() ? currentDirectoryNow() : map.currentDirectory;
  std::string lexical = absoluteHost(hostPath, cwd);
  std::vector<std::string> candidates{lexical};
  char resolved[PATH_MAX];
  if (::realpath(lexical.c_str(), resolved) != nullptr) {
    candidates.emplace_back(resolved);
  } else if (::realpath(parentOf(lexical).c_str(), resolved) != nullptr) {
    std::size_t slash = lexical.find_last_of('/');
    candidates.push_back(
        normalizeHost(joinHost(resolved, std::string_view(lexical).substr(slash + 1))));
  }
  char bestDrive = 0;
  std::size_t bestLength = 0;
  std::string bestRest;
  for (int d = 0; d < 26; ++d) {
    const std::string& root = map.roots[static_cast<std::size_t>(d)];
    if (root.empty()) continue;
    std::vector<std::string> roots{root};
    if (::realpath(root.c_str(), resolved) != nullptr && root != resolved)
      roots.emplace_back(resolved);
    for (const std::string& r : roots) {
      for (const std::string& c : candidates) {
        if (!holds(r, c)) continue;
        if (bestDrive != 0 && r.size() <= bestLength) continue;
        bestDrive = static_cast<char>('A' + d);
        bestLength = r.size();
        bestRest = r == "/" ? c.substr(1) : c.substr(std::min(c.size(), r.size() + 1));
      }
    }
  }
  if (bestDrive == 0) return lexical;
  std::string out;
  out += bestDrive;
  out += ":\\";
  for (char ch : bestRest) out += ch == '/' ? '\\' : ch;
  return out;
}

std::string hostToDosPath(std::string_view hostPath) {
  return hostToDosPath(hostPath, activeDriveMap());
}

}  // namespace kivo
