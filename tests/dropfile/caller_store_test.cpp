// The kept callers' records: the layout, where an entry starts, the day's
// counters on a new day, and the merge after an entry (counters added on
// top of what another node wrote meanwhile).
#include "dropfile/caller_store.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

ExitInfo templateRecord() {
  ExitInfo t;
  t.setUserName("Template");
  t.setDownloadKbAllowance(500);
  t.setSecurityLevel(10);
  return t;
}

// A caller's record after some days on the system.
ExitInfo used(std::uint16_t downloads, std::uint16_t kb, std::uint16_t todayKb,
              std::uint16_t minutes, std::uint16_t allowance) {
  ExitInfo e = templateRecord();
  e.setUserName("Jane Doe");
  e.setDownloads(downloads);
  e.setDownloadKb(kb);
  e.setExtraDownloadKb(todayKb);
  e.setMinutesUsed(minutes);
  e.setDownloadKbAllowance(allowance);
  return e;
}

KeptCaller kept(const ExitInfo& e, const char* day) {
  KeptCaller k;
  k.setUserRecord(17);
  k.setName("Jane Doe");
  k.setDay(day);
  k.setExitInfo(e);
  return k;
}

TEST(KeptCaller, FieldsAtTheirOffsets) {
  KeptCaller k = kept(used(3, 30, 5, 7, 400), "2027-01-02");
  EXPECT_EQ(k.bytes.size(), 1544u);
  EXPECT_EQ(k.bytes[0], 17);
  EXPECT_EQ(k.bytes[4], 8);  // "Jane Doe"
  EXPECT_EQ(k.bytes[5], 'J');
  EXPECT_EQ(k.bytes[40], 10);
  EXPECT_EQ(k.bytes[41], '2');
  EXPECT_EQ(k.bytes[51 + ExitInfo::kDownloads], 3);
  EXPECT_EQ(k.exitInfo(), used(3, 30, 5, 7, 400));
  EXPECT_TRUE(k.isCaller(17, "JANE DOE"));
  EXPECT_FALSE(k.isCaller(18, "Jane Doe"));
  EXPECT_FALSE(k.isCaller(17, "Jane Do"));
}

TEST(EntryStart, TheTemplateTheKeptRecordOrANewDay) {
  EXPECT_EQ(entryStart(std::nullopt, templateRecord(), "2027-01-02"), templateRecord());
  ExitInfo same =
      entryStart(kept(used(3, 30, 5, 7, 400), "2027-01-02"), templateRecord(), "2027-01-02");
  EXPECT_EQ(same, used(3, 30, 5, 7, 400));
  // The next day: the totals stay, the day's counters start again.
  ExitInfo next =
      entryStart(kept(used(3, 30, 5, 7, 400), "2027-01-02"), templateRecord(), "2027-01-03");
  EXPECT_EQ(next.downloads(), 3);
  EXPECT_EQ(next.downloadKb(), 30);
  EXPECT_EQ(next.extraDownloadKb(), 0);
  EXPECT_EQ(next.minutesUsed(), 0);
  EXPECT_EQ(next.downloadKbAllowance(), 500);
}

TEST(MergeEntry, AddsWhatTheEntryAddedOnTopOfTheRecordAsItIsNow) {
  const ExitInfo before = used(3, 30, 5, 7, 400);
  ExitInfo after = used(5, 42, 17, 12, 388);
  after.setSecurityLevel(0);  // locked out: the door's fields win
  // First entry of the caller: the record is the door's.
  KeptCaller first = mergeEntry(std::nullopt, templateRecord(), before, after, 17, "2027-01-02");
  EXPECT_EQ(first.exitInfo(), after);
  EXPECT_TRUE(first.isCaller(17, "Jane Doe"));
  EXPECT_EQ(first.day().str(), "2027-01-02");
  // Another node of the same caller booked 1 file, 10 K meanwhile.
  KeptCaller meanwhile = kept(used(4, 40, 15, 9, 390), "2027-01-02");
  ExitInfo m = mergeEntry(meanwhile, templateRecord(), before, after, 17, "2027-01-02").exitInfo();
  EXPECT_EQ(m.downloads(), 4 + 2);
  EXPECT_EQ(m.downloadKb(), 40 + 12);
  EXPECT_EQ(m.extraDownloadKb(), 15 + 12);
  EXPECT_EQ(m.minutesUsed(), 9 + 5);
  EXPECT_EQ(m.downloadKbAllowance(), 390 - 12);
  EXPECT_EQ(m.securityLevel(), 0);
  // Within 16 bits either way.
  KeptCaller full = kept(used(65535, 65535, 65535, 65535, 0), "2027-01-02");
  ExitInfo f = mergeEntry(full, templateRecord(), before, after, 17, "2027-01-02").exitInfo();
  EXPECT_EQ(f.downloads(), 65535);
  EXPECT_EQ(f.downloadKbAllowance(), 0);
}

}  // namespace
}  // namespace kivo
