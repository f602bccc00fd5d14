/*
 * Checks how a DOS-style path string is split, with tables whose rows hold a path and the text
 * wanted from each function. The first table covers ordinary paths, and the later tests cover
 * length limits, unknown part numbers and odd bytes. Bad input is expected to give empty or
 * shortened parts, not an error.
 */
#include "support/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo {
namespace {

// baseName has no column of its own, because it must give the same text as pathPart 2.
struct PathCase {
  PString path;
  PString directory, name, extension;  // pathPart 1, 2, 3
  PString drive, withoutDrive, ext;    // driveLetter, directoryWithoutDrive, extensionText
};

TEST(Paths, SplitsIntoDriveDirectoryNameAndExtension) {
  const std::vector<PathCase> cases = {
      {"D:\\FILES\\GAME.ZIP", "D:\\FILES\\", "GAME", ".ZIP", "D", "\\FILES", "ZIP"},
      {"d:\\files\\game.zip", "d:\\files\\", "game", ".zip", "D", "\\files", "zip"},
      {"D:\\GAME.ZIP", "D:\\", "GAME", ".ZIP", "D", "\\", "ZIP"},
      {"D:GAME.ZIP", "D:", "GAME", ".ZIP", "D", "", "ZIP"},
      {"README", "", "README", "", "", "", ""},
      {"A.B.Z", "", "A", ".B.Z", "", "", "B.Z"},
      {"FILE.", "", "FILE", ".", "", "", "."},  // the lone dot stays
      {"\\RA\\MSGS\\", "\\RA\\MSGS\\", "", "", "", "\\RA\\MSGS", ""},
      {"C:\\", "C:\\", "", "", "C", "\\", ""},
      {"C:", "C:", "", "", "C", "", ""},
      {"LONGFILENAME.TEXT", "", "LONGFILE", ".TEX", "", "", "TEX"},
      {"..\\UP\\X.Y", "..\\UP\\", "X", ".Y", "", "..\\UP", "Y"},
      {"DIR.EXT\\NAME", "DIR.EXT\\", "NAME", "", "", "DIR.EXT", ""},
      {"1:\\X", "1:\\", "X", "", "1", "\\", ""},  // whatever sits before ':'
      {"/srv/bbs/kivo.cfg", "/srv/bbs/", "kivo", ".cfg", "", "/srv/bbs", "cfg"},
      {"", "", "", "", "", "", ""},
  };
  for (const PathCase& c : cases) {
    // The quotes keep the empty path visible in a failure message.
    SCOPED_TRACE("'" + c.path.str() + "'");
    EXPECT_EQ(pathPart(c.path, 1), c.directory);
    EXPECT_EQ(pathPart(c.path, 2), c.name);
    EXPECT_EQ(pathPart(c.path, 3), c.extension);
    EXPECT_EQ(baseName(c.path), c.name);
    EXPECT_EQ(driveLetter(c.path), c.drive);
    EXPECT_EQ(directoryWithoutDrive(c.path), c.withoutDrive);
    EXPECT_EQ(extensionText(c.path), c.ext);
  }
}

TEST(Paths, PartsAreCutToTheirDosLengths) {
  const std::string dir = "C:\\" + std::string(70, 'D') + "\\";  // 74 characters
  const PString path = PString(dir) + "ABCDEFGHIJ.EXTRA";
  // The directory is limited to 67 characters, so "C:\" and 64 of the 70 D's remain.
  EXPECT_EQ(pathPart(path, 1), PString(dir.substr(0, 67)));
  EXPECT_EQ(pathPart(path, 2), "ABCDEFGH");
  EXPECT_EQ(pathPart(path, 3), ".EXT");
  // Without "C:", 65 of those 67 characters are left. The closing "\" already went in the cut, so
  // nothing more is removed.
  EXPECT_EQ(directoryWithoutDrive(path),
            PString(dir.substr(2, 65)));  // cut first: no trailing "\" left
}

TEST(Paths, OtherPartNumbersGiveEmpty) {
  for (int k : {0, 4, -1, 255}) EXPECT_EQ(pathPart("C:\\A\\B.C", k), "") << k;
}

TEST(Paths, BadInputNeverFails) {
  struct Case {
    PString path;
    PString directory, name, extension;
  };
  std::string high;
  // Runs from 128 to 255 and then from 128 to 254. No byte is a dot, colon or slash, so the whole
  // string counts as a name.
  for (int i = 0; i < 255; ++i) high.push_back(static_cast<char>(128 + i % 128));
  // The last row passes its lengths, because a plain literal would end at the first zero byte.
  const std::vector<Case> cases = {
      {std::string(255, '.'), "", "", "...."},
      {std::string(255, '\\'), std::string(67, '\\'), "", ""},
      {std::string(255, ':'), std::string(67, ':'), "", ""},
      {std::string(255, 'N'), "", "NNNNNNNN", ""},
      {high, "", high.substr(0, 8), ""},
      {"\\", "\\", "", ""},
      {".", "", "", "."},
      {"..", "", "", ".."},
      {std::string("A\0B.C\0", 6), "", std::string("A\0B", 3), std::string(".C\0", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.length());
    EXPECT_EQ(pathPart(c.path, 1), c.directory);
    EXPECT_EQ(pathPart(c.path, 2), c.name);
    EXPECT_EQ(pathPart(c.path, 3), c.extension);
    EXPECT_LE(directoryWithoutDrive(c.path).length(), 67u);
    EXPECT_LE(driveLetter(c.path).length(), 1u);
    EXPECT_LE(extensionText(c.path).length(), 4u);
  }
  // The cut to 67 comes first, then one trailing "\" goes, which leaves 66.
  EXPECT_EQ(directoryWithoutDrive(std::string(255, '\\')), PString(std::string(66, '\\')));
  EXPECT_EQ(directoryWithoutDrive("\\\\"), "\\");
  EXPECT_EQ(driveLetter(std::string(255, ':')), ":");
  // The extension part is "...." and loses its leading dot, while a lone "." is kept as it is.
  EXPECT_EQ(extensionText(std::string(255, '.')), "...");
}

}  // namespace
}  // namespace kivo
