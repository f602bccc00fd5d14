#include "dropfile/caller_store.h"

#include <algorithm>
#include <cstring>

#include "platform/ascii.h"

namespace kivo {
namespace {

// The day's counters as a new day finds them.
void startNewDay(ExitInfo& e, const ExitInfo& templateRecord) {
  e.setMinutesUsed(0);
  e.setExtraDownloadKb(0);
  e.setDownloadKbAllowance(templateRecord.downloadKbAllowance());
}

// base plus what the entry added (after - before), within 16 bits; an
// entry that took away (the allowance) takes away from base the same way.
std::uint16_t carried(std::uint16_t base, std::uint16_t before, std::uint16_t after) {
  long v = static_cast<long>(base) + static_cast<long>(after) - static_cast<long>(before);
  return static_cast<std::uint16_t>(std::clamp(v, 0L, 65535L));
}

}  // namespace

ExitInfo KeptCaller::exitInfo() const {
  ExitInfo e;
  std::memcpy(e.bytes.data(), bytes.data() + kExitInfo, ExitInfo::kSize);
  return e;
}

void KeptCaller::setExitInfo(const ExitInfo& e) {
  std::memcpy(bytes.data() + kExitInfo, e.bytes.data(), ExitInfo::kSize);
}

bool KeptCaller::isCaller(std::uint32_t record, std::string_view realName) const {
  return userRecord() == record && equalNoCase(name().view(), realName);
}

ExitInfo entryStart(const std::optional<KeptCaller>& kept, const ExitInfo& templateRecord,
                    std::string_view today) {
  if (!kept) return templateRecord;
  ExitInfo e = kept->exitInfo();
  if (kept->day().view() != today) startNewDay(e, templateRecord);
  return e;
}

KeptCaller mergeEntry(const std::optional<KeptCaller>& now, const ExitInfo& templateRecord,
                      const ExitInfo& before, const ExitInfo& after, std::uint32_t userRecord,
                      std::string_view today) {
  ExitInfo base = now ? entryStart(now, templateRecord, today) : before;
  ExitInfo merged = after;
  merged.setUploads(carried(base.uploads(), before.uploads(), after.uploads()));
  merged.setDownloads(carried(base.downloads(), before.downloads(), after.downloads()));
  merged.setUploadKb(carried(base.uploadKb(), before.uploadKb(), after.uploadKb()));
  merged.setDownloadKb(carried(base.downloadKb(), before.downloadKb(), after.downloadKb()));
  merged.setExtraDownloadKb(
      carried(base.extraDownloadKb(), before.extraDownloadKb(), after.extraDownloadKb()));
  merged.setMinutesUsed(carried(base.minutesUsed(), before.minutesUsed(), after.minutesUsed()));
  merged.setDownloadKbAllowance(carried(base.downloadKbAllowance(), before.downloadKbAllowance(),
                                        after.downloadKbAllowance()));
  KeptCaller k;
  k.setUserRecord(userRecord);
  k.setName(after.userName().view());
  k.setDay(today);
  k.setExitInfo(merged);
  return k;
}

}  // namespace kivo
