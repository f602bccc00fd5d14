// The callers' records kivo-dropfile keeps between entries (a DOOR32.SYS or
// DOOR.SYS BBS keeps none the door can read back): the pure half. The file
// is read and written, under its lock, by apps/kivo-dropfile.cpp.
//
// RA/KIVODROP.DAT in the tree: one record of 1544 bytes per caller, in the
// order they first came, no header:
//      0 u32 the user record number the drop file gave (0: none given)
//      4 S35 the caller's real name, as EXITINFO.BBS has it
//     40 S10 the day of the last update, YYYY-MM-DD (local time)
//     51 EXITINFO.BBS as the door left it, 1493 bytes
// A caller's record is the one with his record number and his name (the
// name compared without case); nothing else is a key.
//
// Choices of ours:
// - An entry starts from the kept record, else from the template; the drop
//   file then gives what the BBS decides for this call (name, alias,
//   security, minutes, terminal, speed, location, screen length).
// - On a day after the kept one, the day's counters start again as the BBS
//   would at the first call of a day: minutes used today and the kilobytes
//   downloaded today go to 0, the download allowance back to the
//   template's.
// - After the door the record is merged, not replaced: the counters get
//   what this entry added (its EXITINFO.BBS after minus before), on top of
//   the record as it is now, so two nodes of one caller at once both count;
//   every other field is the door's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/record.h"
#include "records/ra_records.h"

namespace kivo {

class KeptCaller : public Record<1544> {
 public:
  static constexpr std::size_t kUserRecord = 0;
  static constexpr std::size_t kName = 4;
  static constexpr std::size_t kDay = 40;
  static constexpr std::size_t kExitInfo = 51;

  std::uint32_t userRecord() const { return u32(kUserRecord); }
  void setUserRecord(std::uint32_t v) { setU32(kUserRecord, v); }
  PString name() const { return str(kName, 35); }
  void setName(std::string_view s) { setStr(kName, 35, s); }
  PString day() const { return str(kDay, 10); }
  void setDay(std::string_view s) { setStr(kDay, 10, s); }
  ExitInfo exitInfo() const;
  void setExitInfo(const ExitInfo& e);
  bool isCaller(std::uint32_t record, std::string_view realName) const;
};

// The record an entry starts from: the kept one with a new day's counters
// reset, or the template.
ExitInfo entryStart(const std::optional<KeptCaller>& kept, const ExitInfo& templateRecord,
                    std::string_view today);

// The kept record after an entry: `before` is what the door was given,
// `after` what it left, `now` the caller's record as the file has it now
// (another node may have changed it meanwhile; nullopt: none yet).
KeptCaller mergeEntry(const std::optional<KeptCaller>& now, const ExitInfo& templateRecord,
                      const ExitInfo& before, const ExitInfo& after, std::uint32_t userRecord,
                      std::string_view today);

}  // namespace kivo
