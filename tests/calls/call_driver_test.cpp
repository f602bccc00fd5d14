// A random driver of whole calls through the real kivo in a kivo-mkbbs tree,
// on a telnet socket pair: each call is a random mix of the caller's keys
// and terminal sequences, the sysop's keys, monitor connections that come
// and go, the menu's functions (the transfer among them, with the sample's
// stand-in transfer program), line drops and signals. After every call it
// checks what must hold whatever happened: the door ended with 0 or 128 +
// a signal the driver sent, EXITINFO.BBS was
// written back, no work file is left in the node directory, the download
// counters of the catalogues did not change without a booked download,
// nothing the door started is still running, and this driver's own
// descriptors and memory stay flat.
//
// Long: labelled "stress". KIVO_CALLS_SECONDS bounds the run (default 60),
// KIVO_CALLS_SEED sets the seed (default 1). Call n runs with seed + n; a
// failing call names its seed, and KIVO_CALLS_SEED=that KIVO_CALLS_SECONDS=0
// replays it alone.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "platform/monitor/monitor_client.h"
#include "platform/monitor/monitor_protocol.h"
#include "records/ra_records.h"

namespace kivo::e2e {
namespace {

long setting(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtol(v, nullptr, 10) : fallback;
}

int openDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

long rssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

// The counters ("[n]" after the name) of every FILES.BBS of the tree,
// summed.
long countersOf(const SampleBbs& bbs) {
  long total = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(bbs.root)) {
    if (entry.path().filename() != "FILES.BBS") continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      const std::size_t open = line.find('[');
      if (open != std::string::npos && open < 16)
        total += std::strtol(line.c_str() + open + 1, nullptr, 10);
    }
  }
  return total;
}

std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// What callers and sysops type: plain keys, the menu's keys, and the
// sequences of common terminals (some cut short).
const std::vector<std::string> kCallerBits = {"1",
                                              "2",
                                              "3",
                                              "4",
                                              "5",
                                              "6",
                                              "\r",
                                              " ",
                                              "y",
                                              "n",
                                              "q",
                                              "\x1b",
                                              "\x1b[A",
                                              "\x1b[B",
                                              "\x1b[C",
                                              "\x1b[D",
                                              "\x1bOP",
                                              "\x1b[21~",
                                              "\x1b[",
                                              "\x1b[1;5C",
                                              "\x1b]0;title\x07",
                                              "\x1b[6n",
                                              "\x9b",
                                              "\xc3\xa9",
                                              "\xff\xfb\x01",
                                              "\xff\xfd\x03",
                                              "\xff\xf4",
                                              "\x03",
                                              "\x08",
                                              "\x7f",
                                              std::string(1, '\0'),
                                              "ZZ.ZIP\r",
                                              "A description\r",
                                              "\x18\x18\x18\x18"};
const std::vector<std::string> kSysopBits = {"\x1bOP",
                                             "\x1bOQ",
                                             "\x1b[15~",
                                             "\x1b[17~",
                                             "\x1b[A",
                                             "\x1bs",
                                             "\x1bh",
                                             "\x1bj",
                                             "\x1b"
                                             "c",
                                             "\r",
                                             "\x1b",
                                             "1"};

struct CallResult {
  bool ok = true;
  std::string why;
  void fail(const std::string& what) {
    if (ok) why = what;
    ok = false;
  }
};

class CallDriver {
 public:
  CallDriver() : bbs(makeSampleBbs({"--speed", "38400"})) {
    exitInfo = readFile(bbs.nodeFile("EXITINFO.BBS"));
    nodeFiles = namesIn(bbs.node);
  }

  CallResult call(std::uint64_t seed) {
    std::mt19937_64 random(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    CallResult result;
    // The BBS writes the caller's record afresh for every call.
    ExitInfo fresh = exitInfoOf(exitInfo);
    fresh.setReturnTime("");
    writeFile(bbs.nodeFile("EXITINFO.BBS"),
              std::string(reinterpret_cast<const char*>(fresh.bytes.data()), ExitInfo::kSize));
    const std::string logBefore = readFile(bbs.nodeFile("KIVO.LOG"));
    const long countersBefore = countersOf(bbs);

    LocalKeys keys;
    TelnetCaller caller;
    Spawn spawn = headlessDoor(bbs);
    spawn.env["KIVO_KEYS"] = "fd:" + std::to_string(kKeysFd);
    spawn.env["KIVO_MONITOR"] = monitorPath();
    spawn.unset = {"DSZLOG", "KIVO_COM2", "KIVO_COM3", "KIVO_COM4", "KIVO_AUTO_START"};
    spawn.env["KIVO_COM1"] = "telnet-fd:" + std::to_string(kLineFd);
    spawn.fds.emplace_back(kKeysFd, keys.childFd());
    spawn.fds.emplace_back(kLineFd, caller.childFd());
    std::optional<ChildProcess> door;
    door.emplace(spawn);
    keys.closeChildEnd();
    caller.closeChildEnd();

    std::set<int> sent;  // signals that may end the door
    std::vector<int> monitors;
    std::string trace;  // what this call did, for a failure
    auto note = [&](const std::string& what, std::string_view bytes = {}) {
      trace += what;
      for (unsigned char c : bytes) {
        static const char kHex[] = "0123456789abcdef";
        if (c >= 32 && c < 127) {
          trace += static_cast<char>(c);
        } else {
          trace += "\\x";
          trace += kHex[c >> 4];
          trace += kHex[c & 15];
        }
      }
      trace += ' ';
    };
    const int steps = 5 + static_cast<int>(pick(40));
    for (int i = 0; i < steps && door->running(); ++i) {
      const std::size_t what = pick(100);
      if (what < 50) {
        const std::string& bits = kCallerBits[pick(kCallerBits.size())];
        note("caller:", bits);
        caller.offer(bits);
      } else if (what < 65) {
        const std::string& bits = kSysopBits[pick(kSysopBits.size())];
        note("sysop:", bits);
        keys.offer(bits);
      } else if (what < 75) {
        std::string junk;
        for (std::size_t n = pick(24); n > 0; --n) junk += static_cast<char>(random());
        note("caller:", junk);
        caller.offer(junk);
      } else if (what < 85) {
        note("monitor-join");
        if (const int fd = joinMonitor(random); fd >= 0) monitors.push_back(fd);
      } else if (what < 90 && !monitors.empty()) {
        note("monitor-leave");
        ::close(monitors.back());
        monitors.pop_back();
      } else if (what < 93) {
        note("line-drop");
        caller.hangUp();
        break;
      } else if (what < 96) {
        static const int kSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGPIPE, SIGWINCH};
        const int sig = kSignals[pick(5)];
        note("signal:" + std::to_string(sig));
        if (sig != SIGPIPE && sig != SIGWINCH) sent.insert(sig);
        ::kill(door->pid(), sig);
      }
      caller.pump(static_cast<int>(pick(300)));
    }
    if (door->running() && !caller.hungUp()) caller.hangUp();
    // A sysop who began a chat or an edit of the caller's level finishes
    // it: the door waits for him there (his keys, not the line).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int turn = 0; door->running() && std::chrono::steady_clock::now() < until; ++turn) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (turn % 20 == 19) keys.offer(turn % 40 == 19 ? "\r" : "\x1b");
    }
    const std::optional<int> code = waitReading(*door, caller, std::chrono::seconds(30));
    for (int fd : monitors) ::close(fd);

    if (!code) {
      result.fail("the door did not end");
    } else if (*code != 0 && sent.count(*code - 128) == 0) {
      result.fail("exit code " + std::to_string(*code));
    }
    const ExitInfo back = exitInfoOf(readFile(bbs.nodeFile("EXITINFO.BBS")));
    if (code && (*code == 0) && back.returnTime().length() != 5)
      result.fail("EXITINFO.BBS not written back");
    for (const std::string& name : namesIn(bbs.node)) {
      // The logs, and the path list file, which stays for the BBS.
      if (nodeFiles.count(name) != 0 || name == "KIVO.LOG" || name == "RA.LOG" ||
          name == "BIMPATH.LST")
        continue;
      result.fail("left in the node directory: " + name);
    }
    // A counter rises only with a download booked in the log.
    const std::string log = readFile(bbs.nodeFile("KIVO.LOG"));
    const long booked =
        static_cast<long>(count(log.substr(std::min(logBefore.size(), log.size())), "Downloaded:"));
    const long raised = countersOf(bbs) - countersBefore;
    if (raised < 0 || raised > booked)
      result.fail("counters raised by " + std::to_string(raised) + " for " +
                  std::to_string(booked) + " booked downloads");
    // Nothing the door started goes on (we are the subreaper of its children).
    int status = 0;
    for (;;) {
      pid_t left = ::waitpid(-1, &status, WNOHANG);
      if (left > 0) continue;  // an orphan that ended meanwhile
      if (left == 0) result.fail("a process of the call is still running");
      break;
    }
    if (!result.ok)
      result.why += "\nsteps: " + trace + "\ncaller:\n" + plainText(caller.received()) +
                    "\nstderr:\n" + door->errors() + "\nlog:\n" + log;
    return result;
  }

 private:
  std::string monitorPath() const { return bbs.nodeFile("kivo.mon"); }
  // A monitor that joins: its hello, and now and then a key of its own.
  int joinMonitor(std::mt19937_64& random) const {
    const int fd = connectMonitor(monitorPath());
    if (fd < 0) return fd;
    const auto hello = monitor::encodeMonitorHello();
    (void)::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    if (random() % 2 == 0) {
      const std::vector<std::uint8_t> keys{static_cast<std::uint8_t>('1' + random() % 6)};
      const auto key = monitor::encodeKeys(keys);
      (void)::send(fd, key.data(), key.size(), MSG_NOSIGNAL);
    }
    return fd;
  }

  SampleBbs bbs;
  std::string exitInfo;
  std::set<std::string> nodeFiles;
};

TEST(CallDriver, EveryCallLeavesItsBookkeepingWhole) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // A door that has ended takes no keys: the write fails instead.
  ::signal(SIGPIPE, SIG_IGN);
  const auto seed = static_cast<std::uint64_t>(setting("KIVO_CALLS_SEED", 1));
  const auto seconds = setting("KIVO_CALLS_SECONDS", 60);
  CallDriver driver;
  const auto start = std::chrono::steady_clock::now();
  int fds = -1;
  long rss = 0;
  int calls = 0;
  for (std::uint64_t n = 0;; ++n) {
    const CallResult r = driver.call(seed + n);
    ++calls;
    ASSERT_TRUE(r.ok) << "call seed " << seed + n << " (KIVO_CALLS_SEED=" << seed + n
                      << " KIVO_CALLS_SECONDS=0 replays it): " << r.why;
    if (n == 2) {  // after the first calls have set up what stays
      fds = openDescriptors();
      rss = rssKb();
    }
    if (n > 2) {
      ASSERT_EQ(openDescriptors(), fds) << "descriptors after call seed " << seed + n;
      ASSERT_LT(rssKb(), rss + 16 * 1024) << "memory after call seed " << seed + n;
    }
    if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(seconds)) break;
  }
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  EXPECT_LT(usage.ru_maxrss, 256 * 1024) << "the largest door of the run, in KB";
  std::printf("%d calls from seed %llu\n", calls, static_cast<unsigned long long>(seed));
}

}  // namespace
}  // namespace kivo::e2e
