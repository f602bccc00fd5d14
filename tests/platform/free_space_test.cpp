// The free-space rule for uploads, and the free space of a small tmpfs.
#include "platform/transfer/free_space.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fakes/small_file_system.h"

namespace kivo {
namespace {

TEST(FreeSpace, TheRuleForTheFileInProgress) {
  constexpr std::uint64_t kMb = 1024 * 1024;
  struct Case {
    const char* what;
    std::optional<std::uint64_t> free;
    // What is still to come is total less received, and the upload stops when free is less than
    // minimum plus that. With 2 MB free, 1 MB minimum and 1 MB of 2 already written, the need is
    // exactly 2 MB and it goes on. The last row has received above total, where an unsigned
    // subtraction would wrap to a huge need.
    std::uint64_t minimum, total, received;
    bool stop;
  } cases[] = {
      {"no minimum", 0, 0, 10 * kMb, 0, false},
      {"the disk cannot be asked", std::nullopt, kMb, 10 * kMb, 0, false},
      {"plenty of room", 10 * kMb, kMb, 2 * kMb, 0, false},
      {"exactly the minimum left after the file", 3 * kMb, kMb, 2 * kMb, 0, false},
      {"one byte short", 3 * kMb - 1, kMb, 2 * kMb, 0, true},
      {"the part already written counts", 2 * kMb, kMb, 2 * kMb, kMb, false},
      {"size not announced: only the minimum", kMb, kMb, 0, 0, false},
      {"below the minimum whatever the file", kMb - 1, kMb, 0, 0, true},
      {"more received than announced", kMb, kMb, 100, 200, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(belowMinimumFree(c.free, c.minimum, c.total, c.received), c.stop) << c.what;
  }
}

TEST(FreeSpace, ASmallFileSystemShowsWhatIsLeft) {
  char pattern[] = "/tmp/kivo-free-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  // mkdtemp writes the final name into pattern, so the copy is taken after the call.
  const std::string dir = pattern;
  {
    SmallFileSystem disk(dir, 4 * 1024 * 1024);
    if (!disk.mounted()) {
      ::rmdir(dir.c_str());
      // The skip leaves the test before remove_all, hence the rmdir just above.
      GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    std::optional<std::uint64_t> before = freeBytesAt(dir);
    ASSERT_TRUE(before);
    EXPECT_EQ(*before, 4u * 1024 * 1024);
    // The unnamed stream is closed at the end of this statement, so the whole megabyte is written
    // before the space is measured again.
    std::ofstream(dir + "/ONE.MB", std::ios::binary) << std::string(1024 * 1024, 'x');
    std::optional<std::uint64_t> after = freeBytesAt(dir);
    ASSERT_TRUE(after);
    EXPECT_EQ(*before - *after, 1024u * 1024);
  }
  std::filesystem::remove_all(dir);
  EXPECT_FALSE(freeBytesAt(dir));
}

}  // namespace
}  // namespace kivo
