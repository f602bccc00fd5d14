/*
 * Moves text and flag values in and out of fixed-size binary records. The text setters share
 * setPadded, which rewrites the whole field so that no bytes of an older value remain; the access
 * test reads its required bits through flag().
 */
#include "door/records.h"

#include <cassert>

#include "doorkit/ra_records.h"

namespace kivo {
namespace {

// Writes s into a character field of n bytes at off, padding with `fill`.
template <class R>
void setPadded(R& r, std::size_t off, std::size_t n, std::string_view s, std::uint8_t fill) {
  // Text longer than n is cut, and text that fills the field gets no terminator.
  for (std::size_t i = 0; i < n; ++i)
    r.setU8(off + i, i < s.size() ? static_cast<std::uint8_t>(s[i]) : fill);
}

}  // namespace

std::optional<BimodemConfig> BimodemConfig::fromBytes(std::span<const std::uint8_t> data) {
  return recordFromBytes<BimodemConfig>(data);
}

PString BimodemConfig::pathListFile() const {
  std::string_view v = pathListField();
  // Without a zero byte find gives npos and the whole field is kept, so a name that fills it is
  // still read complete.
  v = v.substr(0, v.find('\0'));
  std::size_t first = v.find_first_not_of(' ');
  if (first == std::string_view::npos) return PString();
  std::size_t last = v.find_last_not_of(' ');
  return PString(v.substr(first, last - first + 1));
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

// Each set must hold all its required bits: required 5 passes with caller 7 (5 & 7 is 5) but fails
// with caller 4. A required byte of 0 asks for nothing.
bool FileArea::flagsAllow(const std::array<std::uint8_t, 4>& callerFlags) const {
  for (std::size_t i = 0; i < 4; ++i) {
    std::uint8_t required = flag(i);
    if ((required & callerFlags[i]) != required) return false;
  }
  return true;
}

std::optional<TransferResult> TransferResult::fromBytes(std::span<const std::uint8_t> data) {
  return recordFromBytes<TransferResult>(data);
}

void TransferResult::setFileName(std::string_view s) {
  setPadded(*this, kFileName, kFileNameLength, s, 0);
}

// Padded with spaces, unlike the file name, so the unused tail is blank text rather than zero
// bytes.
void TransferResult::setDescription(std::string_view s) {
  setPadded(*this, kDescription, kDescriptionLength, s, ' ');
}

}  // namespace kivo
