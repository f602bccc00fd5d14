// The real kivo-files on an area directory: --dry-run writes nothing, a
// run adds what is missing and keeps the rest, --remove-gone removes, and
// a catalogue another holder has locked (a door raising counters) is
// rewritten only after that holder lets go.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e/e2e_support.h"
#include "platform/update_lock.h"

namespace kivo::e2e {
namespace {

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

struct FilesRun {
  std::optional<int> code;
  std::string output;
};

FilesRun kivoFiles(std::vector<std::string> args) {
  Spawn s;
  s.program = programPath("kivo-files");
  s.args = std::move(args);
  ChildProcess p(s);
  FilesRun r;
  r.code = p.wait(std::chrono::seconds(30));
  r.output = p.output() + p.errors();
  return r;
}

TEST(KivoFiles, DryRunThenRefreshThenRemoveGone) {
  TempDir area;
  const std::string dir = area.path();
  makeTarGz(dir + "/kernel-notes.tar.gz", "Kernel notes\r\n", "k");
  writeFile(dir + "/readme.txt", "text");
  writeFile(dir + "/my file.txt", "a space in its name");
  const std::string catalogue =
      "README.TXT   [05] Read me\r\n"
      "             | its second line\r\n"
      "OLD.ZIP      Gone since\r\n";
  writeFile(dir + "/files.bbs", catalogue);

  FilesRun dry = kivoFiles({"--dry-run", dir});
  EXPECT_EQ(dry.code, 0) << dry.output;
  EXPECT_TRUE(contains(dry.output, ": + kernel-notes.tar.gz  Kernel notes")) << dry.output;
  EXPECT_TRUE(contains(dry.output, ": ? OLD.ZIP")) << dry.output;
  EXPECT_TRUE(contains(dry.output, "not catalogued (a space in its name): my file.txt"))
      << dry.output;
  EXPECT_TRUE(contains(dry.output, "1 added, 1 gone (dry run)")) << dry.output;
  EXPECT_EQ(readFile(dir + "/files.bbs"), catalogue);
  EXPECT_FALSE(fileExists(dir + "/FILES.BBS"));

  FilesRun run = kivoFiles({dir});
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_EQ(readFile(dir + "/files.bbs"), catalogue + "kernel-notes.tar.gz Kernel notes\r\n");
  EXPECT_FALSE(fileExists(dir + "/files.bak"));

  FilesRun removed = kivoFiles({"--remove-gone", dir});
  EXPECT_EQ(removed.code, 0) << removed.output;
  EXPECT_EQ(readFile(dir + "/files.bbs"),
            "README.TXT   [05] Read me\r\n"
            "             | its second line\r\n"
            "kernel-notes.tar.gz Kernel notes\r\n");
  EXPECT_EQ(kivoFiles({"--no-such-option"}).code, 2);
  EXPECT_EQ(kivoFiles({dir + "/nowhere"}).code, 1);
}

TEST(KivoFiles, WaitsForTheCataloguesUpdateLock) {
  TempDir area;
  const std::string dir = area.path();
  writeFile(dir + "/new.zip", "not really a zip");
  writeFile(dir + "/FILES.BBS", "");
  UpdateLock held;
  ASSERT_EQ(held.acquire(dir + "/FILES.BBS", 1000), 0);
  Spawn s;
  s.program = programPath("kivo-files");
  s.args = {dir};
  ChildProcess p(s);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(readFile(dir + "/FILES.BBS"), "");  // not while the lock is held
  held.release();
  EXPECT_EQ(p.wait(std::chrono::seconds(30)), 0) << p.errors();
  EXPECT_EQ(readFile(dir + "/FILES.BBS"), "new.zip      No description\r\n");
}

}  // namespace
}  // namespace kivo::e2e
