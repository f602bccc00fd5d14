#include "platform/cp437_utf8.h"

#include <array>

#include "platform/screen.h"

namespace kivo {
namespace {

struct Utf8Form {
  std::uint8_t length;
  std::uint8_t bytes[kMaxUtf8PerCp437];
};

// The UTF-8 forms of 0x80-0xFF, made once from the screen's table.
const std::array<Utf8Form, 128>& highForms() {
  static const std::array<Utf8Form, 128> forms = [] {
    std::array<Utf8Form, 128> t{};
    for (int i = 0; i < 128; ++i) {
      char32_t u = cp437ToUnicode(static_cast<std::uint8_t>(0x80 + i));
      Utf8Form& f = t[static_cast<std::size_t>(i)];
      if (u < 0x800) {
        f = {2,
             {static_cast<std::uint8_t>(0xC0 | (u >> 6)),
              static_cast<std::uint8_t>(0x80 | (u & 0x3F)), 0}};
      } else {
        f = {3,
             {static_cast<std::uint8_t>(0xE0 | (u >> 12)),
              static_cast<std::uint8_t>(0x80 | ((u >> 6) & 0x3F)),
              static_cast<std::uint8_t>(0x80 | (u & 0x3F))}};
      }
    }
    return t;
  }();
  return forms;
}

}  // namespace

std::size_t cp437ToUtf8(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  const std::array<Utf8Form, 128>& forms = highForms();
  std::uint8_t* o = out;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t b = in[i];
    if (b < 0x80) {
      *o++ = b;
      continue;
    }
    // All three bytes are copied whatever the length: one store pattern,
    // no branch on the length; the unused one is overwritten next.
    const Utf8Form& f = forms[b - 0x80u];
    o[0] = f.bytes[0];
    o[1] = f.bytes[1];
    o[2] = f.bytes[2];
    o += f.length;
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
