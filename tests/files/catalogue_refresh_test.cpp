// A catalogue refreshed from its directory's files: existing lines kept
// byte for byte, new entries with their DIZ lines, files that are gone.
#include "files/catalogue_refresh.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
