/*
 * Checks how three packed record types place their values in a raw byte array and read them back.
 * The layout tests hand expectLayout cases made of a name, an offset, a setter to run, the bytes
 * expected there and a getter check, so both directions of a field are compared with its bytes.
 * Helpers build the cases for 16-bit and length-prefixed text fields, while other shapes are
 * spelled out. The remaining tests work on the bytes directly to pin down trimming, the signature,
 * flag matching, truncation and the survival of bytes read from a file.
 */
#include "records/transfer_records.h"

#include <gtest/gtest.h>

#include <string>

#include "record_layout.h"

namespace kivo {
namespace {

using testing::expectLayout;
using testing::LayoutCase;
using testing::patternBytes;
using testing::strCase;
using testing::u16Case;

// Builds the n bytes expected of a fixed-width text field that has no length byte: the characters
// of s, then fill up to the end. A longer s is cut at n. For example, charsThen("OK", 80, ' ')
// gives O, K and 78 spaces.
std::vector<std::uint8_t> charsThen(std::string_view s, std::size_t n, std::uint8_t fill) {
  std::vector<std::uint8_t> v(n, fill);
  for (std::size_t i = 0; i < s.size() && i < n; ++i) v[i] = static_cast<std::uint8_t>(s[i]);
  return v;
}

//  BimodemConfig      off  bytes of the case
//  pathListFile        41  'P' 'L' then 78 x 00
//  transferSignature  121  'K' 'I' 'V' 'O'
//  transferMode       125  01
//  simulatedRate      126  B2 A1
//  uploadDirectory    128  02 'X' 'Y'   (79)
//  inboxDirectory     208  02 'X' 'Y'   (79)
//  simulatedOutcome   288  'A'
//  minimumFreeKb      489  D4 C3 B2 A1
TEST(BimodemConfig, EachFieldAtItsOffset) {
  using B = BimodemConfig;
  // The fields from 41 to 288 adjoin, so a width that is off by one would run into a neighbour: 41
  // + 80 characters = 121 for the signature, and 128 + 1 length byte + 79 characters = 208 for the
  // second directory.
  expectLayout<B>({
      {"pathListFile", 41, [](B& b) { b.setPathListFile("PL"); }, charsThen("PL", 80, 0),
       [](const B& b) { EXPECT_EQ(b.pathListFile(), "PL"); }},
      {"transferSignature",
       121,
       [](B& b) { b.setTransferSignature(); },
       {'K', 'I', 'V', 'O'},
       [](const B& b) { EXPECT_TRUE(b.hasTransferFields()); }},
      {"transferMode",
       125,
       [](B& b) { b.setTransferMode(TransferMode::Simulated); },
       {1},
       [](const B& b) { EXPECT_EQ(b.transferMode(), TransferMode::Simulated); }},
      u16Case<B>("simulatedRate", 126, &B::setSimulatedRate, &B::simulatedRate),
      strCase<B>("uploadDirectory", 128, 79, &B::setUploadDirectory, &B::uploadDirectory),
      strCase<B>("inboxDirectory", 208, 79, &B::setInboxDirectory, &B::inboxDirectory),
      {"simulatedOutcome",
       288,
       [](B& b) { b.setSimulatedOutcome('A'); },
       {'A'},
       [](const B& b) { EXPECT_EQ(b.simulatedOutcome(), 'A'); }},
      {"minimumFreeKb",
       489,
       [](B& b) { b.setMinimumFreeKb(0xA1B2C3D4); },
       {0xD4, 0xC3, 0xB2, 0xA1},
       [](const B& b) { EXPECT_EQ(b.minimumFreeKb(), 0xA1B2C3D4u); }},
  });
}

// The path list name is 80 characters without a length byte: it ends at
// the first NUL, and spaces around it do not count.
TEST(BimodemConfig, PathListNameIsTrimmedAndEndsAtNul) {
  struct Case {
    // A std::string, because two cases hold a NUL inside. They pass an explicit length, 16 and 6,
    // since the constructor would otherwise stop at that NUL and drop the rest.
    std::string stored;
    std::string name;
  };
  // The fourth case also fixes the order of the two steps: cutting at the NUL first leaves " X ",
  // which trims to "X", while trimming first would keep the space behind the X.
  const Case cases[] = {
      {"C:\\BIM\\PATHS.LST", "C:\\BIM\\PATHS.LST"},
      {"  C:\\BIM\\PATHS.LST   ", "C:\\BIM\\PATHS.LST"},
      {std::string("C:\\P.LST\0garbage", 16), "C:\\P.LST"},
      {std::string(" X \0 Y", 6), "X"},
      {std::string(80, ' '), ""},
      {std::string(80, 'A'), std::string(80, 'A')},  // all 80 characters count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    BimodemConfig b;
    // Spaces pad the field behind a short name, so even the first case, which stores no spaces
    // itself, needs the trailing ones dropped.
    b.bytes.fill(' ');
    for (std::size_t i = 0; i < c.stored.size(); ++i)
      b.bytes[41 + i] = static_cast<std::uint8_t>(c.stored[i]);
    b.bytes[121] = 'Z';  // the byte after the field is not part of the name
    // The field covers bytes 41 to 120, so in the case of 80 letters a read that ran one byte too
    // far would return the Z as well.
    EXPECT_EQ(b.pathListFile().str(), c.name);
  }
}

TEST(BimodemConfig, WithoutSignatureOurFieldsAreAbsent) {
  BimodemConfig b;
  EXPECT_FALSE(b.hasTransferFields());
  b.bytes[121] = 'K';
  b.bytes[122] = 'I';
  b.bytes[123] = 'V';
  // Three matching letters are not enough: the signature counts only once byte 124 matches too.
  EXPECT_FALSE(b.hasTransferFields());
  b.bytes[124] = 'O';
  EXPECT_TRUE(b.hasTransferFields());
}

//  FileArea   off  bytes of the case
//  name         0  02 'X' 'Y'   (31)
//  path        32  02 'X' 'Y'   (40)
//  security   114  B2 A1
//  flags      116  01 02 04 80
TEST(FileArea, EachFieldAtItsOffset) {
  using F = FileArea;
  expectLayout<F>({
      strCase<F>("name", 0, 31, &F::setName, &F::name),
      strCase<F>("path", 32, 40, &F::setPath, &F::path),
      u16Case<F>("security", 114, &F::setSecurity, &F::security),
      {"flags",
       116,
       [](F& f) {
         // Four different values make a swapped index visible, and they must land in index order
         // at bytes 116 to 119.
         f.setFlag(0, 0x01);
         f.setFlag(1, 0x02);
         f.setFlag(2, 0x04);
         f.setFlag(3, 0x80);
       },
       {0x01, 0x02, 0x04, 0x80},
       [](const F& f) {
         EXPECT_EQ(f.flagBytes(), (std::array<std::uint8_t, 4>{1, 2, 4, 0x80}));
       }},
  });
}

TEST(FileArea, FlagsAllowOnlyWhenTheCallerHasEveryRequiredFlag) {
  using Flags = std::array<std::uint8_t, 4>;
  struct Case {
    const char* what;
    Flags area;
    Flags caller;
    bool allowed;
  };
  // Flags are compared set by set, and all required bits must be held. Holding 0x04 in the first
  // set does not make up for the missing 0x01 in the second, and 0x80 held in set 0 does not meet
  // a requirement for 0x80 in set 3.
  const Case cases[] = {
      {"no flags required", {0, 0, 0, 0}, {0, 0, 0, 0}, true},
      {"required flag held", {0x04, 0, 0, 0}, {0x04, 0, 0, 0}, true},
      {"more flags held than required", {0x04, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}, true},
      {"first of two held, second missing", {0x04, 0x01, 0, 0}, {0x04, 0x00, 0, 0}, false},
      {"flag in the wrong set", {0, 0, 0, 0x80}, {0x80, 0, 0, 0}, false},
      {"last set required and held", {0, 0, 0, 0x80}, {0, 0, 0, 0x80}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileArea f;
    for (std::size_t i = 0; i < 4; ++i) f.setFlag(i, c.area[i]);
    EXPECT_EQ(f.flagsAllow(c.caller), c.allowed);
  }
}

//  TransferResult  off  bytes of the case
//  day               0  1F
//  month             1  0C
//  second            5  3B
//  minute            6  2A
//  hour              7  17
//  direction         8  'R'
//  fileName          9  'C' ':' then 77 x 00
//  status           88  'A'
//  description      89  'O' 'K' then 78 x 20
//  rate            169  98 BF   (-16488)
TEST(TransferResult, EachFieldAtItsOffset) {
  using T = TransferResult;
  // The texts here have fixed widths and their getters return the padding too: NULs behind the
  // file name, spaces behind the description. The rate is a signed 16-bit value, low byte first:
  // -16488 + 65536 = 49048 = 0xBF98, stored as 98 BF.
  expectLayout<T>({
      {"day", 0, [](T& t) { t.setDay(31); }, {0x1F}, [](const T& t) { EXPECT_EQ(t.day(), 31); }},
      {"month",
       1,
       [](T& t) { t.setMonth(12); },
       {0x0C},
       [](const T& t) { EXPECT_EQ(t.month(), 12); }},
      {"second",
       5,
       [](T& t) { t.setSecond(59); },
       {0x3B},
       [](const T& t) { EXPECT_EQ(t.second(), 59); }},
      {"minute",
       6,
       [](T& t) { t.setMinute(42); },
       {0x2A},
       [](const T& t) { EXPECT_EQ(t.minute(), 42); }},
      {"hour", 7, [](T& t) { t.setHour(23); }, {0x17}, [](const T& t) { EXPECT_EQ(t.hour(), 23); }},
      {"direction",
       8,
       [](T& t) { t.setDirection(TransferResult::kReceived); },
       {'R'},
       [](const T& t) { EXPECT_EQ(t.direction(), 'R'); }},
      {"fileName", 9, [](T& t) { t.setFileName("C:"); }, charsThen("C:", 79, 0),
       [](const T& t) { EXPECT_EQ(t.fileName(), std::string("C:") + std::string(77, '\0')); }},
      {"status",
       88,
       [](T& t) { t.setStatus(TransferResult::kAborted); },
       {'A'},
       [](const T& t) { EXPECT_EQ(t.status(), 'A'); }},
      {"description", 89, [](T& t) { t.setDescription("OK"); }, charsThen("OK", 80, ' '),
       [](const T& t) { EXPECT_EQ(t.description(), "OK" + std::string(78, ' ')); }},
      {"rate",
       169,
       [](T& t) { t.setRate(-16488); },
       {0x98, 0xBF},
       [](const T& t) { EXPECT_EQ(t.rate(), -16488); }},
  });
}

TEST(TransferResult, OverlongTextsStopAtTheirField) {
  TransferResult t;
  // 0xEE marks bytes that neither setter may touch. Both texts are 100 characters long, so the
  // name must stop after 79 at byte 87 and the description after 80 at byte 168, leaving the bytes
  // around them marked.
  t.bytes.fill(0xEE);
  t.setFileName(std::string(100, 'F'));
  t.setDescription(std::string(100, 'D'));
  EXPECT_EQ(t.bytes[8], 0xEE);
  EXPECT_EQ(t.fileName(), std::string(79, 'F'));
  EXPECT_EQ(t.bytes[88], 0xEE);
  EXPECT_EQ(t.description(), std::string(80, 'D'));
  EXPECT_EQ(t.bytes[169], 0xEE);
}

// Records read from file bytes keep every byte no accessor changed.
TEST(TransferRecords, RoundTripKeepsUnknownBytes) {
  // One buffer serves all three records, so it must be at least as long as the largest kSize: the
  // loops below index raw up to that size.
  std::vector<std::uint8_t> raw = patternBytes(600);
  std::optional<BimodemConfig> b = BimodemConfig::fromBytes(raw);
  ASSERT_TRUE(b.has_value());
  b->setSimulatedRate(960);
  for (std::size_t i = 0; i < BimodemConfig::kSize; ++i) {
    // A 16-bit setter owns two bytes, so both are left out of the comparison; the one-byte status
    // further down leaves out only byte 88.
    if (i != 126 && i != 127) {
      ASSERT_EQ(b->bytes[i], raw[i]) << "BimodemConfig byte " << i;
    }
  }
  std::optional<FileArea> f = FileArea::fromBytes(raw);
  ASSERT_TRUE(f.has_value());
  f->setSecurity(5);
  for (std::size_t i = 0; i < FileArea::kSize; ++i) {
    if (i != 114 && i != 115) {
      ASSERT_EQ(f->bytes[i], raw[i]) << "FileArea byte " << i;
    }
  }
  std::optional<TransferResult> t = TransferResult::fromBytes(raw);
  ASSERT_TRUE(t.has_value());
  t->setStatus(' ');
  for (std::size_t i = 0; i < TransferResult::kSize; ++i) {
    if (i != 88) {
      ASSERT_EQ(t->bytes[i], raw[i]) << "TransferResult byte " << i;
    }
  }
  // Data too short for a record yields an empty optional instead of a partly filled record.
  EXPECT_FALSE(BimodemConfig::fromBytes(patternBytes(544)).has_value());
  EXPECT_FALSE(FileArea::fromBytes(patternBytes(125)).has_value());
  EXPECT_FALSE(TransferResult::fromBytes(patternBytes(235)).has_value());
}

}  // namespace
}  // namespace kivo
