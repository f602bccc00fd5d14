// kivo-comspec: a tiny command interpreter to name in COMSPEC.
//
//   kivo-comspec /C PROGRAM ARGS...   runs PROGRAM with ARGS
//   kivo-comspec                      starts the sysop's $SHELL (or /bin/sh)
//
// PROGRAM is a DOS path (C:\RA\PROTOCOL\BIMODEM.COM) mapped to a host path
// through the drive settings (KIVO_DRIVE_A ... KIVO_DRIVE_Z, KIVO_DRIVE), or
// a host path starting with "/". A name without a directory that is not in
// the current directory is looked for along PATH. A name without an
// extension that does not exist is tried with .COM, .EXE and .BAT, as DOS
// does. The program replaces this one (exec), with ARGS exactly as given:
// nothing goes through a shell. "/C" may be written in either case and may
// have the program name joined to it ("/CPROGRAM"); words before it are
// switches and ignored.
//
// Exit status: the program's own; 127 when it cannot be found, 126 when it
// cannot be run; 0 for "/C" with nothing after it.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_drives.h"
#include "platform/version.h"

namespace {

constexpr const char* kUsage =
    "Usage: kivo-comspec /C PROGRAM [ARGS...]\n"
    "       kivo-comspec\n"
    "A command interpreter for COMSPEC. With /C it runs PROGRAM (a DOS path such\n"
    "as C:\\RA\\PROTOCOL\\BIMODEM.COM through KIVO_DRIVE_A ... KIVO_DRIVE_Z and\n"
    "KIVO_DRIVE, a host path starting with \"/\", or a name looked for along PATH;\n"
    "without an extension .COM, .EXE and .BAT are tried) with ARGS exactly as\n"
    "given, never through a shell. Without /C it starts $SHELL (or /bin/sh).\n"
    "\n"
    "Exit status: the program's own; 127 when it cannot be found, 126 when it\n"
    "cannot be run; 0 for /C with nothing after it.\n";

bool isSlashC(const std::string& word) {
  return word.size() >= 2 && word[0] == '/' && (word[1] == 'C' || word[1] == 'c');
}

bool hasDirectory(const std::string& name) {
  return name.find_first_of("\\/:") != std::string::npos;
}

bool hasExtension(const std::string& name) {
  std::size_t last = name.find_last_of("\\/:");
  std::size_t start = last == std::string::npos ? 0 : last + 1;
  return name.find('.', start) != std::string::npos;
}

[[noreturn]] void execOrFail(const std::string& path, std::vector<std::string> args, bool search,
                             const std::string& shownName) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (search) {
    execvp(path.c_str(), argv.data());
  } else {
    execv(path.c_str(), argv.data());
  }
  int err = errno;
  if (err == ENOENT || err == ENOTDIR) {
    std::fprintf(stderr, "kivo-comspec: %s: Bad command or file name\n", shownName.c_str());
    std::exit(127);
  }
  std::fprintf(stderr, "kivo-comspec: %s: %s\n", shownName.c_str(), std::strerror(err));
  std::exit(126);
}

[[noreturn]] void runShell() {
  const char* shell = std::getenv("SHELL");
  std::string path = shell != nullptr && *shell != '\0' ? shell : "/bin/sh";
  execOrFail(path, {}, false, path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("kivo-comspec %s\n", KIVO_VERSION);
    return 0;
  }
  std::vector<std::string> words(argv + 1, argv + argc);
  std::size_t c = 0;
  while (c < words.size() && !isSlashC(words[c])) ++c;
  // Among the switches before "/C" (after it everything is the program's).
  for (std::size_t i = 0; i < c; ++i) {
    if (words[i] == "--help" || words[i] == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  if (c == words.size()) runShell();

  std::string program = words[c].substr(2);
  std::size_t next = c + 1;
  if (program.empty()) {
    if (next == words.size()) return 0;  // "/C" and nothing to run
    program = words[next++];
  }
  std::vector<std::string> args(words.begin() + static_cast<std::ptrdiff_t>(next), words.end());

  std::string hostPath;
  if (kivo::resolveDosPath(program, hostPath) == 0 && access(hostPath.c_str(), F_OK) == 0)
    execOrFail(hostPath, args, false, program);
  if (!hasExtension(program)) {
    for (const char* ext : {".COM", ".EXE", ".BAT"}) {
      std::string withExt;
      if (kivo::resolveDosPath(program + ext, withExt) == 0 && access(withExt.c_str(), F_OK) == 0)
        execOrFail(withExt, args, false, program);
    }
  }
  if (!hasDirectory(program)) execOrFail(program, args, true, program);
  execOrFail(hostPath.empty() ? program : hostPath, args, false, program);
}
