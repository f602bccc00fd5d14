// Download counters under random kills: several nodes raise counters in
// three shared catalogues, each door run is killed (SIGKILL) at a random
// moment of its counter update, some add an upload entry first, and a
// reader keeps reading the catalogues. Afterwards every completed download
// is counted exactly once, and the reader never found a catalogue missing
// or torn.
//
// Long: under its own label (ctest -L stress); the everyday run leaves it
// out. KIVO_STRESS_RUNS sets the number of door runs (default 1500),
// KIVO_STRESS_LINES the lines of each catalogue (default 3000).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "door/catalogue.h"
#include "door/counters.h"
#include "door/door_exit.h"
#include "door/door_fixture.h"
#include "door/door_run.h"
#include "platform/fatal_io.h"

namespace kivo {
namespace {

constexpr int kNodes = 4;
constexpr int kCatalogues = 3;
// Lines of each catalogue: KIVO_STRESS_LINES, default 3000.
int catalogueLines() {
  const char* setting = std::getenv("KIVO_STRESS_LINES");
  return setting ? std::max(10, std::atoi(setting)) : 3000;
}
constexpr int kTargetsPerCatalogue = 5;
constexpr std::string_view kHeadLine = "HEAD.TXT     First line of the catalogue";
constexpr std::string_view kBaseTail = "ZZLAST.TXT   Last line of the catalogue\r\n";

std::int64_t nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string slurp(const std::string& host, bool* opened = nullptr) {
  std::ifstream in(host, std::ios::binary);
  if (opened) *opened = in.is_open();
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string targetName(int catalogue, int target) {
  return "T" + std::to_string(catalogue) + "F" + std::to_string(target) + ".ZIP";
}

// The counter of the line that begins with `name` (0 without one).
int counterOf(const std::string& text, const std::string& name) {
  std::string column = name;
  column.resize(13, ' ');
  std::size_t at = text.find("\n" + column);
  if (at == std::string::npos) return -1;
  at += 1 + column.size();
  if (text[at] != '[') return 0;
  return std::atoi(text.c_str() + at + 1);
}

// A catalogue as a reader must always find it: the head line first, the
// base's last line whole, and whole lines to the end.
bool wholeCatalogue(const std::string& text) {
  return text.compare(0, kHeadLine.size(), kHeadLine) == 0 &&
         text.find(kBaseTail) != std::string::npos && text.size() >= 2 &&
         text.compare(text.size() - 2, 2, "\r\n") == 0;
}

class CounterStressTest : public DoorTest {
 protected:
  void SetUp() override {
    startUp(door);
    door.state.anyFileSent = true;
    setFatalIoReporter([](std::string_view) {});
    const int lines = catalogueLines();
    for (int c = 0; c < kCatalogues; ++c) {
      std::string text = std::string(kHeadLine) + "\r\n";
      std::vector<int> at;
      for (int t = 0; t < kTargetsPerCatalogue; ++t) at.push_back((t + 1) * lines / 6 + c);
      int t = 0;
      for (int i = 0; i < lines; ++i) {
        if (t < kTargetsPerCatalogue && i == at[static_cast<std::size_t>(t)]) {
          std::string column = targetName(c, t++);
          column.resize(13, ' ');
          text += column + "Target file of the stress test\r\n";
        }
        std::string column = "F" + std::to_string(i) + ".ZIP";
        column.resize(13, ' ');
        text += column + "Filler line number " + std::to_string(i) + "\r\n";
      }
      text += kBaseTail;
      const std::string dir = "STRESS/AREA" + std::to_string(c);
      drives.makeDir("c/" + dir);
      writeC(dir + "/FILES.BBS", text);
    }
    for (int n = 0; n < kNodes; ++n) drives.makeDir("c/NODES/N" + std::to_string(n));
  }

  std::string catalogueHost(int c) const {
    return drives.host("c/STRESS/AREA" + std::to_string(c) + "/FILES.BBS");
  }
  std::string nodeHost(int n) const { return drives.host("c/NODES/N" + std::to_string(n)); }
  static std::string targetPath(int c, int t) {
    return "C:\\STRESS\\AREA" + std::to_string(c) + "\\" + targetName(c, t);
  }

  int totalCount() const {
    int total = 0;
    for (int c = 0; c < kCatalogues; ++c) {
      const std::string text = slurp(catalogueHost(c));
      for (int t = 0; t < kTargetsPerCatalogue; ++t) total += counterOf(text, targetName(c, t));
    }
    return total;
  }

  // One door run of node n in a child: queues `paths` (then tells the
  // parent on `ready`), maybe adds an upload entry, updates the counters.
  pid_t startRun(int n, const std::vector<std::string>& paths, bool upload, int ready) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    drives.setCurrentDirectory(nodeHost(n));
    door.state.config.setLogFile("KIVO.LOG");
    std::string fatal;
    setFatalIoReporter([&](std::string_view message) { fatal = message; });
    int code = 0;
    try {
      for (const std::string& p : paths) queueCounterUpdate(door, p);
      char k = static_cast<char>(paths.size());
      if (ready >= 0 && ::write(ready, &k, 1) != 1) code = 3;
      if (upload) {
        appendCatalogueEntry("C:\\STRESS\\AREA" + std::to_string(n % kCatalogues) + "\\",
                             "UP" + std::to_string(::getpid()) + ".ZIP",
                             "An upload of the stress test");
      }
      updateDownloadCounters(door);
    } catch (const ProgramEnd& end) {
      code = 100 + end.code;  // an error exit or a fatal error: a failure below
      if (!fatal.empty()) writeDoorLog(door, "\xFE ERROR: " + fatal);
    } catch (...) {
      code = 1;
    }
    ::_exit(code);
  }

  // A reader in a child: reads the catalogues until it is stopped, and
  // exits 0 when every read found them whole.
  pid_t startReader() {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    static volatile sig_atomic_t stop = 0;
    ::signal(SIGTERM, [](int) { stop = 1; });
    int broken = 0;
    while (!stop) {
      for (int c = 0; c < kCatalogues; ++c) {
        bool opened = false;
        std::string text = slurp(catalogueHost(c), &opened);
        if (!opened || !wholeCatalogue(text)) ++broken;
      }
    }
    ::_exit(broken == 0 ? 0 : 1);
  }
};

TEST_F(CounterStressTest, EveryCompletedDownloadIsCountedOnceThroughRandomKills) {
  const char* setting = std::getenv("KIVO_STRESS_RUNS");
  const int runs = setting ? std::atoi(setting) : 1500;
  std::mt19937 random(20261221);
  auto randomPaths = [&] {
    std::vector<std::string> paths;
    int k = std::uniform_int_distribution<int>(1, 6)(random);
    for (int i = 0; i < k; ++i) {
      int c = std::uniform_int_distribution<int>(0, kCatalogues - 1)(random);
      int t = std::uniform_int_distribution<int>(0, kTargetsPerCatalogue - 1)(random);
      paths.push_back(targetPath(c, t));
    }
    return paths;
  };

  // How long one update takes when nobody kills it: the kills land
  // anywhere from a run's start to well past that (the nodes slow each
  // other down), so some runs finish and most phases get killed.
  std::int64_t longest = 0;
  int completed = 0;
  for (int i = 0; i < 3; ++i) {
    std::vector<std::string> paths = randomPaths();
    std::int64_t start = nowUs();
    pid_t pid = startRun(0, paths, false, -1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    longest = std::max(longest, nowUs() - start);
    completed += static_cast<int>(paths.size());
  }
  ASSERT_EQ(totalCount(), completed);

  pid_t reader = startReader();
  struct Slot {
    pid_t pid = -1;
    std::int64_t killAt = 0;
  };
  std::array<Slot, kNodes> slots;
  int started = 0, killed = 0, finished = 0, failed = 0;
  while (started < runs ||
         std::any_of(slots.begin(), slots.end(), [](const Slot& s) { return s.pid > 0; })) {
    for (int n = 0; n < kNodes; ++n) {
      Slot& slot = slots[static_cast<std::size_t>(n)];
      if (slot.pid > 0) {
        int status = 0;
        pid_t done = ::waitpid(slot.pid, &status, WNOHANG);
        if (done == 0 && nowUs() >= slot.killAt) {
          ::kill(slot.pid, SIGKILL);
          done = ::waitpid(slot.pid, &status, 0);
        }
        if (done == slot.pid) {
          if (WIFSIGNALED(status)) {
            ++killed;
          } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            ++finished;
          } else {
            ++failed;
            ADD_FAILURE() << "node " << n << " ended with " << status;
          }
          slot.pid = -1;
        }
      }
      if (slot.pid < 0 && started < runs) {
        std::vector<std::string> paths = randomPaths();
        bool upload = std::uniform_int_distribution<int>(0, 3)(random) == 0;
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        slot.pid = startRun(n, paths, upload, pipeFds[1]);
        ASSERT_GT(slot.pid, 0);
        ::close(pipeFds[1]);
        char k = 0;
        // The paths are in the work file once the child says so: from then
        // on they are completed downloads.
        if (::read(pipeFds[0], &k, 1) == 1) completed += k;
        ::close(pipeFds[0]);
        const std::int64_t delay =
            std::uniform_int_distribution<std::int64_t>(0, longest * 3)(random);
        slot.killAt = nowUs() + delay;
        ++started;
      }
    }
    struct timespec pause {
      0, 100000
    };
    ::nanosleep(&pause, nullptr);
  }

  // Every node's next run takes up what its killed runs left.
  for (int n = 0; n < kNodes; ++n) {
    const std::string work = "c/NODES/N" + std::to_string(n) + "/" + std::string(kCounterWorkFile);
    if (!drives.exists(work)) continue;
    pid_t pid = startRun(n, {}, false, -1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "node " << n;
    EXPECT_FALSE(drives.exists(work)) << "node " << n;
  }
  ::kill(reader, SIGTERM);
  int readerStatus = 0;
  ASSERT_EQ(::waitpid(reader, &readerStatus, 0), reader);

  EXPECT_EQ(failed, 0);
  for (int n = 0; n < kNodes; ++n) {
    const std::string log = slurp(nodeHost(n) + "/KIVO.LOG");
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << "node " << n << ": " << log;
  }
  EXPECT_GT(killed, runs / 10) << "the kills should land inside the updates";
  EXPECT_TRUE(WIFEXITED(readerStatus) && WEXITSTATUS(readerStatus) == 0)
      << "a reader found a catalogue missing or torn";
  EXPECT_EQ(totalCount(), completed)
      << runs << " runs, " << killed << " killed, " << finished << " finished";
  for (int c = 0; c < kCatalogues; ++c) EXPECT_TRUE(wholeCatalogue(slurp(catalogueHost(c))));
  std::printf("%d runs on %d nodes: %d killed, %d finished; %d downloads counted\n", runs, kNodes,
              killed, finished, completed);
}

}  // namespace
}  // namespace kivo
