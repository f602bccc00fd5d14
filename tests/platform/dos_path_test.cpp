// DOS path names to host paths and back, against a real temporary tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_drives.h"
#include "platform/dos_drives.h"

namespace kivo {
namespace {

std::function<std::optional<std::string>(const std::string&)> lookupFrom(
    std::map<std::string, std::string> vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(DriveMapFromLookup, ReadsDriveDirectoriesAndCurrentDrive) {
  DriveMap map = DriveMap::fromLookup(
      lookupFrom(
          {{"KIVO_DRIVE_C", "/srv/bbs/c/"}, {"KIVO_DRIVE_D", "files"}, {"KIVO_DRIVE", "d:"}}),
      "/home/sysop");
  EXPECT_EQ(map.root('C'), "/srv/bbs/c");
  EXPECT_EQ(map.root('d'), "/home/sysop/files");  // relative to the current directory
  EXPECT_EQ(map.root('E'), "");
  EXPECT_EQ(map.root('1'), "");
  EXPECT_EQ(map.current, 'D');
  EXPECT_EQ(map.currentDirectory, "/home/sysop");
}

TEST(DriveMapFromLookup, DefaultCurrentDriveHoldsTheCurrentDirectory) {
  struct Case {
    std::map<std::string, std::string> vars;
    const char* cwd;
    char current;
  };
  const std::vector<Case> cases = {
      {{{"KIVO_DRIVE_D", "/bbs"}}, "/bbs/node1", 'D'},
      {{{"KIVO_DRIVE_D", "/bbs"}}, "/bbs", 'D'},
      {{{"KIVO_DRIVE_D", "/bbs"}}, "/bbsx", 'C'},  // a prefix of the name is not a parent
      {{{"KIVO_DRIVE_D", "/bbs"}, {"KIVO_DRIVE_E", "/bbs/files"}},
       "/bbs/files/x",
       'E'},  // the deepest
      {{}, "/anywhere", 'C'},
      {{{"KIVO_DRIVE_D", "/bbs"}, {"KIVO_DRIVE", "ZZ"}},
       "/bbs",
       'D'},  // an unusable setting is ignored
      {{{"KIVO_DRIVE", "q"}}, "/", 'Q'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cwd);
    EXPECT_EQ(DriveMap::fromLookup(lookupFrom(c.vars), c.cwd).current, c.current);
  }
}

class DosPath : public ::testing::Test {
 protected:
  DosPath() {
    c_ = drives_.addDrive('C', "c");
    d_ = drives_.addDrive('D', "d");
    drives_.makeDir("c/RA/Msgs");
    drives_.writeFile("c/RA/FILES.RA", "x");
    drives_.makeDir("d/Files");
    drives_.setCurrentDirectory(c_ + "/RA");
  }
  std::string resolve(std::string_view dos) {
    std::string host;
    int r = resolveDosPath(dos, host);
    return r == 0 ? host : "error " + std::to_string(r);
  }
  FakeDrives drives_;
  std::string c_, d_;
};

TEST_F(DosPath, MapsDrivesSeparatorsAndCase) {
  struct Case {
    std::string dos;
    std::string host;
  };
  const std::vector<Case> cases = {
      {"C:\\RA\\FILES.RA", c_ + "/RA/FILES.RA"},
      {"c:\\ra\\files.ra", c_ + "/RA/FILES.RA"},  // each component matched without case
      {"C:/RA/files.ra", c_ + "/RA/FILES.RA"},
      {"C:\\RA\\MSGS\\", c_ + "/RA/Msgs"},
      {"\\FILES\\", c_ + "/FILES"},  // current drive C; missing names kept as given
      {"D:\\FILES\\GAME.ZIP", d_ + "/Files/GAME.ZIP"},
      {"kivo.#$$", c_ + "/RA/kivo.#$$"},  // relative: the current directory
      {"msgs\\..\\files.ra", c_ + "/RA/FILES.RA"},
      {".\\FILES.RA", c_ + "/RA/FILES.RA"},
      {"D:files", d_ + "/Files"},   // another drive: relative to its root
      {"C:msgs", c_ + "/RA/Msgs"},  // the drive of the current directory: relative to it
      {"NODIR\\X.TXT", c_ + "/RA/NODIR/X.TXT"},
      {"NODIR\\..\\files.ra", c_ + "/RA/FILES.RA"},  // matching resumes after a missing component
      {"files.ra.", c_ + "/RA/FILES.RA"},            // DOS drops trailing dots
      {"/nowhere/Passwd", "/nowhere/Passwd"},        // host path used as it is ...
      {c_ + "/RA/files.ra", c_ + "/RA/FILES.RA"},    // ... its last component in any case
      {c_ + "/ra/files.ra", c_ + "/ra/files.ra"},    // (the others as given)
      {c_ + "/RA/", c_ + "/RA/"},
      {"E:\\X", "error 3"},  // unset drive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos);
    EXPECT_EQ(resolve(c.dos), c.host);
  }
  EXPECT_EQ(resolve(std::string_view("C:\\A\0B", 6)), "error 3");  // a NUL in the name
}

TEST_F(DosPath, DotDotNeverClimbsAboveADriveRoot) {
  struct Case {
    const char* dos;
    std::string host;
  };
  const std::vector<Case> cases = {
      {"C:\\..\\..\\RA", c_ + "/RA"},
      {"\\..", c_},
      {"..\\..\\..\\..\\d", c_ + "/d"},  // from C:\RA upwards: stops at C:\, not at the host's
      {"D:..\\..", d_},
      {"C:\\RA\\..\\..\\RA\\FILES.RA", c_ + "/RA/FILES.RA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos);
    EXPECT_EQ(resolve(c.dos), c.host);
  }
}

TEST_F(DosPath, CurrentDriveSettingDecidesWhereBackslashPathsGo) {
  drives_.setCurrentDrive('D');
  EXPECT_EQ(resolve("\\FILES\\A.ZIP"), d_ + "/Files/A.ZIP");
  drives_.setCurrentDrive('E');  // a current drive without a directory
  EXPECT_EQ(resolve("\\FILES"), "error 3");
  EXPECT_EQ(resolve("FILES.RA"), c_ + "/RA/FILES.RA");  // relative names still follow the directory
}

TEST_F(DosPath, SeveralCaseMatchesPickTheSmallestName) {
  drives_.writeFile("c/RA/Menu.asc", "1");
  drives_.writeFile("c/RA/MENU.ASC", "2");
  EXPECT_EQ(resolve("menu.asc"), c_ + "/RA/MENU.ASC");
  EXPECT_EQ(resolve("Menu.asc"), c_ + "/RA/Menu.asc");  // the exact name first
}

TEST_F(DosPath, OutsideEveryDriveRelativeNamesFollowTheHostDirectory) {
  drives_.makeDir("elsewhere/sub");
  drives_.setCurrentDirectory(drives_.host("elsewhere/sub"));
  EXPECT_EQ(resolve("..\\X"), drives_.host("elsewhere/X"));
}

TEST_F(DosPath, HostPathsMapBackThroughTheDrives) {
  drives_.addDrive('E', "d/Files");  // nested inside D: the deeper drive wins
  struct Case {
    std::string host;
    std::string dos;
  };
  const std::vector<Case> cases = {
      {c_ + "/RA/FILES.RA", "C:\\RA\\FILES.RA"}, {c_, "C:\\"},
      {d_ + "/Files/GAME.ZIP", "E:\\GAME.ZIP"},  {d_ + "/Files/../x", "D:\\x"},
      {"FILES.RA", "C:\\RA\\FILES.RA"},  // relative to the current directory
      {"/nowhere/at/all", "/nowhere/at/all"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(hostToDosPath(c.host), c.dos);
  }
}

TEST_F(DosPath, ReverseMappingFollowsSymbolicLinksInTheRoots) {
  ASSERT_EQ(::symlink(d_.c_str(), drives_.host("link").c_str()), 0);
  drives_.map().setRoot('D', drives_.host("link"));
  drives_.apply();
  EXPECT_EQ(hostToDosPath(d_ + "/Files/NEW.ZIP"), "D:\\Files\\NEW.ZIP");
  EXPECT_EQ(hostToDosPath(drives_.host("link/Files")), "D:\\Files");
}

TEST_F(DosPath, ReverseThenForwardGivesTheSameFile) {
  std::string dos = hostToDosPath(c_ + "/RA/FILES.RA");
  EXPECT_EQ(resolve(dos), c_ + "/RA/FILES.RA");
}

}  // namespace
}  // namespace kivo
