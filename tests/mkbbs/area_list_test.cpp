// The plain text area list of kivo-mkbbs --areas.
#include "mkbbs/area_list.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo {
namespace {

// Six lines of input give three areas, as the '#' line, the blank line and the ';' line are
// skipped. The first area ends in CR LF and the last has no line end at all, so both forms have to
// parse.
TEST(AreaList, FieldsCommentsAndBothKindsOfDirectory) {
  auto parsed = parseAreaList(
      "# name | directory | security | flags\n"
      "  General Files | C:\\FILES\\GENERAL\\ | 0 |  \r\n"
      "\n"
      "; no drive: drive C: too\n"
      "Members|\\Files\\Members|20|A2B1\n"
      "Host | /srv/files/host | 65535 | none");
  // std::get throws on the wrong alternative, so the type is asserted first. The message after <<
  // is evaluated only when the assertion fails, which is when the error alternative is there to
  // read.
  ASSERT_TRUE(std::holds_alternative<std::vector<AreaSpec>>(parsed))
      << std::get<AreaListError>(parsed).message;
  const auto& areas = std::get<std::vector<AreaSpec>>(parsed);
  ASSERT_EQ(areas.size(), 3u);
  EXPECT_EQ(areas[0].name, "General Files");
  EXPECT_EQ(areas[0].directory, "C:\\FILES\\GENERAL\\");
  // directory keeps the DOS text as written, with its closing backslash. hostDirectory loses the
  // drive and that backslash, and is relative.
  EXPECT_EQ(areas[0].hostDirectory, "FILES/GENERAL");
  EXPECT_EQ(areas[0].security, 0);
  EXPECT_EQ(areas[0].flags, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(areas[1].directory, "\\Files\\Members");
  EXPECT_EQ(areas[1].hostDirectory, "Files/Members");
  EXPECT_EQ(areas[1].security, 20);
  // The letter picks the byte and the digit the bit, counted from 1: A2 is bit 1 of byte 0 (0x02),
  // B1 is bit 0 of byte 1 (0x01).
  EXPECT_EQ(areas[1].flags, (std::array<std::uint8_t, 4>{0x02, 0x01, 0, 0}));
  EXPECT_EQ(areas[2].hostDirectory, "/srv/files/host");
  EXPECT_EQ(areas[2].security, 65535);
}

TEST(AreaList, EveryErrorNamesItsLine) {
  struct Case {
    std::string list;
    int line;
    std::string part;
  };
  const Case cases[] = {
      {"A | C:\\A | 0 |\nB | C:\\B | 65536 |\n", 2, "security '65536'"},
      {"A | C:\\A | -1 |\n", 1, "security '-1'"},
      {"A | C:\\A | |\n", 1, "security ''"},
      {"# x\n\nA | C:\\A | 0\n", 3, "four fields"},
      {"A | C:\\A | 0 | | extra\n", 1, "the fifth field is \"upload\""},
      {"A | C:\\A | 0 | | | upload\n", 1, "found 6"},
      {"A | C:\\A | 0 | | upload\nB | C:\\B | 0 | | upload\n", 2, "only one area"},
      {" | C:\\A | 0 |\n", 1, "no name"},
      {std::string(32, 'n') + " | C:\\A | 0 |\n", 1, "longer than 31"},
      {"A |  | 0 |\n", 1, "no directory"},
      {"A | C:\\" + std::string(38, 'd') + " | 0 |\n", 1, "longer than 40"},
      {"A | E:\\A | 0 |\n", 1, "only drive C:"},
      {"A | C:\\ | 0 |\n", 1, "root of drive C:"},
      {"A | ..\\up | 0 |\n", 1, "'..'"},
      {"A | /srv/../etc | 0 |\n", 1, "'..'"},
      {"A | C:\\A | 0 | E1\n", 1, "flags 'E1'"},
      {"A | C:\\A | 0 | A9\n", 1, "flags 'A9'"},
  };
  for (const Case& c : cases) {
    auto parsed = parseAreaList(c.list);
    ASSERT_TRUE(std::holds_alternative<AreaListError>(parsed)) << c.list;
    const AreaListError& e = std::get<AreaListError>(parsed);
    EXPECT_EQ(e.line, c.line) << c.list << e.message;
    EXPECT_EQ(e.message.rfind("line " + std::to_string(c.line) + ": ", 0), 0u) << e.message;
    EXPECT_NE(e.message.find(c.part), std::string::npos) << e.message;
  }
}

// FILES.RA holds 40 characters: a longer host directory is reached through
// a link in the tree (the same directory, the same link); the upload mark.
TEST(AreaList, LongHostDirectoriesGetLinksAndOneAreaTakesUploads) {
  const std::string longA = "/srv/" + std::string(40, 'a');
  const std::string longB = "/srv/" + std::string(40, 'b');
  auto parsed = parseAreaList("A | " + longA + "/ | 0 |\nShort | /srv/s | 0 | | upload\nB | " +
                              longB + " | 0 |\nA again | " + longA + " | 5 |\n");
  ASSERT_TRUE(std::holds_alternative<std::vector<AreaSpec>>(parsed))
      << std::get<AreaListError>(parsed).message;
  const auto& areas = std::get<std::vector<AreaSpec>>(parsed);
  ASSERT_EQ(areas.size(), 4u);
  const std::string targets[] = {longA, "", longB, longA};
  const char* directories[] = {"C:\\FILES\\HOST1\\", "/srv/s", "C:\\FILES\\HOST2\\",
                               "C:\\FILES\\HOST1\\"};
  const char* hosts[] = {"FILES/HOST1", "/srv/s", "FILES/HOST2", "FILES/HOST1"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(areas[i].linkTarget, targets[i]) << i;
    EXPECT_EQ(areas[i].directory, directories[i]) << i;
    EXPECT_EQ(areas[i].hostDirectory, hosts[i]) << i;
    EXPECT_EQ(areas[i].upload, i == 1) << i;
  }
}

TEST(AreaList, AListWithoutAreasIsAnError) {
  for (const char* list : {"", "\n\n", "# only\n; comments\n"}) {
    auto parsed = parseAreaList(list);
    ASSERT_TRUE(std::holds_alternative<AreaListError>(parsed)) << list;
    // No single line is at fault here, so the message carries no "line N: " prefix.
    EXPECT_EQ(std::get<AreaListError>(parsed).message, "the list holds no area");
  }
}

}  // namespace
}  // namespace kivo
