#include "records/ra_records.h"

#include <gtest/gtest.h>

#include "record_layout.h"

namespace kivo {
namespace {

using testing::expectLayout;
using testing::LayoutCase;
using testing::patternBytes;
using testing::strCase;
using testing::u16Case;
using testing::u8Case;

//  ExitInfo        off  bytes of the case
//  baudRate          0  B2 A1
//  userName        241  02 'X' 'Y'   (35 characters at most)
//  userLocation    277  02 'X' 'Y'   (25)
//  userFieldC      303  02 'X' 'Y'   (15)
//  dataPhone       319  02 'X' 'Y'   (12)
//  voicePhone      332  02 'X' 'Y'   (12)
//  lastCallTime    345  02 'X' 'Y'   (5)
//  lastCallDate    351  02 'X' 'Y'   (8)
//  userFlags1      360  5A
//  flagsA..flagsD  361  5A, 362 5A, 363 5A, 364 5A
//  netmailCredit   365  B2 A1
//  messagesPosted  369  B2 A1        highestMessageRead 371  B2 A1
//  securityLevel   373  B2 A1        timesCalled        375  B2 A1
//  uploads         377  B2 A1        downloads          379  B2 A1
//  uploadKb        381  B2 A1        downloadKb         383  B2 A1
//  extraDownloadKb 385  B2 A1        minutesUsed        387  B2 A1
//  screenLength    389  B2 A1
//  userFlags2      392  5A
//  nextEventTime   400  02 'X' 'Y'   (5)
//  timeLeft        435  B2 A1        systemValueF       449  B2 A1
//  downloadKbAllowance 451  B2 A1
//  returnTime      453  02 'X' 'Y'   (5)
//  wantChat        475  5A
//  handle          929  02 'X' 'Y'   (35)
//  firstCallDate  1046  02 'X' 'Y'   (33)
//  birthDate      1080  02 'X' 'Y'   (8)
//  textCode6Date  1089  02 'X' 'Y'   (93)
//  snFlag         1183  5A
TEST(ExitInfo, EachFieldAtItsOffset) {
  using E = ExitInfo;
  expectLayout<E>({
      u16Case<E>("baudRate", 0, &E::setBaudRate, &E::baudRate),
      strCase<E>("userName", 241, 35, &E::setUserName, &E::userName),
      strCase<E>("userLocation", 277, 25, &E::setUserLocation, &E::userLocation),
      strCase<E>("userFieldC", 303, 15, &E::setUserFieldC, &E::userFieldC),
      strCase<E>("dataPhone", 319, 12, &E::setDataPhone, &E::dataPhone),
      strCase<E>("voicePhone", 332, 12, &E::setVoicePhone, &E::voicePhone),
      strCase<E>("lastCallTime", 345, 5, &E::setLastCallTime, &E::lastCallTime),
      strCase<E>("lastCallDate", 351, 8, &E::setLastCallDate, &E::lastCallDate),
      u8Case<E>("userFlags1", 360, &E::setUserFlags1, &E::userFlags1),
      u8Case<E>("flagsA", 361, &E::setFlagsA, &E::flagsA),
      u8Case<E>("flagsB", 362, &E::setFlagsB, &E::flagsB),
      u8Case<E>("flagsC", 363, &E::setFlagsC, &E::flagsC),
      u8Case<E>("flagsD", 364, &E::setFlagsD, &E::flagsD),
      u16Case<E>("netmailCredit", 365, &E::setNetmailCredit, &E::netmailCredit),
      u16Case<E>("messagesPosted", 369, &E::setMessagesPosted, &E::messagesPosted),
      u16Case<E>("highestMessageRead", 371, &E::setHighestMessageRead, &E::highestMessageRead),
      u16Case<E>("securityLevel", 373, &E::setSecurityLevel, &E::securityLevel),
      u16Case<E>("timesCalled", 375, &E::setTimesCalled, &E::timesCalled),
      u16Case<E>("uploads", 377, &E::setUploads, &E::uploads),
      u16Case<E>("downloads", 379, &E::setDownloads, &E::downloads),
      u16Case<E>("uploadKb", 381, &E::setUploadKb, &E::uploadKb),
      u16Case<E>("downloadKb", 383, &E::setDownloadKb, &E::downloadKb),
      u16Case<E>("extraDownloadKb", 385, &E::setExtraDownloadKb, &E::extraDownloadKb),
      u16Case<E>("minutesUsed", 387, &E::setMinutesUsed, &E::minutesUsed),
      u16Case<E>("screenLength", 389, &E::setScreenLength, &E::screenLength),
      u8Case<E>("userFlags2", 392, &E::setUserFlags2, &E::userFlags2),
      strCase<E>("nextEventTime", 400, 5, &E::setNextEventTime, &E::nextEventTime),
      u16Case<E>("timeLeft", 435, &E::setTimeLeft, &E::timeLeft),
      u16Case<E>("systemValueF", 449, &E::setSystemValueF, &E::systemValueF),
      u16Case<E>("downloadKbAllowance", 451, &E::setDownloadKbAllowance, &E::downloadKbAllowance),
      strCase<E>("returnTime", 453, 5, &E::setReturnTime, &E::returnTime),
      u8Case<E>("wantChat", 475, &E::setWantChat, &E::wantChat),
      strCase<E>("handle", 929, 35, &E::setHandle, &E::handle),
      strCase<E>("firstCallDate", 1046, 33, &E::setFirstCallDate, &E::firstCallDate),
      strCase<E>("birthDate", 1080, 8, &E::setBirthDate, &E::birthDate),
      strCase<E>("textCode6Date", 1089, 93, &E::setTextCode6Date, &E::textCode6Date),
      u8Case<E>("snFlag", 1183, &E::setSnFlag, &E::snFlag),
  });
}

TEST(ExitInfo, FlagSetsByIndexAreTheNamedSets) {
  ExitInfo e;
  e.setFlags(0, 0x01);
  e.setFlags(1, 0x02);
  e.setFlags(2, 0x04);
  e.setFlags(3, 0x80);
  EXPECT_EQ(e.flagsA(), 0x01);
  EXPECT_EQ(e.flagsB(), 0x02);
  EXPECT_EQ(e.flagsC(), 0x04);
  EXPECT_EQ(e.flagsD(), 0x80);
  EXPECT_EQ(e.flags(3), 0x80);
  EXPECT_EQ(e.flagBytes(), (std::array<std::uint8_t, 4>{0x01, 0x02, 0x04, 0x80}));
}

// The terminal and clear-screen bits change one bit and keep the others.
TEST(ExitInfo, TerminalBitsTouchOnlyTheirBit) {
  struct Case {
    const char* name;
    std::size_t offset;
    std::uint8_t bit;
    void (ExitInfo::*set)(bool);
    bool (ExitInfo::*get)() const;
  };
  const Case cases[] = {
      {"wantsClearScreen", 360, 0x02, &ExitInfo::setWantsClearScreen, &ExitInfo::wantsClearScreen},
      {"hasAnsi", 360, 0x08, &ExitInfo::setHasAnsi, &ExitInfo::hasAnsi},
      {"hasAvatar", 392, 0x02, &ExitInfo::setHasAvatar, &ExitInfo::hasAvatar},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExitInfo e;
    e.bytes[c.offset] = 0x50;
    (e.*c.set)(true);
    EXPECT_EQ(e.bytes[c.offset], 0x50 | c.bit);
    EXPECT_TRUE((e.*c.get)());
    e.bytes[c.offset] = 0xFF;
    (e.*c.set)(false);
    EXPECT_EQ(e.bytes[c.offset], 0xFF & ~c.bit);
    EXPECT_FALSE((e.*c.get)());
  }
}

//  RaConfig           off  bytes of the case
//  bellStartTime      595  02 'X' 'Y'  (5)     bellEndTime        601  02 'X' 'Y'  (5)
//  textFilePath       812  02 'X' 'Y'  (60)    systemName        1258  02 'X' 'Y'  (151)
//  logFileName       1410  02 'X' 'Y'  (62)    monochromeScreen  1473  5A
//  directVideo       1475  5A                  snowCheck         1476  5A
//  inactivitySeconds 1479  B2 A1               statusForeground  1524  5A
//  statusBackground  1525  5A                  windowForeground  1528  5A
//  windowBackground  1529  5A                  multiLine         1538  5A
//  logStyle          1547  5A                  enterPrompt       2545  02 'X' 'Y'  (42)
//  morePrompt        2588  02 'X' 'Y'  (40)
TEST(RaConfig, EachFieldAtItsOffset) {
  using C = RaConfig;
  expectLayout<C>({
      strCase<C>("bellStartTime", 595, 5, &C::setBellStartTime, &C::bellStartTime),
      strCase<C>("bellEndTime", 601, 5, &C::setBellEndTime, &C::bellEndTime),
      strCase<C>("textFilePath", 812, 60, &C::setTextFilePath, &C::textFilePath),
      strCase<C>("systemName", 1258, 151, &C::setSystemName, &C::systemName),
      strCase<C>("logFileName", 1410, 62, &C::setLogFileName, &C::logFileName),
      u8Case<C>("monochromeScreen", 1473, &C::setMonochromeScreen, &C::monochromeScreen),
      u8Case<C>("directVideo", 1475, &C::setDirectVideo, &C::directVideo),
      u8Case<C>("snowCheck", 1476, &C::setSnowCheck, &C::snowCheck),
      u16Case<C>("inactivitySeconds", 1479, &C::setInactivitySeconds, &C::inactivitySeconds),
      u8Case<C>("statusForeground", 1524, &C::setStatusForeground, &C::statusForeground),
      u8Case<C>("statusBackground", 1525, &C::setStatusBackground, &C::statusBackground),
      u8Case<C>("windowForeground", 1528, &C::setWindowForeground, &C::windowForeground),
      u8Case<C>("windowBackground", 1529, &C::setWindowBackground, &C::windowBackground),
      u8Case<C>("multiLine", 1538, &C::setMultiLine, &C::multiLine),
      u8Case<C>("logStyle", 1547, &C::setLogStyle, &C::logStyle),
      strCase<C>("enterPrompt", 2545, 42, &C::setEnterPrompt, &C::enterPrompt),
      strCase<C>("morePrompt", 2588, 40, &C::setMorePrompt, &C::morePrompt),
  });
}

//  UserOnRecord  off  bytes
//  name            0  02 'X' 'Y'  (66: the rest of the record)
TEST(UserOnRecord, NameAtOffsetZero) {
  using U = UserOnRecord;
  expectLayout<U>({strCase<U>("name", 0, 66, &U::setName, &U::name)});
}

// Reading a record from file bytes and changing the fields the door
// changes leaves every other byte as it was read.
TEST(ExitInfo, RoundTripKeepsEveryOtherByte) {
  std::vector<std::uint8_t> file = patternBytes(1600);  // longer than one record
  std::optional<ExitInfo> e = ExitInfo::fromBytes(file);
  ASSERT_TRUE(e.has_value());
  e->setSecurityLevel(200);
  e->setTimeLeft(5);
  e->setReturnTime("12:34");
  e->setSnFlag(1);
  for (std::size_t i = 0; i < ExitInfo::kSize; ++i) {
    bool changed =
        (i >= 373 && i < 375) || (i >= 435 && i < 437) || (i >= 453 && i < 459) || i == 1183;
    if (!changed) {
      ASSERT_EQ(e->bytes[i], file[i]) << "byte " << i;
    }
  }
  EXPECT_EQ(e->securityLevel(), 200);
  EXPECT_EQ(e->returnTime(), "12:34");
}

TEST(RaRecords, ShortDataIsRefusedWholeRecordAccepted) {
  EXPECT_FALSE(ExitInfo::fromBytes(patternBytes(1492)).has_value());
  EXPECT_TRUE(ExitInfo::fromBytes(patternBytes(1493)).has_value());
  EXPECT_FALSE(RaConfig::fromBytes(patternBytes(3185)).has_value());
  std::vector<std::uint8_t> cfg = patternBytes(3186);
  std::optional<RaConfig> c = RaConfig::fromBytes(cfg);
  ASSERT_TRUE(c.has_value());
  EXPECT_TRUE(std::equal(c->bytes.begin(), c->bytes.end(), cfg.begin()));
  EXPECT_FALSE(UserOnRecord::fromBytes(patternBytes(66)).has_value());
  EXPECT_TRUE(UserOnRecord::fromBytes(patternBytes(67)).has_value());
}

}  // namespace
}  // namespace kivo
