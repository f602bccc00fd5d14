// The download counter update: 20 downloaded files in one FILES.BBS of
// 50,000 lines, against a one-pass awk rewrite of the same file (the same 20
// counters raised, CR LF kept, the process start included) in the same run.
//
//   grouped   updateDownloadCounters with a work file of 20 paths: the
//             catalogue read once, rewritten once beside the old one and
//             renamed over it under its update lock, the journal kept;
//   per file  updateCatalogueCounter 20 times, one rewrite per file (the
//             way the counters were updated before they were grouped);
//   awk       awk reading the catalogue and writing the new one, then mv
//             over the old.
// Each runs once per round, in turn, best of 15 rounds (KIVO_BENCH_ROUNDS);
// the goal is the grouped update's ratio to awk.
//
//   taskset -c 3 build/bench/counter_bench
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "door/counters.h"
#include "door/door.h"
#include "doorkit/fossil.h"
#include "doorkit/kit.h"
#include "platform/clock.h"
#include "platform/dos_drives.h"
#include "platform/event_wait.h"
#include "platform/line_backends.h"
#include "platform/speaker_backends.h"

namespace {

namespace fs = std::filesystem;

constexpr int kLines = 50000;
constexpr int kDownloads = 20;

class NoKeys final : public kivo::Keyboard {
 public:
  bool keyWaiting() override { return false; }
  std::uint8_t readKey() override { return 0; }
};

// A drive C: in a temporary directory with the catalogue C:\FILES\FILES.BBS.
struct Tree {
  std::string root;
  std::string catalogue;
  std::vector<std::string> names;  // the 20 downloaded files

  Tree() {
    char pattern[] = "/tmp/kivo-counter-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    fs::create_directories(root + "/FILES");
    fs::create_directories(root + "/NODE");
    catalogue = root + "/FILES/FILES.BBS";
    std::string text;
    for (int i = 0; i < kLines; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "F%07d.ZIP", i);
      std::string line = name;
      line.resize(13, ' ');
      line += (i % 3 == 0) ? "[05] A file with a counter already" : "A file without a counter";
      text += line + "\r\n";
      if (i % (kLines / kDownloads) == kLines / kDownloads / 2) names.push_back(name);
    }
    std::ofstream(catalogue, std::ios::binary) << text;
    kivo::DriveMap map;
    map.setRoot('C', root);
    map.current = 'C';
    map.currentDirectory = root + "/NODE";
    kivo::setActiveDriveMap(map);
  }
  ~Tree() { fs::remove_all(root); }
};

Tree& tree() {
  static Tree t;
  return t;
}

struct DoorRig {
  NoKeys keys;
  std::unique_ptr<kivo::Speaker> speaker = kivo::makeSpeaker("none");
  kivo::DoorKit kit{kivo::systemClock(), kivo::nullLine(), keys, *speaker, kivo::systemEventWait()};
  kivo::Door door{kit};
  DoorRig() {
    door.state.config.setUseDownloadCounters(true);
    door.state.config.setCounterFormat(1);
    door.state.config.setLogFile("");
  }
};

void writeWorkFile(const Tree& t) {
  std::string work;
  for (const std::string& n : t.names) work += "C:\\FILES\\" + n + "\r\n";
  std::ofstream(t.root + "/NODE/kiv@coun.##@", std::ios::binary) << work;
}

// The same raise rule (format 1) in awk, one pass over the file.
constexpr const char* kAwk =
    "BEGIN { n = split(names, a, \",\"); for (i = 1; i <= n; i++) want[a[i]]++ }\n"
    "{ line = $0; sub(/\\r$/, \"\", line);\n"
    "  key = toupper(substr(line, 1, 13)); gsub(/^ +| +$/, \"\", key);\n"
    "  if (key in want) {\n"
    "    d = substr(line, 14); gsub(/^ +| +$/, \"\", d);\n"
    "    if (match(d, /^\\[[0-9]+\\]/)) {\n"
    "      c = substr(d, 2, RLENGTH - 2) + want[key]; rest = substr(d, RLENGTH + 1);\n"
    "      sub(/^ /, \"\", rest)\n"
    "    } else { c = want[key]; rest = d }\n"
    "    line = sprintf(\"%-13s[%02d] %s\", substr(line, 1, 13), c, rest)\n"
    "  }\n"
    "  printf \"%s\\r\\n\", line\n"
    "}\n";

double seconds(kivo::bench::Steady::time_point since) {
  return std::chrono::duration<double>(kivo::bench::Steady::now() - since).count();
}

}  // namespace

int main() {
  Tree& t = tree();
  DoorRig rig;
  const std::string script = t.root + "/raise.awk";
  std::ofstream(script) << kAwk;
  std::string names;
  for (const std::string& n : t.names) names += (names.empty() ? "" : ",") + n;
  const std::string command = "awk -v names=" + names + " -f '" + script + "' '" + t.catalogue +
                              "' > '" + t.catalogue + ".new' && mv '" + t.catalogue + ".new' '" +
                              t.catalogue + "'";
  const std::vector<double> best = kivo::bench::bestOfInterleavedMeasured(
      15, {[&] {
             writeWorkFile(t);
             rig.door.state.anyFileSent = true;
             const auto start = kivo::bench::Steady::now();
             kivo::updateDownloadCounters(rig.door);
             return seconds(start);
           },
           [&] {
             const auto start = kivo::bench::Steady::now();
             for (const std::string& n : t.names)
               kivo::updateCatalogueCounter(rig.door, ("C:\\FILES\\" + n).c_str());
             return seconds(start);
           },
           [&] {
             const auto start = kivo::bench::Steady::now();
             if (std::system(command.c_str()) != 0) {
               std::fprintf(stderr, "awk failed\n");
               std::exit(1);
             }
             return seconds(start);
           }});
  const double grouped = best[0] * 1e3, perFile = best[1] * 1e3, awk = best[2] * 1e3;
  std::printf("%-10s %10s %14s\n", "update", "ms", "ratio to awk");
  for (auto [name, v] :
       {std::pair<const char*, double>{"grouped", grouped}, {"per file", perFile}, {"awk", awk}})
    std::printf("%-10s %10.2f %13.3fx\n", name, v, v / awk);
  std::printf("grouping saves %.1fx over one rewrite per file\n\n", perFile / grouped);
  kivo::bench::printGoal("counter update, 20 files in 50,000 lines / awk", grouped / awk, 0.3,
                         false, "x");
  return 0;
}
