/*
 * Pins down the byte layout of DoorConfig, a record whose fields live at fixed offsets in one byte
 * array. A table of setter cases goes through the shared layout check, which proves where each
 * write lands; the reverse direction is tested by planting raw bytes and calling the getters. The
 * remaining tests cover the default values, the carrying of bytes that no setter touched, the
 * minimum input length and the lookup of display names. Each test builds its own record, so they
 * share no state and can run in any order.
 */
#include "records/door_config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "record_layout.h"

namespace kivo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One field: a setter, where it lands and the bytes it writes there.
using FieldCase = testing::LayoutCase<DoorConfig>;

//  off  field                 bytes written by the case
//  000  bimodemCommand        03 'B' 'I' 'M'
//  079  bimodemConfigFile     03 'C' 'F' 'G'
//  158  menuFile              01 'M'
//  237  helpFile              01 'H'
//  316  statisticsFile        01 'S'
//  395  logFile               02 'L' 'G'
//  472  sendAutoStart         01
//  474  primaryColour         0A 01
//  476  secondaryColour       0F 00
//  478  useDownloadCounters   01
//  479  counterFormat         0C 00
//  481  useRatios             01
//  482  defaultExtension      04 '.' 'A' 'R' 'J'
//  487  hangUpAfterTransfer   00
//  488  hotKeys               'B' 'F' 'H' 'S' 'A' 'Q'
std::vector<FieldCase> fieldCases() {
  // These cases leave `check` empty, so the layout check only compares bytes and skips the
  // read-back. Every value written differs from the 0xEE fill, even the false of
  // hangUpAfterTransfer (0), so a setter that wrote nothing would fail.
  return {
      {"bimodemCommand", 0, [](DoorConfig& c) { c.setBimodemCommand("BIM"); }, {3, 'B', 'I', 'M'}},
      {"bimodemConfigFile",
       79,
       [](DoorConfig& c) { c.setBimodemConfigFile("CFG"); },
       {3, 'C', 'F', 'G'}},
      {"menuFile", 158, [](DoorConfig& c) { c.setMenuFile("M"); }, {1, 'M'}},
      {"helpFile", 237, [](DoorConfig& c) { c.setHelpFile("H"); }, {1, 'H'}},
      {"statisticsFile", 316, [](DoorConfig& c) { c.setStatisticsFile("S"); }, {1, 'S'}},
      {"logFile", 395, [](DoorConfig& c) { c.setLogFile("LG"); }, {2, 'L', 'G'}},
      {"sendAutoStart", 472, [](DoorConfig& c) { c.setSendAutoStart(true); }, {1}},
      {"primaryColour", 474, [](DoorConfig& c) { c.setPrimaryColour(0x010A); }, {0x0A, 0x01}},
      {"secondaryColour", 476, [](DoorConfig& c) { c.setSecondaryColour(15); }, {0x0F, 0x00}},
      {"useDownloadCounters", 478, [](DoorConfig& c) { c.setUseDownloadCounters(true); }, {1}},
      {"counterFormat", 479, [](DoorConfig& c) { c.setCounterFormat(12); }, {0x0C, 0x00}},
      {"useRatios", 481, [](DoorConfig& c) { c.setUseRatios(true); }, {1}},
      {"defaultExtension",
       482,
       [](DoorConfig& c) { c.setDefaultExtension(".ARJ"); },
       {4, '.', 'A', 'R', 'J'}},
      {"hangUpAfterTransfer", 487, [](DoorConfig& c) { c.setHangUpAfterTransfer(false); }, {0}},
      {"hotKeys",
       488,
       [](DoorConfig& c) {
         const char keys[] = "BFHSAQ";
         // The bound is kHotKeyCount, not the array size: `keys` also holds a terminating NUL,
         // which must not be stored as a key. Key i lands at 488 + i, so 'Q' (i = 5) is at 493.
         for (std::size_t i = 0; i < kHotKeyCount; ++i)
           c.setHotKey(static_cast<MenuFunction>(i), keys[i]);
       },
       {'B', 'F', 'H', 'S', 'A', 'Q'}},
  };
}

TEST(DoorConfig, EachFieldWritesOnlyItsBytesAtItsOffset) { testing::expectLayout(fieldCases()); }

// Bypasses the setters, so a setter and getter that share the same wrong offset cannot hide each
// other's mistake.
TEST(DoorConfig, FieldsReadBackFromTheirBytes) {
  DoorConfig c;
  c.bytes.fill(0);
  // The length byte: 5 characters follow at offsets 1 to 5. The program name is then the text
  // before the first space, "A".
  c.bytes[0] = 5;
  std::string cmd = "A B C";
  std::copy(cmd.begin(), cmd.end(), c.bytes.begin() + 1);
  c.bytes[472] = 0x80;  // any non-zero byte is yes
  // Low byte first: 0x0A + 0x01 * 256 = 0x010A, and masking with 0xFF gives back 10.
  c.bytes[474] = 0x0A;
  c.bytes[475] = 0x01;
  c.bytes[479] = 0x07;
  c.bytes[481] = 0;
  c.bytes[488] = ' ';
  EXPECT_EQ(c.bimodemCommand(), "A B C");
  EXPECT_EQ(c.bimodemProgram(), "A");
  EXPECT_TRUE(c.sendAutoStart());
  EXPECT_EQ(c.primaryColour(), 0x010A);
  EXPECT_EQ(c.primaryColour() & 0xFF, 10);
  EXPECT_EQ(c.counterFormat(), 7);
  EXPECT_FALSE(c.useRatios());
  EXPECT_EQ(c.hotKey(MenuFunction::StartBimodem), ' ');
}

TEST(DoorConfig, DefaultsAreThoseOfAFreshInstallation) {
  DoorConfig c = defaultDoorConfig();
  EXPECT_EQ(c.bimodemCommand(), "C:\\RA\\PROTOCOL\\BIMODEM.COM");
  EXPECT_EQ(c.bimodemConfigFile(), "C:\\RA\\PROTOCOL\\BIMODEM.CFG");
  EXPECT_EQ(c.menuFile(), "C:\\RA\\TEXTFILES\\KIVOMENU.A*");
  EXPECT_EQ(c.helpFile(), "C:\\RA\\TEXTFILES\\KIVOHELP.A*");
  EXPECT_EQ(c.statisticsFile(), "C:\\RA\\TEXTFILES\\KIVOSTAT.A*");
  EXPECT_EQ(c.logFile(), "KIVO.LOG");
  EXPECT_FALSE(c.sendAutoStart());
  EXPECT_EQ(c.primaryColour(), 10);
  EXPECT_EQ(c.secondaryColour(), 15);
  EXPECT_FALSE(c.useDownloadCounters());
  EXPECT_EQ(c.counterFormat(), 1);
  EXPECT_FALSE(c.useRatios());
  EXPECT_EQ(c.defaultExtension(), ".ZIP");
  EXPECT_TRUE(c.hangUpAfterTransfer());
  EXPECT_EQ(c.hotKeys(), "123456");
  EXPECT_EQ(c.bytes[473], 0);  // spare
  EXPECT_EQ(c.bytes[487], 1);  // booleans are written as 1
}

TEST(DoorConfig, RoundTripKeepsBytesNoFieldInterprets) {
  // Longer than the record on purpose: surplus input is accepted. The pattern gives the spare byte
  // 473 the value 242 (473 * 7 + 3, modulo 256), so clearing it would show.
  std::vector<std::uint8_t> file(600);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 7 + 3);
  file[0] = 2;  // bimodemCommand: short, so its tail is carried
  std::optional<DoorConfig> c = DoorConfig::fromBytes(file);
  ASSERT_TRUE(c.has_value());
  c->setBimodemCommand("XY");
  // Writing back the value just read must change nothing, even out of range: bytes 0x1C 0x23 read
  // as 0x231C, far above the named formats 1 to 12.
  c->setCounterFormat(c->counterFormat());
  // Starts at 3 because "XY" rewrites the length byte and two characters; the old text behind them
  // must survive.
  EXPECT_TRUE(std::equal(c->bytes.begin() + 3, c->bytes.end(), file.begin() + 3));
  EXPECT_EQ(c->bytes[473], file[473]);
}

TEST(DoorConfig, ShortRecordIsRefused) {
  // One byte short: the six hot keys from 488 end at 493, so a full record takes 494 bytes.
  std::vector<std::uint8_t> file(493, 0);
  EXPECT_FALSE(DoorConfig::fromBytes(file).has_value());
  file.push_back(0);
  EXPECT_TRUE(DoorConfig::fromBytes(file).has_value());
}

TEST(DoorConfig, NameTables) {
  EXPECT_EQ(colourName(0), "Black");
  EXPECT_EQ(colourName(7), "Light Grey");
  EXPECT_EQ(colourName(15), "White");
  // Colours count from 0 to 15 but counter formats from 1 to 12; a number just outside either
  // range yields an empty name.
  EXPECT_EQ(colourName(16), "");
  EXPECT_EQ(counterFormatName(1), "[00]");
  EXPECT_EQ(counterFormatName(6), "<0000>");
  EXPECT_EQ(counterFormatName(12), "{0000}");
  EXPECT_EQ(counterFormatName(0), "");
  EXPECT_EQ(counterFormatName(13), "");
}

}  // namespace
}  // namespace kivo
