// Field-layout checks shared by the record tests.
//
// A layout case sets one field of a record whose every byte starts as 0xEE,
// then checks that exactly the case's bytes appear at the case's offset and
// that every other byte is still 0xEE; `check` reads the field back.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::testing {

template <class R>
struct LayoutCase {
  const char* field;
  std::size_t offset;
  std::function<void(R&)> set;
  std::vector<std::uint8_t> bytes;
  std::function<void(const R&)> check;
};

template <class R>
void expectLayout(const std::vector<LayoutCase<R>>& cases) {
  for (const LayoutCase<R>& c : cases) {
    SCOPED_TRACE(c.field);
    R r;
    r.bytes.fill(0xEE);
    c.set(r);
    for (std::size_t i = 0; i < R::kSize; ++i) {
      bool inField = i >= c.offset && i < c.offset + c.bytes.size();
      std::uint8_t want = inField ? c.bytes[i - c.offset] : 0xEE;
      ASSERT_EQ(r.bytes[i], want) << "byte " << i;
    }
    if (c.check) c.check(r);
  }
}

// Cases built from a setter/getter pair. Numbers are written as 0x5A (u8)
// or 0xA1B2 (u16, so B2 A1 on disk); strings as "XY" (02 'X' 'Y'), and a
// string case also checks that an over-long text fills exactly `capacity`
// characters and stops there.
template <class R>
LayoutCase<R> u8Case(const char* field, std::size_t offset, void (R::*set)(std::uint8_t),
                     std::uint8_t (R::*get)() const) {
  return {field,
          offset,
          [set](R& r) { (r.*set)(0x5A); },
          {0x5A},
          [get](const R& r) { EXPECT_EQ((r.*get)(), 0x5A); }};
}

template <class R>
LayoutCase<R> u16Case(const char* field, std::size_t offset, void (R::*set)(std::uint16_t),
                      std::uint16_t (R::*get)() const) {
  return {field,
          offset,
          [set](R& r) { (r.*set)(0xA1B2); },
          {0xB2, 0xA1},
          [get](const R& r) { EXPECT_EQ((r.*get)(), 0xA1B2); }};
}

template <class R, class Get>
LayoutCase<R> strCase(const char* field, std::size_t offset, std::size_t capacity,
                      void (R::*set)(std::string_view), Get get) {
  return {field,
          offset,
          [set](R& r) { (r.*set)("XY"); },
          {2, 'X', 'Y'},
          [=](const R& r) {
            EXPECT_EQ((r.*get)(), "XY");
            R full;
            full.bytes.fill(0xEE);
            (full.*set)(std::string(300, 'x'));
            EXPECT_EQ(full.bytes[offset], capacity);
            EXPECT_EQ((full.*get)().str(), std::string(capacity, 'x'));
            if (offset + 1 + capacity < R::kSize) {
              EXPECT_EQ(full.bytes[offset + 1 + capacity], 0xEE);
            }
          }};
}

// Bytes that look like nothing in particular, for round trips.
inline std::vector<std::uint8_t> patternBytes(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return v;
}

}  // namespace kivo::testing
