/*
 * Converts between raw record bytes and usable values at the offsets the header names. Character
 * fields go through one padding writer, the access test reads the area's flags through the
 * range-checked accessor, and a time in seconds is split into separate date and time bytes.
 */
#include "records/transfer_records.h"

#include <cassert>

#include "platform/ascii.h"

namespace kivo {
namespace {

// Writes s into a character field of n bytes at off, padding with `fill`.
template <class R>
void setPadded(R& r, std::size_t off, std::size_t n, std::string_view s, std::uint8_t fill) {
  // Every byte of the field is written, so nothing of a longer earlier value stays behind; text
  // beyond n bytes is cut and gets no terminator.
  for (std::size_t i = 0; i < n; ++i)
    r.setU8(off + i, i < s.size() ? static_cast<std::uint8_t>(s[i]) : fill);
}

}  // namespace

std::optional<BimodemConfig> BimodemConfig::fromBytes(std::span<const std::uint8_t> data) {
  return recordFromBytes<BimodemConfig>(data);
}

PString BimodemConfig::pathListFile() const {
  std::string_view v = pathListField();
  // Without a NUL, find gives npos and substr keeps all 80 characters.
  v = v.substr(0, v.find('\0'));
  return PString(asciiTrim(v));
}

void BimodemConfig::setPathListFile(std::string_view name) {
  setPadded(*this, kPathListFile, kPathListLength, name, 0);
}

void BimodemConfig::setTransferSignature() {
  setPadded(*this, kTransferSignature, kSignature.size(), kSignature, 0);
}

std::optional<FileArea> FileArea::fromBytes(std::span<const std::uint8_t> data) {
  return recordFromBytes<FileArea>(data);
}

std::uint8_t FileArea::flag(std::size_t set) const {
  assert(set < 4 && "flag sets are A to D");
  return u8(kFlags + set);
}

void FileArea::setFlag(std::size_t set, std::uint8_t v) {
  assert(set < 4 && "flag sets are A to D");
  setU8(kFlags + set, v);
}

std::array<std::uint8_t, 4> FileArea::flagBytes() const {
  return {flag(0), flag(1), flag(2), flag(3)};
}

bool FileArea::flagsAllow(const std::array<std::uint8_t, 4>& callerFlags) const {
  for (std::size_t i = 0; i < 4; ++i) {
    std::uint8_t required = flag(i);
    // Required 0x05 against a caller's 0x04 leaves 0x04, so access is refused; a required byte of
    // 0 passes for any caller.
    if ((required & callerFlags[i]) != required) return false;
  }
  return true;
}

std::optional<TransferResult> TransferResult::fromBytes(std::span<const std::uint8_t> data) {
  return recordFromBytes<TransferResult>(data);
}

void TransferResult::stamp(std::int64_t wallSeconds) {
  // Civil date of a day count (days since 1970-01-01), proleptic Gregorian.
  std::int64_t days = wallSeconds >= 0 ? wallSeconds / 86400 : (wallSeconds - 86399) / 86400;
  // The day count was rounded down, so secs stays within 0 to 86399 even before 1970: -1 gives day
  // -1 and 23:59:59.
  std::int64_t secs = wallSeconds - days * 86400;
  // Counts from 1 March of year 0, which puts a leap day at the end of its year; an era is 400
  // years, 146097 days.
  std::int64_t z = days + 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March: wallSeconds 0 gives doy 306 and mp 10, hence month 1 and day 1.
  std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  setDay(static_cast<std::uint8_t>(day));
  setMonth(static_cast<std::uint8_t>(month));
  setHour(static_cast<std::uint8_t>(secs / 3600));
  setMinute(static_cast<std::uint8_t>(secs / 60 % 60));
  setSecond(static_cast<std::uint8_t>(secs % 60));
}

void TransferResult::setFileName(std::string_view s) {
  setPadded(*this, kFileName, kFileNameLength, s, 0);
}

void TransferResult::setDescription(std::string_view s) {
  setPadded(*this, kDescription, kDescriptionLength, s, ' ');
}

}  // namespace kivo
