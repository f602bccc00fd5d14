#include "platform/cp437_utf8.h"

#include <array>

#include "platform/screen.h"

namespace kivo {
namespace {

// The UTF-8 form of every byte, made once from the screen's table: the
// bytes in bits 0-23 (first byte lowest), the length in bits 24-31; a byte
// below 0x80 is its own form. One word per byte keeps the loop below free
// of branches (ANSI art mixes both kinds at random) and keeps the form in a
// register while it is stored.
const std::array<std::uint32_t, 256>& forms() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t b = 0; b < 256; ++b) {
      char32_t u = b < 0x80 ? b : cp437ToUnicode(static_cast<std::uint8_t>(b));
      if (u < 0x80) {
        t[b] = (1u << 24) | u;
      } else if (u < 0x800) {
        t[b] = (2u << 24) | ((0x80u | (u & 0x3F)) << 8) | (0xC0u | (u >> 6));
      } else {
        t[b] = (3u << 24) | ((0x80u | (u & 0x3F)) << 16) | ((0x80u | ((u >> 6) & 0x3F)) << 8) |
               (0xE0u | (u >> 12));
      }
    }
    return t;
  }();
  return table;
}

}  // namespace

std::size_t cp437ToUtf8(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  const std::uint32_t* form = forms().data();
  std::uint8_t* o = out;
  for (std::size_t i = 0; i < n; ++i) {
    // All three bytes are stored whatever the length; those past it are
    // overwritten by the next form (out has room for three per byte).
    const std::uint32_t f = form[in[i]];
    o[0] = static_cast<std::uint8_t>(f);
    o[1] = static_cast<std::uint8_t>(f >> 8);
    o[2] = static_cast<std::uint8_t>(f >> 16);
    o += f >> 24;
  }
  return static_cast<std::size_t>(o - out);
}

int Utf8ToCp437::feed(std::uint8_t b) {
  if (need_ > 0) {
    bool continuation = (b & 0xC0) == 0x80;
    // Overlong forms, surrogates and code points past U+10FFFF.
    if (continuation && second_ &&
        ((lead_ == 0xE0 && b < 0xA0) || (lead_ == 0xED && b >= 0xA0) ||
         (lead_ == 0xF0 && b < 0x90) || (lead_ == 0xF4 && b >= 0x90)))
      continuation = false;
    if (continuation) {
      second_ = false;
      code_ = (code_ << 6) | (b & 0x3F);
      if (--need_ > 0) return -1;
      int c = unicodeToCp437(code_);
      code_ = 0;
      return c >= 0x80 ? c : -1;
    }
    // A character cut short: it is dropped, and b starts afresh.
    reset();
  }
  if (b < 0x80) return b;
  if (b >= 0xC2 && b <= 0xF4) {
    lead_ = b;
    second_ = true;
    need_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    code_ = b & (b >= 0xF0 ? 0x07 : b >= 0xE0 ? 0x0F : 0x1F);
  }
  return -1;  // a lead byte, or a byte that starts no character
}

}  // namespace kivo
