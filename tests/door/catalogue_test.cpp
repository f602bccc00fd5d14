// The file-area list (pages, numbering, the Enter prompt) and new catalogue
// entries.
#include "door/catalogue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "door/door_fixture.h"
#include "door/door_run.h"
#include "fakes/fake_drives.h"
#include "fakes/small_file_system.h"
#include "platform/fatal_io.h"
#include "platform/program_end.h"

namespace kivo {
namespace {

TEST(FileAreaLine, NumberColumnAndProperCase) {
  EXPECT_EQ(fileAreaLine(3, "GAMES AND FUN"), "File Area 3 :  Games And Fun");
  EXPECT_EQ(fileAreaLine(12, "utilities"), "File Area 12:  Utilities");
  EXPECT_EQ(fileAreaLine(200, "x"), "File Area 200:  X");
}

class CatalogueEntryTest : public ::testing::Test {
 protected:
  FakeDrives drives;
  CatalogueEntryTest() {
    drives.addDrive('D', "d");
    drives.makeDir("d/FILES");
    drives.setCurrentDirectory(drives.host("d"));
  }
};

TEST_F(CatalogueEntryTest, CreatesPadsAndAppends) {
  appendCatalogueEntry("D:\\FILES", "game.zip", "Space game");
  EXPECT_EQ(drives.readFile("d/FILES/FILES.BBS"), "GAME.ZIP     Space game\r\n");
  // A long name keeps one space before its description.
  appendCatalogueEntry("D:\\FILES\\", "averylongname.txt", "Long");
  EXPECT_EQ(drives.readFile("d/FILES/FILES.BBS"),
            "GAME.ZIP     Space game\r\nAVERYLONGNAME.TXT Long\r\n");
  // A Linux file base keeps the name's case.
  appendCatalogueEntry("D:\\FILES\\", "kernel-notes.tar.gz", "Notes", true);
  appendCatalogueEntry("D:\\FILES\\", "Doom.zip", "Doom", true);
  EXPECT_EQ(drives.readFile("d/FILES/FILES.BBS"),
            "GAME.ZIP     Space game\r\nAVERYLONGNAME.TXT Long\r\n"
            "kernel-notes.tar.gz Notes\r\nDoom.zip     Doom\r\n");
}

TEST_F(CatalogueEntryTest, TheEntryTakesThePlaceOfAnEndOfFileByte) {
  drives.writeFile("d/FILES/files.bbs", "OLD.ZIP      Old\r\n\x1A");
  appendCatalogueEntry("D:\\FILES\\", "NEW.ZIP", "New");
  EXPECT_EQ(drives.readFile("d/FILES/files.bbs"), "OLD.ZIP      Old\r\nNEW.ZIP      New\r\n");
  EXPECT_FALSE(drives.exists("d/FILES/FILES.BBS"));  // the existing name is kept
}

TEST_F(CatalogueEntryTest, OnlyPrintableCharactersReachTheCatalogue) {
  appendCatalogueEntry("D:\\FILES\\", "X.ZIP",
                       "Split\nhere\x1A"
                       "end\x1B[2J\x7F\xFF ok \x80\xFE");
  EXPECT_EQ(drives.readFile("d/FILES/FILES.BBS"),
            "X.ZIP        Split here end [2J   ok \x80\xFE\r\n");
  EXPECT_TRUE(isCatalogueCharacter(' '));
  EXPECT_TRUE(isCatalogueCharacter(0xFE));
  EXPECT_FALSE(isCatalogueCharacter(0xFF));
  EXPECT_FALSE(isCatalogueCharacter(31));
}

TEST_F(CatalogueEntryTest, AnEmptyDirectoryIsTheCurrentOne) {
  EXPECT_EQ(catalogueName(""), "FILES.BBS");
  EXPECT_EQ(catalogueName("D:"), "D:FILES.BBS");
  EXPECT_EQ(catalogueName("/srv/files/"), "/srv/files/FILES.BBS");
  EXPECT_EQ(catalogueName("D:\\FILES"), "D:\\FILES\\FILES.BBS");
  appendCatalogueEntry("", "HERE.ZIP", "In the current directory");
  EXPECT_EQ(drives.readFile("d/FILES.BBS"), "HERE.ZIP     In the current directory\r\n");
}

// A disk with room for only part of the entry: the catalogue stays as it
// was, never with half a line, and the failure is a fatal error; with room
// for all of it the entry goes in.
TEST_F(CatalogueEntryTest, AFullDiskLeavesTheCatalogueWhole) {
  SmallFileSystem disk(drives.host("d/FILES"), 64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  // The catalogue ends 10 bytes short of a page, then the disk is filled.
  std::string before;
  while (before.size() + 26 <= 4096 - 10) before += "OLD.ZIP      An old file\r\n";
  before.resize(4096 - 10, 'x');
  before += "\r\n";
  drives.writeFile("d/FILES/FILES.BBS", before);
  {
    std::ofstream filler(drives.host("d/FILES/FILLER"), std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
  }
  setFatalIoReporter([](std::string_view) {});
  int code = 0;
  try {
    appendCatalogueEntry("D:\\FILES\\", "NEW.ZIP", "A new upload that does not fit");
  } catch (const ProgramEnd& end) {
    code = end.code;
  }
  setFatalIoReporter(nullptr);
  EXPECT_NE(code, 0);
  EXPECT_EQ(drives.readFile("d/FILES/FILES.BBS"), before);

  ::unlink(drives.host("d/FILES/FILLER").c_str());
  appendCatalogueEntry("D:\\FILES\\", "NEW.ZIP", "A new upload that fits");
  EXPECT_EQ(drives.readFile("d/FILES/FILES.BBS"),
            before + "NEW.ZIP      A new upload that fits\r\n");
}

// The listing, seen by a caller on a line (ANSI, clear screen on).
class FileAreaListTest : public DoorTest {
 protected:
  static SampleOptions onLine() {
    SampleOptions o;
    o.speed = 2400;
    return o;
  }
  FileAreaListTest() : DoorTest(onLine()) {}
  void SetUp() override {
    startUp(door);
    line.sent.clear();
  }

  // FILES.RA with `count` records; names "Area n"; the records in `closed`
  // are not for this caller (no name, or too high a level, alternately).
  void areas(int count, const std::vector<int>& closed) {
    std::string bytes;
    for (int n = 1; n <= count; ++n) {
      FileArea a;
      a.setName("AREA " + std::to_string(n));
      a.setPath("C:\\FILES\\GENERAL\\");
      for (std::size_t i = 0; i < closed.size(); ++i) {
        if (closed[i] != n) continue;
        if (i % 2 == 0) {
          a.setName("");
        } else {
          a.setSecurity(500);
        }
      }
      bytes += bytesOf(a);
    }
    writeC("RA/FILES.RA", bytes);
  }

  // The caller's view cut into lines (LF CR), colour codes left in.
  std::vector<std::string> sentLines() const {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    const std::string& s = line.sent;
    while (pos <= s.size()) {
      std::size_t end = s.find("\n\r", pos);
      if (end == std::string::npos) end = s.size();
      lines.push_back(s.substr(pos, end - pos));
      pos = end + 2;
    }
    return lines;
  }
  std::vector<int> shownNumbers(std::string_view part) const {
    std::vector<int> out;
    std::size_t pos = 0;
    while ((pos = part.find("File Area ", pos)) != std::string_view::npos) {
      pos += 10;
      out.push_back(std::stoi(std::string(part.substr(pos, 3))));
    }
    return out;
  }
};

std::vector<int> range(int from, int to, const std::vector<int>& without = {}) {
  std::vector<int> v;
  for (int n = from; n <= to; ++n) {
    bool skip = false;
    for (int w : without) skip = skip || w == n;
    if (!skip) v.push_back(n);
  }
  return v;
}

TEST_F(FileAreaListTest, NineteenThenTheRestAfterEnter) {
  const std::vector<int> closed = {3, 7, 20};
  areas(28, closed);  // 25 for this caller
  line.type("\r\r");
  showFileAreas(door);

  const std::string& s = line.sent;
  std::size_t prompt = s.find("Continue [Y/n]:");
  ASSERT_NE(prompt, std::string::npos);
  EXPECT_EQ(s.find("Continue [Y/n]:", prompt + 1), std::string::npos);
  // 19 on the first page: records 1 to 22 without the three closed ones.
  EXPECT_EQ(shownNumbers(std::string_view(s).substr(0, prompt)), range(1, 22, closed));
  std::string_view rest = std::string_view(s).substr(prompt);
  EXPECT_EQ(shownNumbers(rest), range(23, 28));
  // The next page starts on a cleared screen; the BBS's prompt ends it.
  EXPECT_EQ(rest.find("Continue [Y/n]:\x1B[2J\x1B[H"), 0u);
  EXPECT_NE(rest.find("File Area 28:  Area 28\n\r\n\r"), std::string::npos);
  EXPECT_EQ(s.substr(s.size() - 27), "Press [Enter] to continue: ");
  EXPECT_EQ(line.pendingInput(), 0u);

  // The list's head: the clear screen, the title and an empty line.
  std::vector<std::string> lines = sentLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_NE(lines[0].find("You have access to the following file areas:"), std::string::npos);
}

TEST_F(FileAreaListTest, LowerCaseNStopsWithoutTheEnterPrompt) {
  areas(25, {});
  line.type("n\r");
  showFileAreas(door);
  EXPECT_EQ(shownNumbers(line.sent), range(1, 19));
  EXPECT_EQ(line.sent.find("Press [Enter]"), std::string::npos);
  EXPECT_EQ(line.pendingInput(), 1u);  // the Enter was not taken
}

TEST_F(FileAreaListTest, OtherKeysGoOnAndOnlyEnterEndsTheList) {
  areas(21, {});
  line.type("yxq\r");
  showFileAreas(door);
  EXPECT_EQ(shownNumbers(line.sent), range(1, 21));
  EXPECT_EQ(line.pendingInput(), 0u);
}

TEST_F(FileAreaListTest, TheListStopsAfterTwoHundredRecords) {
  areas(205, {});
  line.type(std::string(12, '\r'));
  showFileAreas(door);
  std::vector<int> shown = shownNumbers(line.sent);
  EXPECT_EQ(shown, range(1, 200));
  EXPECT_EQ(line.pendingInput(), 2u);  // nine pages asked, then Enter
}

}  // namespace
}  // namespace kivo
