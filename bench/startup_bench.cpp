// Start-up to the menu against `cat` of the files the door reads on its way
// there, both measured as whole processes in the same run.
//
// For 10,000 and for 5 file areas kivo-mkbbs writes a tree (a telnet caller
// at 38400 bps, half the areas above the caller's level). A round starts
// the door headless on one end of a socket pair and times it from fork to
// the menu's last line arriving on the other end; the door is then ended
// with the menu's quit key, its EXITINFO.BBS put back, and
//   cat KIVO.CFG DORINFO1.DEF EXITINFO.BBS BIMODEM.CFG CONFIG.RA FILES.RA
//       USERON.BBS LIMITS.CTL KIVOMENU.ANS BIMODEM.COM > /dev/null
// is timed from fork to its end. Best of 40 interleaved rounds
// (KIVO_BENCH_ROUNDS); the ratio is the door's best over cat's.
//
//   taskset -c 3 build/bench/startup_bench
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "platform/environment.h"

namespace {

namespace fs = std::filesystem;
using kivo::bench::Steady;

constexpr std::string_view kMenuEnd = "Press one of the keys in brackets.";

std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void writeAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A tree from kivo-mkbbs with `areas` file areas, and the environment of its
// kivo.env.
struct Tree {
  std::string dir, root, node, exitInfo;
  std::map<std::string, std::string> env;

  Tree(const std::string& programs, int areas) {
    char pattern[] = "/tmp/kivo-startup-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    root = dir + "/bbs";
    std::string list;
    for (int i = 0; i < areas; ++i) {
      char line[96];
      std::snprintf(line, sizeof line, "Area %d | C:\\FILES\\A%05d\\ | %d |\n", i, i, i % 200);
      list += line;
    }
    writeAll(dir + "/areas.txt", list);
    const std::string command = "'" + programs + "kivo-mkbbs' '" + root +
                                "' --speed 38400 --areas '" + dir + "/areas.txt' > /dev/null";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "kivo-mkbbs failed\n");
      std::exit(1);
    }
    // export NAME='value'
    std::ifstream f(root + "/kivo.env");
    for (std::string line; std::getline(f, line);) {
      if (line.rfind("export ", 0) != 0) continue;
      const std::size_t eq = line.find('=');
      std::string value = line.substr(eq + 1);
      if (value.size() >= 2 && value.front() == '\'') value = value.substr(1, value.size() - 2);
      env[line.substr(7, eq - 7)] = value;
    }
    node = env["KIVO_NODE_DIR"];
    exitInfo = readAll(node + "/EXITINFO.BBS");
  }
  ~Tree() { fs::remove_all(dir); }

  std::vector<std::string> startUpFiles() const {
    std::vector<std::string> files;
    for (const char* f : {"KIVO.CFG", "DORINFO1.DEF", "EXITINFO.BBS", "BIMODEM.CFG"})
      files.push_back(node + "/" + f);
    for (const char* f : {"CONFIG.RA", "FILES.RA", "USERON.BBS", "LIMITS.CTL",
                          "TEXTFILES/KIVOMENU.ANS", "PROTOCOL/BIMODEM.COM"})
      files.push_back(root + "/RA/" + f);
    return files;
  }
};

[[noreturn]] void execOrDie(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  _exit(127);
}

// The door from fork to the menu's last line; seconds.
double doorToMenu(const std::string& program, const Tree& tree) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::exit(1);
  const Steady::time_point start = Steady::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(sv[1], 3);  // dup2 clears close-on-exec
    if (::chdir(tree.node.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : tree.env) ::setenv(name.c_str(), value.c_str(), 1);
    ::setenv("KIVO_LOCAL", "none", 1);
    ::setenv("KIVO_SPEAKER", "none", 1);
    ::setenv("KIVO_COM1", "telnet-fd:3", 1);
    for (const char* name : {"KIVO_KEYS", "KIVO_CALLER_CHARSET", "KIVO_MONITOR", "DSZLOG"})
      ::unsetenv(name);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    execOrDie({program});
  }
  ::close(sv[1]);
  std::string seen;
  char buf[65536];
  double seconds = 0;
  for (;;) {
    const ssize_t n = ::read(sv[0], buf, sizeof buf);
    if (n <= 0) {
      std::fprintf(stderr, "the door ended before its menu\n");
      std::exit(1);
    }
    seen.append(buf, static_cast<std::size_t>(n));
    if (seen.find(kMenuEnd) != std::string::npos) {
      seconds = std::chrono::duration<double>(Steady::now() - start).count();
      break;
    }
  }
  // Quit from the menu, read to the end, reap; then the node as it was.
  (void)!::write(sv[0], "6", 1);
  while (::read(sv[0], buf, sizeof buf) > 0) {
  }
  ::close(sv[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  writeAll(tree.node + "/EXITINFO.BBS", tree.exitInfo);
  return seconds;
}

double catFiles(const std::vector<std::string>& files) {
  const Steady::time_point start = Steady::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    std::vector<std::string> argv = {"/bin/cat"};
    argv.insert(argv.end(), files.begin(), files.end());
    execOrDie(argv);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return std::chrono::duration<double>(Steady::now() - start).count();
}

}  // namespace

int main() {
  const std::string programs = kivo::executableDirectory() + "../";
  const std::string door = programs + "kivo";
  const struct {
    int areas;
    double goal;
  } cases[] = {{10000, 2.5}, {5, 2.0}};
  std::printf("%-8s %12s %12s %8s\n", "areas", "door ms", "cat ms", "ratio");
  std::vector<std::pair<std::string, std::pair<double, double>>> results;
  for (const auto& c : cases) {
    const Tree tree(programs, c.areas);
    const std::vector<std::string> files = tree.startUpFiles();
    // The door's figure is fork to menu, not fork to its end.
    const std::vector<double> best = kivo::bench::bestOfInterleavedMeasured(
        40, {[&] { return doorToMenu(door, tree); }, [&] { return catFiles(files); }});
    const double doorMs = best[0] * 1e3, catMs = best[1] * 1e3;
    std::printf("%-8d %12.2f %12.2f %7.2fx\n", c.areas, doorMs, catMs, doorMs / catMs);
    results.push_back({"start-up to the menu, " + std::to_string(c.areas) + " areas / cat",
                       {doorMs / catMs, c.goal}});
  }
  std::printf("\n");
  for (const auto& [name, r] : results)
    kivo::bench::printGoal(name.c_str(), r.first, r.second, false, "x");
  return 0;
}
