// DOS file layer on Linux: path mapping, sharing locks, record and text
// files, directory helpers. See dosfile.h for the rules.
#include "platform/dosfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

#include "platform/ascii.h"

namespace kivo {

namespace {

// Runs f, turning a failed allocation into DOS error 8; nothing else is
// caught (ProgramEnd in particular passes through).
template <class F>
int guarded(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return dosError::kNotEnoughMemory;
  }
}

// A path that begins with '/' is taken as a host path before this is asked, so '/' separates only
// later on or after a drive letter.
bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Doubles the buffer while getcwd says it is too small, up to a limit. An empty string means
// failure: resolveDosPath answers path not found, absoluteHost starts at "/" instead.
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

// Adds a slash only where dir has none at its end, so "/" and "A" give "/A" and not "//A".
std::string joinHost(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out.append(name);
  return out;
}

// Lexical normalisation of an absolute host path: no ".", "..", empty
// components or trailing '/'. ".." at "/" stays at "/".
std::string normalizeHost(std::string_view path) {
  // Works on the text alone and follows no links: "/a/./b//../c/" keeps a, takes b back at "..",
  // adds c and gives "/a/c". The parts are views into path.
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

// A relative path is joined to cwd, an absolute one ignores it. Either way the result is in the
// form holds() needs.
std::string absoluteHost(std::string_view path, const std::string& cwd) {
  if (!path.empty() && path[0] == '/') return normalizeHost(path);
  return normalizeHost(joinHost(cwd.empty() ? std::string("/") : cwd, path));
}

// True when directory `root` holds `path` (both normalised absolute).
bool holds(const std::string& root, const std::string& path) {
  if (root == "/") return true;
  if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
  // The prefix must end at a component: "/data/c" holds "/data/c/x" but not "/data/cat".
  return path.size() == root.size() || path[root.size()] == '/';
}

// "/a" gives "/" rather than an empty string, and "/" is its own parent.
std::string parentOf(const std::string& host) {
  std::size_t slash = host.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return host.substr(0, slash);
}

// Follows links, so a link to a directory counts. Any failure of stat, such as a missing
// permission, reads as no directory.
bool isDirectoryPath(const std::string& host) {
  struct stat st {};
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ENOENT is "file not found" when the directory exists, else "path not found".
int missingError(const std::string& host) {
  return isDirectoryPath(parentOf(host)) ? dosError::kFileNotFound : dosError::kPathNotFound;
}

int errorFor(int err, IoOp op, const std::string& host) { return dosErrorForPath(err, op, host); }

// lstat does not follow links, so a link whose target is gone still counts as an existing name.
bool existsExact(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The entry of `dir` equal to `name` without regard to ASCII case, the
// smallest in byte order when several are; empty when none.
std::string findNoCase(const std::string& dir, std::string_view name) {
  // A directory that cannot be opened counts as having no match. The scan goes on after a hit,
  // because readdir's order is not fixed: of "Ratio" and "RATIO" the second wins on every run.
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
  // The exact name is tried first, which costs no directory scan and lets a caller reach one of
  // several names that differ only in case.
  found = true;
  if (existsExact(joinHost(dir, name))) return std::string(name);
  std::string match = findNoCase(dir, name);
  if (!match.empty()) return match;
  std::string_view stripped = name;
  while (!stripped.empty() && stripped.back() == '.') stripped.remove_suffix(1);
  // A new "NEW.TXT." is returned as "NEW.TXT" with found false, so creating it leaves out the dot.
  // A name of dots only would become empty and is kept as it is.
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
  // With C: at /dos and D: at /dos/games, /dos/games/x belongs to D:. Of two drives with the same
  // root the earlier letter wins, since only a longer root replaces the best.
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

// Empty until the first read or set. Being made at first use, it can be called during the start-up
// of other static objects.
std::optional<DriveMap>& activeSlot() {
  static std::optional<DriveMap> slot;
  return slot;
}

// How long lockShare keeps trying, in milliseconds; 0 allows one try.
int gSharingWaitMs = 1000;

// Sharing markers: single bytes far beyond any real data. An open holds a
// shared lock on the markers of what it does and what it denies, and tests
// the opposite ones.
constexpr off_t kMarkerBase = static_cast<off_t>(0x7FFFFFFFFFFFFF00LL);
// The values are byte offsets from kMarkerBase and also the indexes of hold and test in
// trySharing. dropSharing counts on four of them in a row.
enum Marker { kReads = 0, kWrites = 1, kDeniesRead = 2, kDeniesWrite = 3 };

bool accessReads(Access a) { return a != Access::Write; }
bool accessWrites(Access a) { return a != Access::Read; }
bool shareDeniesRead(Share s) { return s == Share::DenyRead || s == Share::DenyAll; }
bool shareDeniesWrite(Share s) { return s == Share::DenyWrite || s == Share::DenyAll; }

// The pid must be 0 for open-file-description locks, or the kernel refuses the call.
struct flock markerLock(short type, int marker) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kMarkerBase + marker;
  fl.l_len = 1;
  fl.l_pid = 0;
  return fl;
}

// fcntl with open-file-description locks, falling back to process locks on
// kernels without them.
int lockCommand(int fd, int ofdCmd, int classicCmd, struct flock* fl) {
  // Open-file-description locks belong to the open file, so two opens within one process conflict
  // as two processes would; process locks do not tell them apart. EINVAL is taken as the sign that
  // the kernel lacks the newer command.
  int r = ::fcntl(fd, ofdCmd, fl);
  if (r == -1 && errno == EINVAL) {
    fl->l_pid = 0;
    r = ::fcntl(fd, classicCmd, fl);
  }
  return r;
}

enum class LockResult { Ok, Conflict, Unsupported };

// A reader that denies writing holds kReads and kDeniesWrite. A later writer that denies nothing
// holds kWrites and tests kDeniesWrite, finds it held and gets Conflict.
LockResult trySharing(int fd, OpenMode mode) {
  bool hold[4] = {accessReads(mode.access), accessWrites(mode.access), shareDeniesRead(mode.share),
                  shareDeniesWrite(mode.share)};
  bool test[4] = {shareDeniesRead(mode.share), shareDeniesWrite(mode.share),
                  accessReads(mode.access), accessWrites(mode.access)};
  // All markers are placed before any is tested. Of two opens at the same moment at least one then
  // sees the other; testing first could let both through. Placing them does not collide, as the
  // locks are shared.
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
    // Only asks and locks nothing: a write lock would clash with anyone else's shared lock on the
    // byte, and the kernel answers F_UNLCK when there is none. Locks of this same open do not
    // count.
    struct flock fl = markerLock(F_WRLCK, m);
    if (lockCommand(fd, F_OFD_GETLK, F_GETLK, &fl) == -1) return LockResult::Unsupported;
    if (fl.l_type != F_UNLCK) return LockResult::Conflict;
  }
  return LockResult::Ok;
}

void dropSharing(int fd) {
  // One range covers all four markers; unlocking a byte that is not held is no error, so it also
  // fits after a partial attempt.
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kMarkerBase;
  fl.l_len = 4;
  lockCommand(fd, F_OFD_SETLK, F_SETLK, &fl);
}

int closeFd(int fd) {
  if (fd < 0) return 0;
  // After EINTR Linux has already freed the descriptor, so it counts as closed. Closing again
  // could hit a number reused by another thread.
  if (::close(fd) == -1 && errno != EINTR) return dosErrorFromErrno(errno, IoOp::Close);
  return 0;
}

}  // namespace

int dosErrorForPath(int err, IoOp op, const std::string& hostPath) {
  if (err == ENOENT) return missingError(hostPath);
  return dosErrorFromErrno(err, op);
}

std::string hostParentOf(const std::string& hostPath) { return parentOf(hostPath); }

// ---------------------------------------------------------------------------

int dosErrorFromErrno(int err, IoOp op) {
  // ENOENT is file not found here, as no path is at hand; dosErrorForPath tells a missing file
  // from a missing directory.
  switch (err) {
    case 0:
      return dosError::kOk;
    case ENOENT:
      return dosError::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return dosError::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return dosError::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST:
    case ENOTEMPTY:
    case EBUSY:
    case ETXTBSY:
      return dosError::kAccessDenied;
    case EBADF:
      return dosError::kInvalidHandle;
    case ENOMEM:
      return dosError::kNotEnoughMemory;
    case EXDEV:
      return dosError::kNotSameDevice;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return dosError::kDiskWrite;
    default:
      break;
  }
  // What has no DOS counterpart is judged by the operation: EIO is a disk read error when reading,
  // a disk write error when writing or closing, else access denied.
  switch (op) {
    case IoOp::Read:
      return dosError::kDiskRead;
    case IoOp::Write:
    case IoOp::Close:
      return dosError::kDiskWrite;
    default:
      return dosError::kAccessDenied;
  }
}

// ---------------------------------------------------------------------------
// Drive mapping

const std::string& DriveMap::root(char letter) const {
  // A static empty string, so the returned reference stays valid. Drives without a root give an
  // empty string too, and callers test for that.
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
  // Stored absolute and normalised, because holds() compares plain text: "games/../dos" under /srv
  // becomes "/srv/dos". Later changes of directory do not move the drive.
  slot = absoluteHost(hostDirectory,
                      currentDirectory.empty() ? currentDirectoryNow() : currentDirectory);
}

DriveMap DriveMap::fromLookup(
    const std::function<std::optional<std::string>(const std::string&)>& lookup,
    std::string_view currentDirectory) {
  DriveMap map;
  // Must be set before the loop, as setRoot resolves relative roots against it.
  map.currentDirectory = std::string(currentDirectory);
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::optional<std::string> dir = lookup(std::string("KIVO_DRIVE_") + letter);
    if (dir && !dir->empty()) map.setRoot(letter, *dir);
  }
  std::string cwd = map.currentDirectory.empty() ? currentDirectoryNow() : map.currentDirectory;
  char holding = cwd.empty() ? 0 : driveHolding(map, normalizeHost(cwd));
  // C is the default even when it has no root; paths on it then give path not found.
  map.current = holding != 0 ? holding : 'C';
  if (std::optional<std::string> drive = lookup("KIVO_DRIVE")) {
    const std::string& d = *drive;
    // Takes "d" or "D:"; any other form leaves the drive found above.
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
  // The directory was fixed only while the map was built. Empty means that later lookups ask the
  // process, so a change of directory takes effect.
  map.currentDirectory.clear();
  return map;
}

const DriveMap& activeDriveMap() {
  std::optional<DriveMap>& slot = activeSlot();
  // The environment is read once, and only if no map was set before; later changes to it are not
  // seen.
  if (!slot) slot = DriveMap::fromEnvironment();
  return *slot;
}

void setActiveDriveMap(DriveMap map) { activeSlot() = std::move(map); }

int resolveDosPath(std::string_view dosPath, const DriveMap& map, std::string& hostPath) {
  // With C: at /dos and a directory /dos/Games, "c:\games\new.txt" starts at /dos, matches Games
  // without regard to case and keeps new.txt as given. A missing component is no error here, so
  // files can be created by the result.
  return guarded([&]() -> int {
    hostPath.clear();
    // Host calls stop at a zero byte and would act on a shorter name than the one given.
    if (dosPath.find('\0') != std::string_view::npos) return dosError::kPathNotFound;
    // Taken as it stands: no case matching, no removal of "..", no drive.
    if (!dosPath.empty() && dosPath[0] == '/') {
      hostPath = std::string(dosPath);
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
      // An empty directory in the map means the process's own. It is normalised because holds()
      // compares text.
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
      // DOS keeps a current directory for each drive, but here there is one for all: "D:FILE" is
      // relative to it when it lies on D:, else to the root of D:.
      if (holds(root, cwd)) {
        current = cwd;
        floor = root;
      } else {
        current = floor = root;
      }
    } else {
      current = cwd;
      char holding = driveHolding(map, cwd);
      // Without a drive letter ".." may climb to the root of the drive the directory is on, or to
      // "/" when it is on none.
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
        // At the floor ".." changes nothing, so "C:\..\..\X" is X in the root of C:.
        if (current != floor && holds(floor, current)) {
          current = parentOf(current);
          // Going up may leave a missing branch, so matching can start again: in "NEW\..\GAMES"
          // the last part is still looked up.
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
  // The outer guard covers activeDriveMap, which may allocate while it reads the environment for
  // the first time.
  return guarded([&]() -> int { return resolveDosPath(dosPath, activeDriveMap(), hostPath); });
}

std::string hostToDosPath(std::string_view hostPath, const DriveMap& map) {
  std::string cwd = map.currentDirectory.empty() ? currentDirectoryNow() : map.currentDirectory;
  std::string lexical = absoluteHost(hostPath, cwd);
  // The path as written and, where it can be had, with links resolved. A drive root may be given
  // in either form, and comparing both finds the drive in each case.
  std::vector<std::string> candidates{lexical};
  char resolved[PATH_MAX];
  if (::realpath(lexical.c_str(), resolved) != nullptr) {
    candidates.emplace_back(resolved);
  } else if (::realpath(parentOf(lexical).c_str(), resolved) != nullptr) {
    // The file itself need not exist: its parent is resolved and the last name put back.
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
        // The longest root wins. At equal length the first found stays, which favours the earlier
        // letter and the path as written.
        if (bestDrive != 0 && r.size() <= bestLength) continue;
        bestDrive = static_cast<char>('A' + d);
        bestLength = r.size();
        // Skips the root and its slash: "/dos" and "/dos/a/b" give "a/b". For the root itself min
        // keeps the start within the string, and the result is "C:\". The root "/" has no further
        // slash to skip.
        bestRest = r == "/" ? c.substr(1) : c.substr(std::min(c.size(), r.size() + 1));
      }
    }
  }
  // No drive holds it. The host path begins with '/', so resolveDosPath takes it back unchanged.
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

// ---------------------------------------------------------------------------
// Sharing

OpenMode openModeFromDos(std::uint8_t dosMode) {
  // Bits 0-2 are the access, bits 4-6 the sharing: 0x42 is ReadWrite with DenyNone. Access values
  // without a meaning count as Read.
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
    // A plain reader shuts out writers only, so several can read together; 0x02, read and write,
    // shuts out everyone.
    default:  // compatibility mode
      mode.share = mode.access == Access::Read ? Share::DenyWrite : Share::DenyAll;
      break;
  }
  return mode;
}

int sharingWaitMs() { return gSharingWaitMs; }
void setSharingWaitMs(int ms) { gSharingWaitMs = ms < 0 ? 0 : ms; }

// ---------------------------------------------------------------------------
// File

File::~File() { release(); }

// The source is left with -1 in both descriptors, so its destructor closes nothing.
File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      lockFd_(std::exchange(other.lockFd_, -1)),
      mode_(other.mode_),
      hostPath_(std::move(other.hostPath_)) {
  other.hostPath_.clear();
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // Closes the file held so far, which would otherwise leak; the test above keeps a
    // self-assignment from closing its own file.
    release();
    fd_ = std::exchange(other.fd_, -1);
    lockFd_ = std::exchange(other.lockFd_, -1);
    mode_ = other.mode_;
    hostPath_ = std::move(other.hostPath_);
    other.hostPath_.clear();
  }
  return *this;
}

void File::release() {
  // Both fields often name the same descriptor, which must be closed once only. Closing also gives
  // up the sharing locks. Errors are dropped here; close() reports them.
  if (lockFd_ >= 0 && lockFd_ != fd_) ::close(lockFd_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  lockFd_ = -1;
  hostPath_.clear();
}

int File::open(std::string_view dosPath, OpenMode mode) {
  return openPath(dosPath, mode, Creation::No);
}

int File::create(std::string_view dosPath, Access access, Share share) {
  return openPath(dosPath, OpenMode{access, share}, Creation::Truncate);
}

int File::openOrCreate(std::string_view dosPath, Access access, Share share) {
  return openPath(dosPath, OpenMode{access, share}, Creation::IfMissing);
}

int File::openPath(std::string_view dosPath, OpenMode mode, Creation creation) {
  return guarded([&]() -> int {
    // A file already open is closed first, even if the new open then fails. After any failure the
    // object is closed.
    release();
    if (dosPath.empty()) return dosError::kFileNotFound;
    std::string host;
    if (int r = resolveDosPath(dosPath, host)) return r;

    int flags = O_CLOEXEC;
    flags |= mode.access == Access::Read    ? O_RDONLY
             : mode.access == Access::Write ? O_WRONLY
                                            : O_RDWR;
    // O_TRUNC is left out on purpose: the file may be emptied only once the sharing locks are won,
    // or a refused open would destroy data in use.
    if (creation != Creation::No) flags |= O_CREAT;
    int fd = ::open(host.c_str(), flags, 0666);
    if (fd < 0) return errorFor(errno, IoOp::Open, host);
    struct stat st {};
    // Linux opens a directory for reading without complaint, so it is refused here.
    if (::fstat(fd, &st) == -1 || S_ISDIR(st.st_mode)) {
      ::close(fd);
      return dosError::kAccessDenied;
    }
    // Set before locking, so that release() closes the descriptor when the locks are refused.
    fd_ = fd;
    mode_ = mode;
    if (accessReads(mode.access)) {
      lockFd_ = fd;
    } else {
      // Shared locks need a descriptor open for reading; a file that may
      // only be written goes without sharing locks.
      int lfd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
      // The name may have passed to another file between the two opens. Device and inode must
      // agree, or the locks would guard the wrong file.
      struct stat lst {};
      if (lfd >= 0 && ::fstat(lfd, &lst) == 0 && lst.st_dev == st.st_dev &&
          lst.st_ino == st.st_ino) {
        lockFd_ = lfd;
      } else if (lfd >= 0) {
        ::close(lfd);
      }
    }
    if (int r = lockShare()) {
      release();
      return r;
    }
    // Devices and pipes have no length to cut and are left alone.
    if (creation == Creation::Truncate && S_ISREG(st.st_mode) && ::ftruncate(fd_, 0) == -1) {
      int r = dosErrorFromErrno(errno, IoOp::Write);
      release();
      return r;
    }
    hostPath_ = host;
    return dosError::kOk;
  });
}

int File::lockShare() {
  if (lockFd_ < 0) return dosError::kOk;
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    LockResult r = trySharing(lockFd_, mode_);
    if (r == LockResult::Ok) return dosError::kOk;
    // The markers placed so far are given up before waiting; otherwise two waiting opens could
    // keep each other out until both time out.
    dropSharing(lockFd_);
    if (r == LockResult::Unsupported) return dosError::kOk;  // e.g. a file system without locks
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // Tested after a try, so even a wait of 0 makes one attempt.
    if (waited.count() >= gSharingWaitMs) return dosError::kAccessDenied;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int File::close() {
  if (fd_ < 0) return dosError::kFileNotOpen;
  int r = 0;
  if (lockFd_ >= 0 && lockFd_ != fd_) closeFd(lockFd_);
  // Only this result is returned, since data goes through fd_ alone. The fields are reset even on
  // an error, so a second close gives file not open.
  r = closeFd(fd_);
  fd_ = -1;
  lockFd_ = -1;
  hostPath_.clear();
  return r;
}

int File::read(void* buffer, std::size_t n, std::size_t& got) {
  got = 0;
  if (fd_ < 0) return dosError::kFileNotOpen;
  if (!accessReads(mode_.access)) return dosError::kAccessDenied;
  auto* p = static_cast<std::uint8_t*>(buffer);
  // A single read may return less than asked, so it goes on until n bytes or the end. The end is
  // no error: the result is Ok with got below n. After an error got still counts what arrived.
  while (got < n) {
    ssize_t k = ::read(fd_, p + got, n - got);
    if (k < 0) {
      if (errno == EINTR) continue;
      return dosErrorFromErrno(errno, IoOp::Read);
    }
    if (k == 0) break;
    got += static_cast<std::size_t>(k);
  }
  return dosError::kOk;
}

int File::read(void* buffer, std::size_t n) {
  std::size_t got = 0;
  if (int r = read(buffer, n, got)) return r;
  // The form for whole records: anything short, the end of the file included, is a disk read
  // error.
  return got == n ? dosError::kOk : dosError::kDiskRead;
}

int File::write(const void* buffer, std::size_t n, std::size_t& written) {
  written = 0;
  if (fd_ < 0) return dosError::kFileNotOpen;
  if (!accessWrites(mode_.access)) return dosError::kAccessDenied;
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  while (written < n) {
    ssize_t k = ::write(fd_, p + written, n - written);
    if (k < 0) {
      if (errno == EINTR) continue;
      // A full disk ends the write with Ok and a short count, so callers of this form must compare
      // written with n. The form below turns it into a disk write error.
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)
        return dosError::kOk;  // short count
      return dosErrorFromErrno(errno, IoOp::Write);
    }
    if (k == 0) return dosError::kOk;
    written += static_cast<std::size_t>(k);
  }
  return dosError::kOk;
}

int File::write(const void* buffer, std::size_t n) {
  std::size_t written = 0;
  if (int r = write(buffer, n, written)) return r;
  return written == n ? dosError::kOk : dosError::kDiskWrite;
}

int File::seek(std::int64_t position) {
  if (fd_ < 0) return dosError::kFileNotOpen;
  if (position < 0) return dosError::kAccessDenied;
  // A position past the end is accepted; the file grows only when something is written there.
  if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) == static_cast<off_t>(-1))
    return dosErrorFromErrno(errno, IoOp::Seek);
  return dosError::kOk;
}

int File::position(std::int64_t& out) const {
  out = 0;
  if (fd_ < 0) return dosError::kFileNotOpen;
  off_t p = ::lseek(fd_, 0, SEEK_CUR);
  if (p == static_cast<off_t>(-1)) return dosErrorFromErrno(errno, IoOp::Seek);
  out = p;
  return dosError::kOk;
}

int File::size(std::int64_t& out) const {
  out = 0;
  if (fd_ < 0) return dosError::kFileNotOpen;
  struct stat st {};
  if (::fstat(fd_, &st) == -1) return dosErrorFromErrno(errno, IoOp::Other);
  // Devices and pipes count as empty.
  out = S_ISREG(st.st_mode) ? st.st_size : 0;
  return dosError::kOk;
}

int File::truncate(std::int64_t length) {
  if (fd_ < 0) return dosError::kFileNotOpen;
  if (!accessWrites(mode_.access)) return dosError::kAccessDenied;
  if (length < 0) return dosError::kAccessDenied;
  // The file position does not move, so after a cut the caller must seek before writing.
  if (::ftruncate(fd_, static_cast<off_t>(length)) == -1)
    return dosErrorFromErrno(errno, IoOp::Write);
  return dosError::kOk;
}

bool File::isSameFile(std::string_view dosPath) const {
  if (fd_ < 0) return false;
  try {
    std::string host;
    if (resolveDosPath(dosPath, host) != 0) return false;
    struct stat a {
    }, b{};
    // Compares device and inode, not names, so another spelling or a link to the open file counts
    // as the same.
    if (::fstat(fd_, &a) == -1 || ::stat(host.c_str(), &b) == -1) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// ---------------------------------------------------------------------------
// TextFile

namespace {
// fill() reads this much at a time, and write() flushes once this much has gathered.
constexpr std::size_t kTextBuffer = 4096;
constexpr std::uint8_t kEndOfText = 26;
}  // namespace

TextFile::~TextFile() {
  // Text still buffered is written, but an error is lost here; a caller that needs to know calls
  // close() itself.
  if (isOpen()) close();
}

TextFile& TextFile::operator=(TextFile&& other) noexcept {
  if (this != &other) {
    // Text buffered for the old file is written before the new one takes its place.
    if (isOpen()) close();
    file_ = std::move(other.file_);
    writing_ = other.writing_;
    buffer_ = std::move(other.buffer_);
    bufferPos_ = other.bufferPos_;
    atEof_ = other.atEof_;
    pendingError_ = other.pendingError_;
    other.reset();
  }
  return *this;
}

void TextFile::reset() {
  writing_ = false;
  buffer_.clear();
  bufferPos_ = 0;
  atEof_ = false;
  pendingError_ = 0;
}

int TextFile::openRead(std::string_view dosPath, Share share) {
  if (isOpen()) close();
  reset();
  return file_.open(dosPath, Access::Read, share);
}

int TextFile::create(std::string_view dosPath, Share share) {
  if (isOpen()) close();
  reset();
  int r = file_.create(dosPath, Access::Write, share);
  if (r == 0) writing_ = true;
  return r;
}

int TextFile::append(std::string_view dosPath, Share share) {
  if (isOpen()) close();
  reset();
  // ReadWrite, because the end of the file is read back before anything is added.
  if (int r = file_.open(dosPath, Access::ReadWrite, share)) return r;
  return prepareAppend();
}

int TextFile::appendOrCreate(std::string_view dosPath, Share share) {
  if (isOpen()) close();
  reset();
  if (int r = file_.openOrCreate(dosPath, Access::ReadWrite, share)) return r;
  return prepareAppend();
}

// The append rule: cut at the first byte 26 among the last 128 bytes, then
// end an unfinished last line, so the new text starts a line of its own.
int TextFile::prepareAppend() {
  return guarded([&]() -> int {
    std::int64_t size = 0;
    int r = file_.size(size);
    std::uint8_t tail[128];
    // A shorter file is read whole. With 300 bytes the tail starts at 172; a mark at index 118 of
    // it cuts the file to 172 + 118 = 290.
    std::int64_t tailStart = size > 128 ? size - 128 : 0;
    std::size_t tailLength = static_cast<std::size_t>(size - tailStart);
    if (r == 0) r = file_.seek(tailStart);
    if (r == 0) r = file_.read(tail, tailLength);
    if (r == 0) {
      std::uint8_t* mark = std::find(tail, tail + tailLength, kEndOfText);
      if (mark != tail + tailLength) {
        tailLength = static_cast<std::size_t>(mark - tail);
        size = tailStart + static_cast<std::int64_t>(tailLength);
        r = file_.truncate(size);
      }
    }
    if (r == 0) r = file_.seek(size);
    if (r == 0) {
      // Must be set before the line end is written below, as write() refuses otherwise.
      writing_ = true;
      std::uint8_t last = 0;
      if (tailLength > 0) {
        last = tail[tailLength - 1];
      } else if (size > 0) {  // the cut left the tail empty: look one byte further back
        r = file_.seek(size - 1);
        if (r == 0) r = file_.read(&last, 1);
        if (r == 0) r = file_.seek(size);
      }
      // An empty file gets no line end, and a lone CR counts as one.
      if (r == 0 && size > 0 && last != '\n' && last != '\r') r = write("\r\n");
    }
    if (r != 0) {
      // Closes the file directly, so a line end left in the buffer is not written after a failure.
      file_.close();
      reset();
    }
    return r;
  });
}

int TextFile::close() {
  if (!isOpen()) return dosError::kFileNotOpen;
  // The file is closed even when the flush fails, and the flush's error is the one returned.
  int r = writing_ ? flush() : 0;
  int c = file_.close();
  reset();
  return r != 0 ? r : c;
}

int TextFile::fill() {
  // Reads only once the buffer is used up. The end is remembered, so the file is not asked again
  // after it.
  if (bufferPos_ < buffer_.size() || atEof_) return 0;
  return guarded([&]() -> int {
    buffer_.resize(kTextBuffer);
    bufferPos_ = 0;
    std::size_t got = 0;
    int r = file_.read(buffer_.data(), kTextBuffer, got);
    // An error leaves an empty buffer, so no stale bytes are taken for text.
    buffer_.resize(r == 0 ? got : 0);
    if (r == 0 && got == 0) atEof_ = true;
    return r;
  });
}

// The next byte without taking it; -1 at the end of the text.
int TextFile::peek(int& byte) {
  byte = -1;
  if (int r = fill()) return r;
  if (bufferPos_ >= buffer_.size()) return 0;
  std::uint8_t b = buffer_[bufferPos_];
  // Byte 26 ends the text and is not taken, so each later call stops at it again and what follows
  // it is never read.
  byte = b == kEndOfText ? -1 : b;
  return 0;
}

bool TextFile::eof() {
  if (!isOpen() || writing_) return true;
  if (pendingError_ != 0) return true;
  int b = -1;
  if (int r = peek(b)) {
    // Kept for the next readLine or readChar, since a bool cannot carry it. Answering true lets a
    // loop on eof() stop.
    pendingError_ = r;
    return true;
  }
  return b < 0;
}

int TextFile::readLine(PString& line, LongLine longLine) {
  line.clear();
  if (!isOpen()) return dosError::kFileNotOpen;
  if (writing_) return dosError::kNotOpenForInput;
  // The error found by eof() is handed out once and cleared.
  if (pendingError_ != 0) return std::exchange(pendingError_, 0);
  char text[PString::kMaxLength];
  std::size_t length = 0;
  bool skipping = false;
  for (;;) {
    int b = -1;
    if (int r = peek(b)) {
      // The part read before the error is passed on along with the code.
      line = PString(std::string_view(text, length));
      return r;
    }
    if (b < 0) break;
    if (b == '\n' || b == '\r') {
      ++bufferPos_;
      if (b == '\r') {
        // The LF of a CR LF pair may lie in the next buffer, so peek may have to read. An error
        // there waits for the next call, because this line is complete.
        int next = -1;
        if (int r = peek(next)) {
          pendingError_ = r;
        } else if (next == '\n') {
          ++bufferPos_;
        }
      }
      break;
    }
    // The line end was tested before, so a line of exactly kMaxLength characters ends normally.
    // Beyond that, Split leaves this byte to begin the next line; otherwise the rest is read and
    // dropped.
    if (length == PString::kMaxLength && !skipping) {
      if (longLine == LongLine::Split) break;
      skipping = true;
    }
    ++bufferPos_;
    if (!skipping) text[length++] = static_cast<char>(b);
  }
  line = PString(std::string_view(text, length));
  return dosError::kOk;
}

int TextFile::readChar(std::uint8_t& byte) {
  byte = kEndOfText;
  if (!isOpen()) return dosError::kFileNotOpen;
  if (writing_) return dosError::kNotOpenForInput;
  if (pendingError_ != 0) return std::exchange(pendingError_, 0);
  int b = -1;
  if (int r = peek(b)) return r;
  // At the end of the text the caller gets byte 26 with Ok, on every call.
  if (b < 0) return dosError::kOk;
  ++bufferPos_;
  byte = static_cast<std::uint8_t>(b);
  return dosError::kOk;
}

int TextFile::write(std::string_view text) {
  if (!isOpen()) return dosError::kFileNotOpen;
  if (!writing_) return dosError::kNotOpenForOutput;
  return guarded([&]() -> int {
    // Text only gathers here, so a full disk may show at a later write, flush or close. Text
    // longer than the buffer size is taken whole.
    buffer_.insert(buffer_.end(), text.begin(), text.end());
    return buffer_.size() >= kTextBuffer ? flush() : 0;
  });
}

int TextFile::writeLine(std::string_view text) {
  if (int r = write(text)) return r;
  return write("\r\n");
}

int TextFile::flush() {
  if (!isOpen()) return dosError::kFileNotOpen;
  if (!writing_) return dosError::kNotOpenForOutput;
  if (buffer_.empty()) return 0;
  int r = file_.write(buffer_.data(), buffer_.size());
  // Emptied even after a failed write, so close() does not try the same text again.
  buffer_.clear();
  return r;
}

// ---------------------------------------------------------------------------
// Directory helpers

namespace {

void fillEntry(const struct stat& st, DirEntry& out) {
  out.isDirectory = S_ISDIR(st.st_mode);
  out.size = S_ISREG(st.st_mode) ? st.st_size : 0;
  out.modified = st.st_mtime;
}

bool globNoCase(std::string_view p, std::string_view n) {
  // Only the last '*' is remembered. On a mismatch it takes one more character and matching
  // resumes behind it: "*.TXT" on "a.b.txt" first stops at 'b', then finds the second dot. This
  // needs no recursion.
  std::size_t pi = 0, ni = 0, starP = std::string_view::npos, starN = 0;
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == '*') {
      starP = pi++;
      starN = ni;
    } else if (pi < p.size() && (p[pi] == '?' || asciiUpper(p[pi]) == asciiUpper(n[ni]))) {
      ++pi;
      ++ni;
    } else if (starP != std::string_view::npos) {
      pi = starP + 1;
      ni = ++starN;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

bool wildcardMatch(std::string_view pattern, std::string_view name) {
  // "*.*" does not match README in the plain test, as there is no dot; the rule after it cuts the
  // pattern to "*", which does.
  if (pattern.empty()) return true;
  if (globNoCase(pattern, name)) return true;
  // DOS: "NAME.*" also matches NAME without an extension.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos)
    return globNoCase(pattern.substr(0, pattern.size() - 2), name);
  return false;
}

int fileInfo(std::string_view dosPath, DirEntry& out) {
  return guarded([&]() -> int {
    out = DirEntry{};
    if (dosPath.empty()) return dosError::kFileNotFound;
    std::string host;
    if (int r = resolveDosPath(dosPath, host)) return r;
    struct stat st {};
    if (::stat(host.c_str(), &st) == -1) return errorFor(errno, IoOp::Other, host);
    std::size_t slash = host.find_last_of('/');
    // The name as the host spells it, which may differ in case from the one asked for.
    out.name = slash == std::string::npos ? host : host.substr(slash + 1);
    fillEntry(st, out);
    return dosError::kOk;
  });
}

bool fileExists(std::string_view dosPath) {
  // Devices and pipes count as files; any error, even a refused permission, gives false.
  DirEntry e;
  return fileInfo(dosPath, e) == 0 && !e.isDirectory;
}

bool directoryExists(std::string_view dosPath) {
  DirEntry e;
  return fileInfo(dosPath, e) == 0 && e.isDirectory;
}

int listDirectory(std::string_view dosDirectory, std::string_view pattern,
                  std::vector<DirEntry>& out) {
  return guarded([&]() -> int {
    out.clear();
    std::string host;
    if (int r = resolveDosPath(dosDirectory.empty() ? std::string_view(".") : dosDirectory, host))
      return r;
    DIR* d = ::opendir(host.c_str());
    if (d == nullptr) {
      int err = errno;
      // What is missing is the directory itself, hence path not found.
      return err == ENOENT ? dosError::kPathNotFound : dosErrorFromErrno(err, IoOp::Other);
    }
    int dfd = ::dirfd(d);
    // The handle must be closed when an allocation fails inside the loop; the exception then goes
    // on to guarded, which makes error 8 of it.
    try {
      while (dirent* e = ::readdir(d)) {
        std::string_view name(e->d_name);
        if (name == "." || name == ".." || !wildcardMatch(pattern, name)) continue;
        DirEntry entry;
        entry.name = std::string(name);
        struct stat st {};
        // An entry that cannot be examined, such as a link without a target, is still listed, with
        // the default fields.
        if (::fstatat(dfd, e->d_name, &st, 0) == 0) fillEntry(st, entry);
        out.push_back(std::move(entry));
      }
    } catch (...) {
      ::closedir(d);
      throw;
    }
    ::closedir(d);
    // readdir's order is not fixed; by byte value "B" comes before "a".
    std::sort(out.begin(), out.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return dosError::kOk;
  });
}

int removeFile(std::string_view dosPath) {
  return guarded([&]() -> int {
    if (dosPath.empty()) return dosError::kFileNotFound;
    std::string host;
    if (int r = resolveDosPath(dosPath, host)) return r;
    // Removes a link itself, not its target. A directory is refused with access denied.
    if (::unlink(host.c_str()) == -1) return errorFor(errno, IoOp::Other, host);
    return dosError::kOk;
  });
}

int renameFile(std::string_view fromDosPath, std::string_view toDosPath) {
  return guarded([&]() -> int {
    if (fromDosPath.empty() || toDosPath.empty()) return dosError::kFileNotFound;
    std::string from, to;
    if (int r = resolveDosPath(fromDosPath, from)) return r;
    if (int r = resolveDosPath(toDosPath, to)) return r;
    // An existing target file is replaced in one step, without an error.
    if (::rename(from.c_str(), to.c_str()) == -1) {
      int err = errno;
      // ENOENT does not say which name failed. If the source is there, the target's directory must
      // be missing.
      if (err == ENOENT) return existsExact(from) ? dosError::kPathNotFound : missingError(from);
      return dosErrorFromErrno(err, IoOp::Other);
    }
    return dosError::kOk;
  });
}

int makeDirectory(std::string_view dosPath) {
  return guarded([&]() -> int {
    if (dosPath.empty()) return dosError::kPathNotFound;
    std::string host;
    if (int r = resolveDosPath(dosPath, host)) return r;
    // Creates the last level only: a missing parent gives path not found, an existing name access
    // denied.
    if (::mkdir(host.c_str(), 0777) == -1) {
      int err = errno;
      return err == ENOENT ? dosError::kPathNotFound : dosErrorFromErrno(err, IoOp::Other);
    }
    return dosError::kOk;
  });
}

}  // namespace kivo
