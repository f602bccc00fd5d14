// kivo-dropfile: runs the door for a BBS that writes DOOR32.SYS (or only
// DORINFO1.DEF) instead of RemoteAccess's EXITINFO.BBS.
//
//   kivo-dropfile DROPFILE TREE [kivo options]
//
// TREE is a tree written by kivo-mkbbs. From the drop file and the tree's
// template (RA/TEMPLATE/EXITINFO.BBS and DORINFO1.DEF) it writes the node's
// EXITINFO.BBS and DORINFO1.DEF in TREE/RA/NODEn, puts the caller's name on
// the node's line of RA/USERON.BBS, sets the drive mapping, RA, COMSPEC and
// the line (KIVO_COM1: telnet-fd:N for a telnet handle, the tty behind a
// serial handle, nothing for a local call) and replaces itself with the
// door (kivo beside this program) in the node directory. Everything is
// checked before anything is written: a drop file with a missing or
// malformed line writes nothing.
//
// Exit status: the door's own; 1 when the drop file or the tree cannot be
// used, 2 for a wrong command line, 127 when the door cannot be started.
#include <fcntl.h>
#include <sys/stat.h>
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

#include "dropfile/drop_files.h"
#include "platform/environment.h"

namespace fs = std::filesystem;

namespace {

using namespace kivo;

constexpr const char* kUsage =
    "Usage: kivo-dropfile DROPFILE TREE [kivo options]\n"
    "Runs the KIVO door for the caller of a DOOR32.SYS (or of a DORINFO1.DEF\n"
    "alone) in TREE, a tree written by kivo-mkbbs: writes the node's\n"
    "EXITINFO.BBS and DORINFO1.DEF from the tree's template, sets the line\n"
    "(telnet handle: telnet-fd:N; serial handle: its tty; local: a local call)\n"
    "and starts kivo in the node directory with the kivo options.\n"
    "\n"
    "A file whose name starts with DORINFO is read as a DORINFO1.DEF (the node\n"
    "from its name: DORINFO1.DEF node 1, DORINFO2.DEF node 2, ...); any other\n"
    "as a DOOR32.SYS.\n"
    "\n"
    "Exit status: the door's; 1 when the drop file or the tree cannot be used;\n"
    "2 for a wrong command line; 127 when kivo cannot be started.\n";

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

// The caller's name on the node's line of USERON.BBS, so the door finds its
// node number there. The other lines are left alone.
bool writeUserOn(const fs::path& path, int node, const std::string& name) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  UserOnRecord r;
  r.setName(name);
  off_t at = static_cast<off_t>(node - 1) * static_cast<off_t>(UserOnRecord::kSize);
  ssize_t n = ::pwrite(fd, r.bytes.data(), r.bytes.size(), at);
  bool ok = n == static_cast<ssize_t>(r.bytes.size());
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

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (argc < 3) {
    std::cerr << "kivo-dropfile: a drop file and a tree, please\n" << kUsage;
    return 2;
  }
  const fs::path dropPath = argv[1];
  std::vector<std::string> doorArgs(argv + 3, argv + argc);

  std::optional<std::string> dropText = readWhole(dropPath);
  if (!dropText) return fail("cannot read " + dropPath.string() + ": " + std::strerror(errno));
  const std::string fileName = dropPath.filename().string();
  std::string upperName = fileName;
  for (char& c : upperName) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const bool dorInfo = upperName.rfind("DORINFO", 0) == 0;
  DropParse parsed = dorInfo ? parseDorInfo(*dropText, dorInfoNode(fileName).value_or(1))
                             : parseDoor32Sys(*dropText);
  if (const DropFileError* e = std::get_if<DropFileError>(&parsed)) {
    return fail(dropPath.string() + ": " + e->message + "; nothing written");
  }
  const DropCaller caller = std::get<DropCaller>(parsed);

  std::error_code ec;
  const fs::path tree = fs::canonical(argv[2], ec);
  if (ec) return fail("no tree at " + std::string(argv[2]) + ": " + ec.message());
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

  // The line, checked before anything is written.
  std::optional<std::string> lineSetting;
  if (caller.comm == CommType::Telnet) {
    struct stat st {};
    if (::fstat(caller.handle, &st) != 0 || !S_ISSOCK(st.st_mode)) {
      return fail(dropPath.string() + ": line 2 (comm handle): descriptor " +
                  std::to_string(caller.handle) + " is not an open socket; nothing written");
    }
    lineSetting = lineSettingFor(caller, "", 0);
  } else if (caller.comm == CommType::Serial && !dorInfo) {
    const char* device = ::isatty(caller.handle) ? ::ttyname(caller.handle) : nullptr;
    if (device == nullptr) {
      return fail(dropPath.string() + ": line 2 (comm handle): descriptor " +
                  std::to_string(caller.handle) + " is not an open terminal; nothing written");
    }
    struct termios t {};
    long rate = ::tcgetattr(caller.handle, &t) == 0 ? rateOf(cfgetospeed(&t)) : 0;
    lineSetting = lineSettingFor(caller, device, rate);
  }

  ExitInfo record = callerExitInfo(
      *recordFromBytes<ExitInfo>(std::span(
          reinterpret_cast<const std::uint8_t*>(templateExit->data()), templateExit->size())),
      caller, callMoment());
  if (!writeReplacing(nodeDir / "EXITINFO.BBS",
                      std::string(record.bytes.begin(), record.bytes.end())) ||
      !writeReplacing(nodeDir / "DORINFO1.DEF", callerDorInfo(*templateDor, caller))) {
    return fail("cannot write the drop files in " + nodeDir.string() + ": " + std::strerror(errno));
  }
  const fs::path userOn = tree / "RA" / "USERON.BBS";
  if (fs::exists(userOn, ec) && !writeUserOn(userOn, caller.node, caller.realName)) {
    return fail("cannot write " + userOn.string() + ": " + std::strerror(errno));
  }

  const std::string self = executableDirectory();
  ::setenv("KIVO_DRIVE_C", tree.c_str(), 1);
  ::setenv("KIVO_DRIVE", "C", 1);
  ::setenv("RA", "C:\\RA", 1);
  if (std::getenv("COMSPEC") == nullptr) ::setenv("COMSPEC", (self + "kivo-comspec").c_str(), 1);
  if (lineSetting)
    ::setenv(("KIVO_COM" + std::to_string(caller.port)).c_str(), lineSetting->c_str(), 1);

  if (::chdir(nodeDir.c_str()) != 0) {
    return fail("cannot enter " + nodeDir.string() + ": " + std::strerror(errno));
  }
  const std::string door = self + "kivo";
  std::vector<char*> args;
  args.push_back(const_cast<char*>(door.c_str()));
  for (std::string& a : doorArgs) args.push_back(a.data());
  args.push_back(nullptr);
  ::execv(door.c_str(), args.data());
  std::cerr << "kivo-dropfile: cannot start " << door << ": " << std::strerror(errno) << "\n";
  return 127;
}
