// kivo-files over one area of 10,000 files (9,000 plain files and 1,000
// ZIP archives, each with a FILE_ID.DIZ), side by side with a plain
// `find DIR -type f | wc -l` over the same tree as the floor: the least a
// pass over the directory costs.
//
//   findWc        the shell, find and wc: every name listed once
//   kivoBuild     kivo-files with no catalogue: every file looked into,
//                 every archive's DIZ read, the catalogue written
//   kivoRefresh   kivo-files again: the catalogue read, nothing new
//
// The real kivo-files of the build runs as a child (the process start
// included, as for find). Each run is repeated and the best time kept; a
// table gives the milliseconds and the ratios to the floor.
//
//   files_bench [FILES] [REPEATS]     defaults 10000 and 3
#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

void writeZip(const std::string& path, const std::string& diz, const std::string& payload) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open_filename(a, path.c_str());
  for (const auto& [name, data] :
       {std::pair<const char*, const std::string&>{"FILE_ID.DIZ", diz},
        std::pair<const char*, const std::string&>{"DATA.BIN", payload}}) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name);
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

double bestMs(int repeats, const std::string& command, const std::string& before = "") {
  double best = 1e18;
  for (int i = 0; i < repeats; ++i) {
    if (!before.empty() && std::system(before.c_str()) != 0) return -1;
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (took.count() < best) best = took.count();
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  std::string pattern = (fs::temp_directory_path() / "kivo-files-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string area = pattern + "/area";
  fs::create_directories(area);
  const std::string payload(2000, 'p');
  for (int i = 0; i < files; ++i) {
    char name[64];
    if (i % 10 == 0) {
      std::snprintf(name, sizeof name, "archive-%05d.zip", i);
      writeZip(area + "/" + name, "Archive number " + std::to_string(i) + "\r\nA second line\r\n",
               payload);
    } else {
      std::snprintf(name, sizeof name, "file-%05d.txt", i);
      std::ofstream(area + "/" + name) << "plain text file " << i << "\n";
    }
  }
  const std::string self = fs::canonical("/proc/self/exe").parent_path().string();
  const std::string kivoFiles = self + "/../kivo-files";
  const std::string quiet = " > /dev/null";
  const double floorMs = bestMs(repeats, "find '" + area + "' -type f | wc -l" + quiet);
  const double buildMs = bestMs(repeats, "'" + kivoFiles + "' '" + area + "'" + quiet,
                                "rm -f '" + area + "/FILES.BBS'");
  const double refreshMs = bestMs(repeats, "'" + kivoFiles + "' '" + area + "'" + quiet);
  std::printf("kivo-files over %d files (%d archives), best of %d\n", files, (files + 9) / 10,
              repeats);
  std::printf("  %-12s %10.1f ms  %6.1fx\n", "findWc", floorMs, 1.0);
  std::printf("  %-12s %10.1f ms  %6.1fx\n", "kivoBuild", buildMs, buildMs / floorMs);
  std::printf("  %-12s %10.1f ms  %6.1fx\n", "kivoRefresh", refreshMs, refreshMs / floorMs);
  fs::remove_all(pattern);
  return buildMs < 0 || refreshMs < 0 || floorMs < 0 ? 1 : 0;
}
