// ASCII helpers: upper case, comparison without regard to case, trimming.
//
// Only the letters a-z and A-Z have a case here; every other byte (the CP437
// letters above 127 included) stays as it is, which is how DOS compares
// file names and how the BBS's files are written.
#pragma once

#include <string>
#include <string_view>

namespace kivo {

constexpr bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

constexpr char asciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
inline std::string asciiUpper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = asciiUpper(c);
  return u;
}

constexpr bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  }
  return true;
}

// s without the leading and trailing bytes that are in `blanks`.
constexpr std::string_view asciiTrim(std::string_view s, std::string_view blanks = " ") {
  std::size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

}  // namespace kivo
