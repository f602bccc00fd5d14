// copyFile through the DOS file layer: its result codes and its fatal
// input/output errors.
#include "support/file_copy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_drives.h"
#include "platform/fatal_io.h"
#include "platform/program_end.h"

namespace kivo {
namespace {

class CopyFile : public ::testing::Test {
 protected:
  CopyFile() {
    drives_.addDrive('C', "c");
    drives_.addDrive('D', "d");
    drives_.makeDir("d/FILES");
    setFatalIoReporter([this](std::string_view line) { reports_.emplace_back(line); });
  }
  ~CopyFile() override { setFatalIoReporter(nullptr); }
  FakeDrives drives_;
  std::vector<std::string> reports_;
};

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

TEST_F(CopyFile, CopiesWholeFilesOfEverySizeAndReplacesTheDestination) {
  for (std::size_t size : {0u, 1u, 2047u, 2048u, 2049u, 5000u}) {
    SCOPED_TRACE(size);
    drives_.writeFile("c/FILES.BAK", pattern(size));
    drives_.writeFile("d/FILES/FILES.BBS", std::string(9000, 'x'));  // longer: must not survive
    EXPECT_EQ(copyFile("C:\\FILES.BAK", "d:\\files\\files.bbs"), 0);
    EXPECT_EQ(drives_.readFile("d/FILES/FILES.BBS"), pattern(size));
  }
  EXPECT_EQ(copyFile("C:\\FILES.BAK", "D:\\FILES\\NEW.BBS"), 0);
  EXPECT_EQ(drives_.readFile("d/FILES/NEW.BBS"), pattern(5000));
  EXPECT_TRUE(reports_.empty());
}

TEST_F(CopyFile, ResultCodes) {
  drives_.writeFile("c/A.TXT", "source");
  struct Case {
    const char* source;
    const char* destination;
    int code;
  };
  const std::vector<Case> cases = {
      {"C:\\A.TXT", "C:\\A.TXT", 1},        // equal names: nothing is done
      {"C:\\MISSING.TXT", "C:\\B.TXT", 2},  // source cannot be opened
      {"C:\\NODIR\\A.TXT", "C:\\B.TXT", 2},
      {"C:\\", "C:\\B.TXT", 2},              // a directory is not a source
      {"C:\\A.TXT", "C:\\NODIR\\B.TXT", 3},  // destination cannot be created
      {"C:\\A.TXT", "E:\\B.TXT", 3},         // unset drive
      {"C:\\A.TXT", "C:\\", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " -> " + c.destination);
    EXPECT_EQ(copyFile(c.source, c.destination), c.code);
    EXPECT_EQ(drives_.readFile("c/A.TXT"), "source");
  }
  EXPECT_FALSE(drives_.exists("c/B.TXT"));
  EXPECT_TRUE(reports_.empty());
}

// Names that differ but reach one host file would have the destination's
// creation empty the source.
TEST_F(CopyFile, TwoNamesOfOneFileAreEqualNamesNotAnEmptiedFile) {
  drives_.writeFile("c/A.TXT", "precious");
  for (const char* other : {"c:\\a.txt", "\\A.TXT"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(copyFile("C:\\A.TXT", other), 1);
    EXPECT_EQ(drives_.readFile("c/A.TXT"), "precious");
  }
  EXPECT_EQ(copyFile("C:\\A.TXT", PString(drives_.host("c/A.TXT"))), 1);
  EXPECT_EQ(drives_.readFile("c/A.TXT"), "precious");
}

TEST_F(CopyFile, FullDiskEndsTheCopyEarly) {
  drives_.writeFile("c/A.TXT", pattern(3000));
  EXPECT_EQ(copyFile("C:\\A.TXT", "/dev/full"), 4);
  drives_.writeFile("c/EMPTY.TXT", "");
  EXPECT_EQ(copyFile("C:\\EMPTY.TXT", "/dev/full"), 0);  // nothing to write, nothing short
  EXPECT_TRUE(reports_.empty());
}

TEST_F(CopyFile, AReadErrorIsAFatalInputOutputError) {
  // Reading this process's memory at offset 0 fails with EIO.
  try {
    copyFile("/proc/self/mem", "C:\\OUT.BIN");
    ADD_FAILURE() << "returned";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.code, 100);
  }
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0], fatalIoMessage(100));
}

}  // namespace
}  // namespace kivo
