// kivo-dropfile: plays the BBS's part for a BBS that writes DOOR32.SYS,
// DOOR.SYS or a DORINFOn.DEF alone instead of RemoteAccess's EXITINFO.BBS.
//
//   kivo-dropfile [--line LINE] DROPFILE TREE [kivo options]
//
// TREE is a tree written by kivo-mkbbs. From the drop file, the caller's
// record kept in RA/KIVODROP.DAT (dropfile/caller_store.h) or else the
// tree's template (RA/TEMPLATE/EXITINFO.BBS and DORINFO1.DEF) it writes the
// node's EXITINFO.BBS and DORINFO1.DEF in TREE/RA/NODEn, puts the caller's
// name on the node's line of RA/USERON.BBS (and off every other line), sets
// the drive mapping, RA, COMSPEC and the line, and runs the door (kivo
// beside this program) in the node directory as its child. Everything is
// checked before anything is written: a drop file with a missing or
// malformed line writes nothing.
//
// When the door has ended: a terminal line's modes back as they were found
// (the door restores them itself; this covers a door that was killed),
// EXITINFO.BBS read back into the kept record (under the file's lock, see
// caller_store.h), the caller's USERON.BBS line cleared, and the end of the
// call told by the exit status (kUsage lists the codes). SIGTERM, SIGHUP and
// SIGINT sent to this program are passed on to the door, which ends the
// call with its bookkeeping done.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "dropfile/caller_store.h"
#include "dropfile/drop_files.h"
#include "platform/ascii.h"
#include "platform/environment.h"
#include "platform/line_backends.h"
#include "platform/outside_text.h"
#include "platform/signals.h"
#include "platform/version.h"

namespace fs = std::filesystem;

namespace {

using namespace kivo;

constexpr const char* kUsage =
    "Usage: kivo-dropfile [--line LINE] DROPFILE TREE [kivo options]\n"
    "Runs the KIVO door for the caller of a DOOR32.SYS, a DOOR.SYS or a\n"
    "DORINFOn.DEF in TREE, a tree written by kivo-mkbbs, as the BBS's half: writes\n"
    "the node's EXITINFO.BBS and DORINFO1.DEF from the caller's kept record (or\n"
    "the tree's template), runs kivo in the node directory with the kivo options,\n"
    "and keeps the caller's record for his next entry (RA/KIVODROP.DAT).\n"
    "\n"
    "A drop file is read by what it holds, not by its name; a DORINFOn.DEF takes\n"
    "its node from its name (DORINFO1.DEF node 1, ... DORINFOZ.DEF node 35).\n"
    "\n"
    "  --line LINE  the caller's line, whatever the drop file's comm type says:\n"
    "               stdio, telnet-fd or raw-fd (on the drop file's handle), serial\n"
    "               (the tty behind the handle), or a whole KIVO_COM1 setting\n"
    "               (telnet-fd:5, serial:/dev/ttyS1). A KIVO_COMn the sysop has\n"
    "               set wins over both.\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 the caller goes back to the BBS; 3 the door hung up (the\n"
    "sysop's Alt-H, time up, inactivity, the logoff count-down); 4 the caller was\n"
    "locked out; 5 the carrier was lost (the caller or the line went, or a signal\n"
    "ended the call); 6 the door ended with an error; 1 the drop file or the tree\n"
    "cannot be used (nothing written); 2 a wrong command line; 127 kivo cannot be\n"
    "started.\n";

constexpr int kExitHangUp = 3;
constexpr int kExitLockOut = 4;
constexpr int kExitCarrier = 5;
constexpr int kExitDoorError = 6;

int fail(const std::string& message) {
  std::cerr << "kivo-dropfile: " << message << "\n";
  return 1;
}

std::optional<std::string> readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

// Writes through a temporary file and a rename, so the door never finds a
// half-written record.
bool writeReplacing(const fs::path& path, const std::string& bytes) {
  fs::path temp = path.parent_path() / (".kivo-dropfile." + std::to_string(::getpid()));
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::error_code ec;
      fs::remove(temp, ec);
      return false;
    }
  }
  return ::rename(temp.c_str(), path.c_str()) == 0;
}

bool writeAt(int fd, const std::uint8_t* data, std::size_t n, off_t at) {
  return ::pwrite(fd, data, n, at) == static_cast<ssize_t>(n);
}

// USERON.BBS: the caller's name on the node's line, and off every other
// line that names him (a DOOR32.SYS BBS clears none, and the door takes the
// last line that names the caller as its node). With `onNode` false the
// node's line is cleared too, when it still names him.
bool writeUserOn(const fs::path& path, int node, const std::string& name, bool onNode) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  const auto count = static_cast<int>(size / static_cast<off_t>(UserOnRecord::kSize));
  const UserOnRecord cleared;
  for (int i = 0; i < count && i < kMaxNodes; ++i) {
    UserOnRecord r;
    const off_t at = static_cast<off_t>(i) * static_cast<off_t>(UserOnRecord::kSize);
    if (::pread(fd, r.bytes.data(), r.bytes.size(), at) != static_cast<ssize_t>(r.bytes.size()))
      break;
    if (i == node - 1 && onNode) continue;
    if (equalNoCase(r.name().view(), name))
      ok = writeAt(fd, cleared.bytes.data(), cleared.bytes.size(), at) && ok;
  }
  if (onNode) {
    UserOnRecord r;
    r.setName(name);
    ok = writeAt(fd, r.bytes.data(), r.bytes.size(),
                 static_cast<off_t>(node - 1) * static_cast<off_t>(UserOnRecord::kSize)) &&
         ok;
  }
  return ::close(fd) == 0 && ok;
}

CallMoment callMoment() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&t, &local);
  char date[16], time[8];
  std::strftime(date, sizeof date, "%m-%d-%y", &local);
  std::strftime(time, sizeof time, "%H:%M", &local);
  return {date, time};
}

std::string today() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&t, &local);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &local);
  return day;
}

long rateOf(speed_t s) {
  struct Rate {
    speed_t code;
    long bps;
  };
  static const Rate kRates[] = {
      {B300, 300},       {B1200, 1200},     {B2400, 2400},     {B4800, 4800},
      {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},
      {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
  };
  for (const Rate& r : kRates) {
    if (r.code == s) return r.bps;
  }
  return 0;
}

bool isSocket(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

// The line setting for the door, or an error text.
struct LineChoice {
  std::optional<std::string> setting;  // nullopt: none (a local call, or the sysop's)
  std::string error;
};

LineChoice chooseLine(const DropCaller& caller, const std::string& given, const fs::path& drop) {
  LineChoice c;
  const std::string variable = "KIVO_COM" + std::to_string(caller.port);
  if (caller.comm == CommType::Local) return c;
  if (const char* v = std::getenv(variable.c_str()); v != nullptr && *v != '\0') return c;
  const std::string where = drop.string() + ": ";
  auto handleLine = [&](const char* kind) -> std::optional<std::string> {
    if (caller.comm != CommType::Telnet && caller.comm != CommType::Serial) {
      c.error = "--line " + given + " needs the drop file's comm handle, and it gives none";
      return std::nullopt;
    }
    return std::string(kind) + ":" + std::to_string(caller.handle);
  };
  std::string setting;
  if (given == "stdio") {
    setting = "stdio";
  } else if (given == "telnet-fd" || given == "raw-fd") {
    std::optional<std::string> s = handleLine(given.c_str());
    if (!s) return c;
    setting = *s;
  } else if (given == "serial" || (given.empty() && caller.comm == CommType::Serial)) {
    if (caller.comm == CommType::Serial && caller.handle < 0) return c;  // DORINFO: the sysop's
    const char* device = ::isatty(caller.handle) ? ::ttyname(caller.handle) : nullptr;
    if (device == nullptr) {
      c.error = where + "line 2 (comm handle): descriptor " + std::to_string(caller.handle) +
                " is not an open terminal";
      return c;
    }
    struct termios t {};
    long rate = ::tcgetattr(caller.handle, &t) == 0 ? rateOf(cfgetospeed(&t)) : 0;
    DropCaller serial = caller;
    serial.comm = CommType::Serial;
    setting = lineSettingFor(serial, device, rate);
  } else if (given.empty() && caller.comm == CommType::Telnet) {
    setting = lineSettingFor(caller, "", 0);
  } else if (given.empty()) {
    // DOOR.SYS names no descriptor: the caller is on standard input and
    // output when they are a connection or a terminal.
    if (!isSocket(0) && !::isatty(0)) {
      c.error = where + "the drop file names no line and standard input is neither a socket " +
                "nor a terminal; give --line";
      return c;
    }
    setting = "stdio";
  } else if (parseLineSetting(given)) {
    setting = given;
  } else {
    c.error = "--line " + quoteOutsideText(given, 60) + " is not a kind of line";
    return c;
  }

  std::optional<LineSetting> s = parseLineSetting(setting);
  if (s && (s->kind == LineKind::TelnetFd || s->kind == LineKind::RawFd)) {
    if (!isOpen(s->fd) || (s->kind == LineKind::TelnetFd && !isSocket(s->fd))) {
      const bool fromDropFile = s->fd == caller.handle && caller.comm != CommType::Unnamed;
      c.error = where + (fromDropFile ? "line 2 (comm handle): " : "") + "descriptor " +
                std::to_string(s->fd) + " is not an open " +
                (s->kind == LineKind::TelnetFd ? "socket" : "descriptor");
      return c;
    }
  }
  if (s && s->kind == LineKind::Stdio && (!isOpen(0) || !isOpen(1))) {
    c.error = "standard input or output is not open";
    return c;
  }
  c.setting = setting;
  return c;
}

// A terminal line's modes as found, put back after the door whatever its
// end (a SIGKILL leaves the door no chance to do it).
struct SavedModes {
  int fd = -1;
  termios modes{};
};

std::vector<SavedModes> saveTerminalModes(const std::optional<std::string>& setting) {
  std::vector<SavedModes> saved;
  std::optional<LineSetting> s = setting ? parseLineSetting(*setting) : std::nullopt;
  if (!s) return saved;
  std::vector<int> fds;
  if (s->kind == LineKind::Stdio) fds = {0, 1};
  if (s->kind == LineKind::RawFd) fds = {s->fd};
  for (int fd : fds) {
    SavedModes m;
    m.fd = fd;
    if (::isatty(fd) && ::tcgetattr(fd, &m.modes) == 0) saved.push_back(m);
  }
  return saved;
}

// The kept records: the whole file read under its lock.
class CallerStore {
 public:
  explicit CallerStore(const fs::path& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  }
  ~CallerStore() {
    if (fd_ >= 0) ::close(fd_);
  }
  CallerStore(const CallerStore&) = delete;
  CallerStore& operator=(const CallerStore&) = delete;
  bool open() const { return fd_ >= 0; }
  // flock: held until unlock() (or the end of the program).
  bool lock() {
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }
  void unlock() { ::flock(fd_, LOCK_UN); }
  // The caller's record and its index; index == count when there is none.
  std::optional<KeptCaller> find(std::uint32_t record, std::string_view name, off_t& index) {
    KeptCaller k;
    for (index = 0;; ++index) {
      ssize_t n = ::pread(fd_, k.bytes.data(), k.bytes.size(), index * kSize);
      if (n != static_cast<ssize_t>(k.bytes.size())) return std::nullopt;
      if (k.isCaller(record, name)) return k;
    }
  }
  bool write(const KeptCaller& k, off_t index) {
    return writeAt(fd_, k.bytes.data(), k.bytes.size(), index * kSize) && ::fsync(fd_) == 0;
  }

 private:
  static constexpr off_t kSize = static_cast<off_t>(KeptCaller::kSize);
  int fd_ = -1;
};

// Runs the door and waits for it: its wait status, or -1 when it could
// not be started (errno says why).
int runDoor(const std::string& door, const std::vector<std::string>& doorArgs,
            const fs::path& nodeDir) {
  std::vector<char*> args;
  args.push_back(const_cast<char*>(door.c_str()));
  for (const std::string& a : doorArgs) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    resetSignalsForExec();
    if (::chdir(nodeDir.c_str()) == 0) ::execv(door.c_str(), args.data());
    int e = errno;
    (void)!::write(ready[1], &e, sizeof e);
    _exit(127);
  }
  ::close(ready[1]);
  // A signal sent to this program goes on to the door. One the terminal
  // raised (Ctrl-C, a hang-up) has reached the whole foreground group, the
  // door too: passing it on would be the door's second, which ends it at
  // once (signals.h).
  passSignalsTo(child);
  int e = 0;
  ssize_t got;
  while ((got = ::read(ready[0], &e, sizeof e)) < 0 && errno == EINTR) {
  }
  ::close(ready[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  passSignalsTo(-1);
  if (got == static_cast<ssize_t>(sizeof e)) {
    errno = e;
    return -1;
  }
  return status;
}

int exitStatusOf(int status, const std::string& word) {
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return kExitDoorError;
  if (word == "return") return 0;
  if (word == "hangup") return kExitHangUp;
  if (word == "lockout") return kExitLockOut;
  if (word == "carrier") return kExitCarrier;
  return kExitDoorError;
}

}  // namespace

int main(int argc, char** argv) {
  kivo::setUpSignals({.passedOn = {SIGTERM, SIGHUP, SIGINT}});
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (!args.empty() && args[0] == "--version") {
    std::cout << "kivo-dropfile " << kVersion << "\n";
    return 0;
  }
  std::string lineGiven;
  if (!args.empty() && args[0] == "--line") {
    if (args.size() < 2) {
      std::cerr << "kivo-dropfile: --line needs a line\n" << kUsage;
      return 2;
    }
    lineGiven = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() < 2) {
    std::cerr << "kivo-dropfile: a drop file and a tree, please\n" << kUsage;
    return 2;
  }
  const fs::path dropPath = args[0];
  const std::vector<std::string> doorArgs(args.begin() + 2, args.end());

  std::optional<std::string> dropText = readWhole(dropPath);
  if (!dropText) return fail("cannot read " + dropPath.string() + ": " + std::strerror(errno));
  DropParse parsed = parseDropFile(*dropText, dropPath.filename().string());
  if (const DropFileError* e = std::get_if<DropFileError>(&parsed)) {
    return fail(dropPath.string() + ": " + e->message + "; nothing written");
  }
  const DropCaller caller = std::get<DropCaller>(parsed);

  std::error_code ec;
  const fs::path tree = fs::canonical(args[1], ec);
  if (ec) return fail("no tree at " + args[1] + ": " + ec.message());
  const fs::path nodeDir = tree / "RA" / ("NODE" + std::to_string(caller.node));
  if (!fs::is_directory(nodeDir, ec)) {
    return fail(dropPath.string() + ": node " + std::to_string(caller.node) + " has no directory " +
                nodeDir.string() + "; nothing written");
  }
  const fs::path templateDir = tree / "RA" / "TEMPLATE";
  std::optional<std::string> templateExit = readWhole(templateDir / "EXITINFO.BBS");
  std::optional<std::string> templateDor = readWhole(templateDir / "DORINFO1.DEF");
  if (!templateExit || templateExit->size() < ExitInfo::kSize || !templateDor) {
    return fail("the tree's template " + templateDir.string() +
                "/EXITINFO.BBS and DORINFO1.DEF cannot be read (write the tree with "
                "kivo-mkbbs); nothing written");
  }
  const ExitInfo templateRecord = *recordFromBytes<ExitInfo>(
      std::span(reinterpret_cast<const std::uint8_t*>(templateExit->data()), templateExit->size()));

  // The line, checked before anything is written.
  LineChoice line = chooseLine(caller, lineGiven, dropPath);
  if (!line.error.empty()) return fail(line.error + "; nothing written");

  // The caller's kept record, read under the lock.
  CallerStore store(tree / "RA" / "KIVODROP.DAT");
  if (!store.open() || !store.lock()) {
    return fail("cannot use " + (tree / "RA" / "KIVODROP.DAT").string() + ": " +
                std::strerror(errno) + "; nothing written");
  }
  off_t index = 0;
  std::optional<KeptCaller> kept = store.find(caller.userRecord, caller.realName, index);
  store.unlock();
  const std::string day = today();
  const ExitInfo before =
      callerExitInfo(entryStart(kept, templateRecord, day), caller, callMoment());

  if (!writeReplacing(nodeDir / "EXITINFO.BBS",
                      std::string(before.bytes.begin(), before.bytes.end())) ||
      !writeReplacing(nodeDir / "DORINFO1.DEF", callerDorInfo(*templateDor, caller))) {
    return fail("cannot write the drop files in " + nodeDir.string() + ": " + std::strerror(errno));
  }
  const fs::path userOn = tree / "RA" / "USERON.BBS";
  const bool haveUserOn = fs::exists(userOn, ec);
  if (haveUserOn && !writeUserOn(userOn, caller.node, caller.realName, true)) {
    return fail("cannot write " + userOn.string() + ": " + std::strerror(errno));
  }

  const std::string self = executableDirectory();
  ::setenv("KIVO_DRIVE_C", tree.c_str(), 1);
  ::setenv("KIVO_DRIVE", "C", 1);
  ::setenv("RA", "C:\\RA", 1);
  if (std::getenv("COMSPEC") == nullptr) ::setenv("COMSPEC", (self + "kivo-comspec").c_str(), 1);
  if (line.setting)
    ::setenv(("KIVO_COM" + std::to_string(caller.port)).c_str(), line.setting->c_str(), 1);
  const fs::path endFile = nodeDir / "kivo-call.end";
  fs::remove(endFile, ec);
  ::setenv("KIVO_CALL_END", endFile.c_str(), 1);

  std::optional<std::string> effective = line.setting;
  if (!effective && caller.comm != CommType::Local) {
    if (const char* v = std::getenv(("KIVO_COM" + std::to_string(caller.port)).c_str())) {
      effective = v;
    }
  }
  const std::vector<SavedModes> modes = saveTerminalModes(effective);
  const std::string door = self + "kivo";
  const int status = runDoor(door, doorArgs, nodeDir);
  if (status < 0) {
    std::cerr << "kivo-dropfile: cannot start " << door << ": " << std::strerror(errno) << "\n";
    if (haveUserOn) writeUserOn(userOn, caller.node, caller.realName, false);
    return 127;
  }
  for (const SavedModes& m : modes) ::tcsetattr(m.fd, TCSANOW, &m.modes);

  // The caller's record back, merged into the kept one.
  std::optional<std::string> afterBytes = readWhole(nodeDir / "EXITINFO.BBS");
  int code = 0;
  if (afterBytes && afterBytes->size() >= ExitInfo::kSize) {
    const ExitInfo after = *recordFromBytes<ExitInfo>(
        std::span(reinterpret_cast<const std::uint8_t*>(afterBytes->data()), afterBytes->size()));
    if (store.lock()) {
      std::optional<KeptCaller> now = store.find(caller.userRecord, caller.realName, index);
      KeptCaller merged =
          mergeEntry(now, templateRecord, before, after, caller.userRecord, today());
      if (!store.write(merged, index)) {
        std::cerr << "kivo-dropfile: cannot keep the caller's record: " << std::strerror(errno)
                  << "\n";
        code = kExitDoorError;
      }
      store.unlock();
    }
  }
  if (haveUserOn) writeUserOn(userOn, caller.node, caller.realName, false);

  std::string word;
  if (std::optional<std::string> end = readWhole(endFile)) {
    word = end->substr(0, end->find('\n'));
    fs::remove(endFile, ec);
  }
  const int doorCode = exitStatusOf(status, word);
  return doorCode != 0 ? doorCode : code;
}
