// A catalogue refreshed from its directory's files: existing lines kept
// byte for byte, new entries with their DIZ lines, files that are gone.
#include "files/catalogue_refresh.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/test_archives.h"
#include "platform/archive_description.h"
#include "support/diz_text.h"

namespace kivo {
namespace {

std::vector<std::string> describeAs(const std::string& name) {
  if (name == "doom.zip") return {"Doom shareware", "by id Software"};
  return {"No description"};
}

TEST(CatalogueRefresh, KeepsEveryLineAndAddsTheNewFilesInNameOrder) {
  // Counters, a continuation line, a header, LF and CR LF line ends, a
  // long name and a last line without an end.
  const std::string before =
      "=== Games ===\n"
      "TETRIS.ZIP   [07] Blocks\r\n"
      "             | falling down\r\n"
      "kernel-notes.tar.gz [02] Notes\r\n"
      "old.zip      Gone since";
  const CatalogueRefresh r = refreshCatalogue(
      before, {"Tetris.ZIP", "kernel-notes.tar.gz", "doom.zip", "Arkanoid.lzh"}, describeAs, false);
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(r.text, before +
                        "\r\n"
                        "Arkanoid.lzh No description\r\n"
                        "doom.zip     Doom shareware\r\n"
                        "             | by id Software\r\n");
  EXPECT_EQ(r.added, (std::vector<std::string>{"Arkanoid.lzh", "doom.zip"}));
  EXPECT_EQ(r.gone, (std::vector<std::string>{"old.zip"}));

  // Nothing new: the catalogue stays as it is.
  const CatalogueRefresh again =
      refreshCatalogue(r.text, {"doom.zip", "Tetris.ZIP"}, describeAs, false);
  EXPECT_FALSE(again.changed);
  EXPECT_EQ(again.text, r.text);
}

TEST(CatalogueRefresh, RemovesGoneEntriesWithTheirContinuationLinesOnlyWhenAsked) {
  const std::string before =
      "GONE.ZIP     Gone\r\n"
      "             | its second line\r\n"
      "+ its third line\r\n"
      "KEPT.ZIP     Kept\r\n"
      "\x1A"
      "junk after the mark\r\n";
  const CatalogueRefresh r = refreshCatalogue(before, {"kept.zip"}, describeAs, true);
  EXPECT_EQ(r.text, "KEPT.ZIP     Kept\r\n");
  EXPECT_EQ(r.gone, (std::vector<std::string>{"GONE.ZIP"}));
  EXPECT_TRUE(r.changed);
}

// A ZIP whose FILE_ID.DIZ has ANSI colours and cursor codes and 40 lines:
// ten clean lines, the first the description, the rest continuation lines.
TEST(CatalogueRefresh, AnAnsiDizOfFortyLinesBecomesTenCleanLines) {
  std::string diz;
  for (int i = 1; i <= 40; ++i)
    diz += "\x1b[1;3" + std::to_string(i % 8) + "m\x1b[" + std::to_string(i) + ";1HLine " +
           std::to_string(i) + "\x1b[0m\r\n";
  const std::string path = ::testing::TempDir() + "/ansi-diz.zip";
  ASSERT_TRUE(kivo::testing::writeArchive(path, kivo::testing::Kind::Zip, {{"FILE_ID.DIZ", diz}}));
  const ArchiveDescription d = readArchiveDescription(path);
  ASSERT_EQ(d.outcome, ArchiveOutcome::Description) << d.problem;
  const std::vector<std::string> lines = newEntryLines("ansi-diz.zip", dizLines(d.text));
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "ansi-diz.zip Line 1");
  EXPECT_EQ(lines[9], "             | Line 10");
  for (const std::string& l : lines) EXPECT_EQ(l.find('\x1b'), std::string::npos) << l;
}

TEST(CatalogueRefresh, NamesThatAreNotCatalogued) {
  for (const char* name :
       {".hidden", "FILES.BBS", "files.bak", "kiv@coun.jnl", "my file.zip", "bell\x07.txt", ""})
    EXPECT_FALSE(cataloguedName(name)) << name;
  for (const char* name : {"doom.zip", "kernel-notes.tar.gz", "FILE_ID.DIZ"})
    EXPECT_TRUE(cataloguedName(name)) << name;
  EXPECT_FALSE(cataloguedName(std::string(201, 'a')));
  EXPECT_EQ(newEntryLines("averylongname.txt", {"Long"}),
            (std::vector<std::string>{"averylongname.txt Long"}));
}

}  // namespace
}  // namespace kivo
