// The description inside an archive: a table of archives made here with
// libarchive's writer (zip, 7z, tar.gz with and without FILE_ID.DIZ or
// DESC.SDI), a corrupt zip, a zip bomb, a non-archive, and the limits.
#include "platform/archive_description.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace kivo {
namespace {

namespace fs = std::filesystem;

struct Member {
  std::string name;
  std::string data;
};

enum class Kind { Zip, SevenZip, TarGz };

// Writes an archive of these members; the data of a member may be large
// (a bomb) and is written in pieces.
void writeArchive(const std::string& path, Kind kind, const std::vector<Member>& members) {
  archive* a = archive_write_new();
  if (kind == Kind::Zip) archive_write_set_format_zip(a);
  if (kind == Kind::SevenZip) archive_write_set_format_7zip(a);
  if (kind == Kind::TarGz) {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  }
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK) << archive_error_string(a);
  for (const Member& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
    ASSERT_EQ(archive_write_data(a, m.data.data(), m.data.size()),
              static_cast<la_ssize_t>(m.data.size()));
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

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
    writeArchive(path(c.name), c.kind, c.members);
    const ArchiveDescription d = readArchiveDescription(path(c.name));
    EXPECT_EQ(d.outcome, c.outcome) << d.problem;
    EXPECT_EQ(d.text, c.text);
  }
}

TEST_F(ArchiveTest, CorruptNonArchivesAndLimitsAreUnreadable) {
  // A zip cut in the middle of its first member's header and garbled.
  writeArchive(path("good.zip"), Kind::Zip, {{"FILE_ID.DIZ", kDiz}, {"B.BIN", "bbbb"}});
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
  writeArchive(path("deep.tar.gz"), Kind::TarGz,
               {{"BIG.BIN", std::string(2 * 1024 * 1024, '\0')}, {"FILE_ID.DIZ", kDiz}});
  ArchiveLimits small;
  small.unpackedBytes = 1024 * 1024;
  const ArchiveDescription deep = readArchiveDescription(path("deep.tar.gz"), small);
  EXPECT_EQ(deep.outcome, ArchiveOutcome::Unreadable);
  EXPECT_NE(deep.problem.find("gave up"), std::string::npos) << deep.problem;
  EXPECT_EQ(readArchiveDescription(path("deep.tar.gz")).outcome, ArchiveOutcome::Description);

  ArchiveLimits few;
  few.entries = 1;
  EXPECT_EQ(readArchiveDescription(path("good.zip"), few).outcome, ArchiveOutcome::Description);
  writeArchive(path("late.zip"), Kind::Zip, {{"A", "a"}, {"B", "b"}, {"FILE_ID.DIZ", kDiz}});
  EXPECT_EQ(readArchiveDescription(path("late.zip"), few).outcome, ArchiveOutcome::Unreadable);
}

}  // namespace
}  // namespace kivo
