// The description inside an archive: a table of archives made with
// libarchive's writer (fakes/test_archives.h) (zip, 7z, tar.gz with and without FILE_ID.DIZ or
// DESC.SDI), a corrupt zip, a zip bomb, a non-archive, and the limits.
#include "platform/archive_description.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fakes/test_archives.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

using kivo::testing::Kind;
using kivo::testing::Member;
using kivo::testing::writeArchive;

class ArchiveTest : public ::testing::Test {
 protected:
  ArchiveTest() {
    std::string pattern = (fs::temp_directory_path() / "kivo-archive-XXXXXX").string();
    dir = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~ArchiveTest() override { fs::remove_all(dir); }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  std::string dir;
};

const std::string kDiz = "Space game v2\r\nDodge the asteroids\r\n";

TEST_F(ArchiveTest, TheTableOfArchives) {
  const std::string bombData(32 * 1024 * 1024, 'A');  // unpacks to 32 MB, packs to ~32 KB
  struct Case {
    const char* name;
    Kind kind;
    std::vector<Member> members;
    ArchiveOutcome outcome;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"diz.zip",
       Kind::Zip,
       {{"GAME.EXE", "MZ..."}, {"FILE_ID.DIZ", kDiz}},
       ArchiveOutcome::Description,
       kDiz},
      {"lower.zip", Kind::Zip, {{"docs/file_id.diz", kDiz}}, ArchiveOutcome::Description, kDiz},
      {"plain.zip",
       Kind::Zip,
       {{"README.TXT", "no description here"}},
       ArchiveOutcome::NoDescription,
       ""},
      {"diz.7z",
       Kind::SevenZip,
       {{"a.bin", "1234"}, {"FILE_ID.DIZ", kDiz}},
       ArchiveOutcome::Description,
       kDiz},
      {"plain.7z", Kind::SevenZip, {{"a.bin", "1234"}}, ArchiveOutcome::NoDescription, ""},
      {"diz.tar.gz",
       Kind::TarGz,
       {{"notes/README", "x"}, {"FILE_ID.DIZ", kDiz}},
       ArchiveOutcome::Description,
       kDiz},
      {"sdi.tar.gz",
       Kind::TarGz,
       {{"DESC.SDI", "Described by DESC.SDI"}},
       ArchiveOutcome::Description,
       "Described by DESC.SDI"},
      // FILE_ID.DIZ wins over a DESC.SDI met before it.
      {"both.zip",
       Kind::Zip,
       {{"DESC.SDI", "the SDI"}, {"FILE_ID.DIZ", kDiz}},
       ArchiveOutcome::Description,
       kDiz},
      // A DIZ that unpacks to 32 MB is read up to the limit only.
      {"bomb.zip",
       Kind::Zip,
       {{"FILE_ID.DIZ", bombData}, {"PAYLOAD.BIN", bombData}},
       ArchiveOutcome::Description,
       std::string(16 * 1024, 'A')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeArchive(path(c.name), c.kind, c.members));
    const ArchiveDescription d = readArchiveDescription(path(c.name));
    EXPECT_EQ(d.outcome, c.outcome) << d.problem;
    EXPECT_EQ(d.text, c.text);
  }
}

TEST_F(ArchiveTest, CorruptNonArchivesAndLimitsAreUnreadable) {
  // A zip cut in the middle of its first member's header and garbled.
  ASSERT_TRUE(
      writeArchive(path("good.zip"), Kind::Zip, {{"FILE_ID.DIZ", kDiz}, {"B.BIN", "bbbb"}}));
  std::string bytes;
  {
    std::ifstream in(path("good.zip"), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (std::size_t i = 4; i < 40 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);
  std::ofstream(path("corrupt.zip"), std::ios::binary) << bytes;
  EXPECT_EQ(readArchiveDescription(path("corrupt.zip")).outcome, ArchiveOutcome::Unreadable);

  std::ofstream(path("readme.txt"), std::ios::binary) << "just text, no archive\n";
  EXPECT_EQ(readArchiveDescription(path("readme.txt")).outcome, ArchiveOutcome::Unreadable);
  EXPECT_EQ(readArchiveDescription(path("missing.zip")).outcome, ArchiveOutcome::Unreadable);

  // A tar.gz whose DIZ lies behind more than the unpacked budget.
  ASSERT_TRUE(
      writeArchive(path("deep.tar.gz"), Kind::TarGz,
                   {{"BIG.BIN", std::string(2 * 1024 * 1024, '\0')}, {"FILE_ID.DIZ", kDiz}}));
  ArchiveLimits small;
  small.unpackedBytes = 1024 * 1024;
  const ArchiveDescription deep = readArchiveDescription(path("deep.tar.gz"), small);
  EXPECT_EQ(deep.outcome, ArchiveOutcome::Unreadable);
  EXPECT_NE(deep.problem.find("gave up"), std::string::npos) << deep.problem;
  EXPECT_EQ(readArchiveDescription(path("deep.tar.gz")).outcome, ArchiveOutcome::Description);

  ArchiveLimits few;
  few.entries = 1;
  EXPECT_EQ(readArchiveDescription(path("good.zip"), few).outcome, ArchiveOutcome::Description);
  ASSERT_TRUE(
      writeArchive(path("late.zip"), Kind::Zip, {{"A", "a"}, {"B", "b"}, {"FILE_ID.DIZ", kDiz}}));
  EXPECT_EQ(readArchiveDescription(path("late.zip"), few).outcome, ArchiveOutcome::Unreadable);
}

}  // namespace
}  // namespace kivo
