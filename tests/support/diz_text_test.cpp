// A FILE_ID.DIZ as catalogue text.
#include "support/diz_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo {
namespace {

TEST(DizLines, CleanedTrimmedCutAndCounted) {
  // ANSI colours and a cursor move, a tab, CP437 box characters, empty
  // lines, a DOS end-of-file mark, 40 lines in all.
  std::string diz = "\r\n\x1b[1;33m  Space \x1b[5;10Hgame\x1b[0m\tv2  \r\n\r\n\xC9\xCD\xBB box\n";
  for (int i = 3; i <= 40; ++i) diz += "line " + std::to_string(i) + "\r";
  diz += "\x1A after the mark";
  const std::vector<std::string> lines = dizLines(diz);
  ASSERT_EQ(lines.size(), kDizLines);
  EXPECT_EQ(lines[0], "Space game v2");
  EXPECT_EQ(lines[1], "\xC9\xCD\xBB box");
  EXPECT_EQ(lines[2], "line 3");
  EXPECT_EQ(lines[9], "line 10");
  for (const std::string& l : lines) {
    for (char c : l) EXPECT_GE(static_cast<unsigned char>(c), 0x20u) << l;
  }
  EXPECT_EQ(dizLines(std::string(100, 'x') + "\n")[0], std::string(kDizLineWidth, 'x'));
  EXPECT_TRUE(dizLines("\x1b[2J\r\n   \r\n").empty());
  EXPECT_TRUE(dizLines("").empty());
}

}  // namespace
}  // namespace kivo
