// kivo-transfer: our transfer program (transfer/transfer_program.h), started by
// the door through COMSPEC as the outside transfer program is.
//
//   kivo-transfer /C<config> /B<bps> /L<port> /S<bytes> /T<minutes>
//                 /<0x10>interfac.$$$ [/U@kivo.#$$]
//
// What it does goes to standard error. When standard output is a terminal
// (the sysop watching a local call) each simulated file also pauses a
// moment, so the transfer can be seen. When the door gave it a progress pipe
// (KIVO_PROGRESS_FD, a descriptor number) each file's progress line also
// goes there, a few times a second, for the door's screen and its monitors.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/signals.h"
#include "platform/version.h"
#include "transfer/transfer_program.h"

namespace {

constexpr const char* kUsage =
    "Usage: kivo-transfer /C<config> [/B<bps>] [/L<port>] [/S<bytes>] [/T<minutes>]\n"
    "                     [/<DLE>results] [/U@<request list>] [/U<name>]\n"
    "The KIVO transfer program. The door starts it through COMSPEC; see the README.\n";

constexpr int kWatchedPauseMs = 400;

// The door's progress pipe: the descriptor KIVO_PROGRESS_FD names, when it
// is an open pipe; -1 otherwise.
int progressPipe() {
  const char* text = std::getenv("KIVO_PROGRESS_FD");
  if (text == nullptr || *text == '\0') return -1;
  char* end = nullptr;
  long fd = std::strtol(text, &end, 10);
  if (*end != '\0' || fd < 3 || fd > 65535) return -1;
  struct stat st {};
  if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISFIFO(st.st_mode)) return -1;
  return static_cast<int>(fd);
}

// One line to the pipe; dropped when the door is not reading (the pipe is
// non-blocking) or has gone.
void sendProgress(int fd, std::string_view line) {
  std::string text(line.substr(0, 200));
  text += '\n';
  ssize_t ignored = ::write(fd, text.data(), text.size());
  (void)ignored;
}

}  // namespace

int main(int argc, char** argv) {
  kivo::setUpSignals({});
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("kivo-transfer %s\n", KIVO_VERSION);
    return 0;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  kivo::TransferHooks hooks;
  hooks.report = [](std::string_view line) {
    std::cerr << line << "\r\n";
    std::cerr.flush();
  };
  if (::isatty(STDOUT_FILENO) == 1) hooks.pauseMs = kWatchedPauseMs;
  // A sysop at the terminal sees each file's line redrawn as it goes;
  // headless (or to a file) there is one line per file.
  const char* local = std::getenv("KIVO_LOCAL");
  const bool live =
      ::isatty(STDERR_FILENO) == 1 && (local == nullptr || std::string_view(local) != "none");
  const int door = progressPipe();
  hooks.liveProgress = live || door >= 0;
  hooks.progress = [live, door](std::string_view line, bool final) {
    if (door >= 0) sendProgress(door, line);
    if (live) {
      std::cerr << '\r' << line << "\x1b[K" << (final ? "\r\n" : "");
    } else if (final) {
      std::cerr << line << "\r\n";
    }
    std::cerr.flush();
  };
  int code = kivo::runTransferProgram(args, kivo::systemClock(), hooks);
  if (code == 2) std::cerr << kUsage;
  return code;
}
