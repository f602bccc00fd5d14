// Record<N>: a fixed-size on-disk record held as its exact bytes.
//
// Fields are read and written at their offsets with explicit little-endian
// shifts; bytes that no accessor touches are written back exactly as read.
// A String[n] field is one length byte followed by n character bytes; only
// the first `length` characters mean anything, the rest are carried as they
// are. A length byte larger than n (a damaged record) reads as n characters,
// never past the field; the stored bytes are left as they are.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/pstring.h"

namespace kivo {

template <std::size_t N>
class Record {
 public:
  static constexpr std::size_t kSize = N;

  std::array<std::uint8_t, N> bytes{};

  std::span<std::uint8_t, N> span() { return bytes; }
  std::span<const std::uint8_t, N> span() const { return bytes; }

  std::uint8_t u8(std::size_t off) const { return at(off, 1)[0]; }
  std::uint16_t u16(std::size_t off) const {
    const std::uint8_t* p = at(off, 2);
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
  }
  std::uint32_t u32(std::size_t off) const {
    const std::uint8_t* p = at(off, 4);
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  }
  std::int16_t i16(std::size_t off) const { return static_cast<std::int16_t>(u16(off)); }
  std::int32_t i32(std::size_t off) const { return static_cast<std::int32_t>(u32(off)); }

  void setU8(std::size_t off, std::uint8_t v) { at(off, 1)[0] = v; }
  void setU16(std::size_t off, std::uint16_t v) {
    std::uint8_t* p = at(off, 2);
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
  }
  void setU32(std::size_t off, std::uint32_t v) {
    std::uint8_t* p = at(off, 4);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }

  // String[n] at off: the length byte, then n characters.
  PString str(std::size_t off, std::size_t n) const { return PString(strView(off, n)); }
  // The same characters as a view into the record, without a copy.
  std::string_view strView(std::size_t off, std::size_t n) const {
    const std::uint8_t* p = at(off, n + 1);
    std::size_t len = p[0] > n ? n : p[0];
    return std::string_view(reinterpret_cast<const char*>(p + 1), len);
  }
  // Writes s (cut to n characters) into String[n] at off; the characters
  // after the new length keep their old bytes.
  void setStr(std::size_t off, std::size_t n, std::string_view s) {
    std::uint8_t* p = at(off, n + 1);
    std::size_t len = s.size() > n ? n : s.size();
    p[0] = static_cast<std::uint8_t>(len);
    for (std::size_t i = 0; i < len; ++i) p[1 + i] = static_cast<std::uint8_t>(s[i]);
  }

  // A fixed character field without a length byte (e.g. 80 bytes of a name).
  std::string_view chars(std::size_t off, std::size_t n) const {
    return std::string_view(reinterpret_cast<const char*>(at(off, n)), n);
  }

  friend bool operator==(const Record& a, const Record& b) { return a.bytes == b.bytes; }

 private:
  const std::uint8_t* at(std::size_t off, [[maybe_unused]] std::size_t n) const {
    assert(off + n <= N && "record field past the end of its record");
    return bytes.data() + off;
  }
  std::uint8_t* at(std::size_t off, [[maybe_unused]] std::size_t n) {
    assert(off + n <= N && "record field past the end of its record");
    return bytes.data() + off;
  }
};

// Copies the first N bytes of `data` into a record; nullopt when shorter.
template <class R>
std::optional<R> recordFromBytes(std::span<const std::uint8_t> data) {
  if (data.size() < R::kSize) return std::nullopt;
  R r;
  for (std::size_t i = 0; i < R::kSize; ++i) r.bytes[i] = data[i];
  return r;
}

}  // namespace kivo
