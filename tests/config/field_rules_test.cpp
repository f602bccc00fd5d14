// The text rules of the configuration form, as tables.
#include "config/field_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kivo {
namespace {

struct TextFileCase {
  const char* typed;
  const char* stored;
  std::optional<std::string> checked;  // the name opened for the check
};

TEST(TextFileRule, RewritesTheLastComponentsExtensionAndNamesTheAnsFile) {
  const TextFileCase cases[] = {
      {"C:\\RA\\TEXTFILES\\MENU.ASC", "C:\\RA\\TEXTFILES\\MENU.A*", "C:\\RA\\TEXTFILES\\MENU.ANS"},
      {"C:\\RA\\TEXTFILES\\KIVOMENU.A*", "C:\\RA\\TEXTFILES\\KIVOMENU.A*",
       "C:\\RA\\TEXTFILES\\KIVOMENU.ANS"},
      {"MENU.TXT.OLD", "MENU.A*", "MENU.ANS"},
      {"C:MENU.X", "C:MENU.A*", "C:MENU.ANS"},
      // Ends in "A*" without a dot: left alone, and cannot be checked.
      {"C:\\RA\\MENUA*", "C:\\RA\\MENUA*", std::nullopt},
      // No dot at all: unchanged, no check name.
      {"C:\\RA\\TEXTFILES\\MENU", "C:\\RA\\TEXTFILES\\MENU", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const TextFileCase& c : cases) {
    SCOPED_TRACE(c.typed);
    PString stored = textFileName(c.typed);
    EXPECT_EQ(stored.str(), c.stored);
    std::optional<PString> check = textFileCheckName(stored);
    ASSERT_EQ(check.has_value(), c.checked.has_value());
    if (check) {
      EXPECT_EQ(check->str(), *c.checked);
    }
  }
}

// A dot in a directory name used to cut the whole path at that directory.
TEST(TextFileRule, DotInADirectoryNameIsNotTheExtension) {
  EXPECT_EQ(textFileName("C:\\BBS.2\\MENU.ASC").str(), "C:\\BBS.2\\MENU.A*");
  EXPECT_EQ(textFileCheckName("C:\\BBS.2\\MENU.A*")->str(), "C:\\BBS.2\\MENU.ANS");
  // The directory's dot does not count as the file's either.
  EXPECT_EQ(textFileName("C:\\BBS.2\\MENU").str(), "C:\\BBS.2\\MENU");
  EXPECT_FALSE(textFileCheckName("C:\\BBS.2\\MENU").has_value());
  EXPECT_EQ(textFileName("/srv/bbs.d/menu.asc").str(), "/srv/bbs.d/menu.A*");
}

TEST(ExtensionRule, Table) {
  const struct {
    const char* entry;
    const char* stored;
  } cases[] = {
      {"ARJ", ".ARJ"}, {".LZH", ".LZH"}, {"ZIPS", ".IPS"}, {"", "."},
      {"AB", ".AB"},   {".A", ".A"},     {"A", ".A"},      {".", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(extensionRule(c.entry).str(), c.stored);
  }
}

TEST(CommandProgram, IsTheFirstWord) {
  EXPECT_EQ(commandProgram("C:\\BIM\\BIMODEM.COM /X").str(), "C:\\BIM\\BIMODEM.COM");
  EXPECT_EQ(commandProgram("C:\\BIM\\BIMODEM.COM").str(), "C:\\BIM\\BIMODEM.COM");
  EXPECT_EQ(commandProgram("  C:\\BIM\\BIMODEM.COM  /X").str(), "C:\\BIM\\BIMODEM.COM");
  EXPECT_EQ(commandProgram("   ").str(), "");
  EXPECT_EQ(commandProgram("").str(), "");
}

}  // namespace
}  // namespace kivo
