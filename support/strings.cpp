/*
 * Text helpers that return a new value and leave the caller's string as it was. Cutting and
 * padding share one count limit; the word functions treat only spaces as separators, and positions
 * count from 1 with 0 for not found. Number parsing returns 0 for text it rejects, so the result
 * alone does not tell a bad number from a real zero.
 */
#include "support/strings.h"

#include <string>

namespace kivo {
namespace {

// The lower limit matters before the casts to size_t, where a negative count would turn huge.
int clampCount(int n) { return n < 0 ? 0 : (n > 255 ? 255 : n); }

bool isLower(std::uint8_t b) { return b >= 'a' && b <= 'z'; }
bool isUpper(std::uint8_t b) { return b >= 'A' && b <= 'Z'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

PString padRight(PString s, int n) {
  // This also shortens: ABC with n = 2 gives AB.
  s.resize(static_cast<std::size_t>(clampCount(n)), ' ');
  return s;
}

PString leftPart(PString s, int n) {
  std::size_t k = static_cast<std::size_t>(clampCount(n));
  return s.length() >= k ? s.substr(0, k) : s;
}

PString rightPart(PString s, int n) {
  std::size_t k = static_cast<std::size_t>(clampCount(n));
  return s.length() >= k ? s.substr(s.length() - k, k) : s;
}

PString upperCase(PString s) {
  for (std::size_t i = 0; i < s.length(); ++i)
    if (isLower(s[i])) s.setByte(i, static_cast<std::uint8_t>(s[i] - 'a' + 'A'));
  return s;
}

PString lowerCase(PString s) {
  for (std::size_t i = 0; i < s.length(); ++i)
    if (isUpper(s[i])) s.setByte(i, static_cast<std::uint8_t>(s[i] - 'A' + 'a'));
  return s;
}

PString properCase(PString s) {
  s = lowerCase(s);
  bool wordStart = true;
  for (std::size_t i = 0; i < s.length(); ++i) {
    // wordStart survives characters that are not letters, so 2nd becomes 2Nd; only a space sets it
    // again, so mary-ann becomes Mary-ann.
    if (wordStart && isLower(s[i])) {
      s.setByte(i, static_cast<std::uint8_t>(s[i] - 'a' + 'A'));
      wordStart = false;
    } else if (!wordStart && s[i] == ' ') {
      wordStart = true;
    }
  }
  return s;
}

int wordPosition(int p, int n, const PString& s) {
  const int len = static_cast<int>(s.length());
  n = clampCount(n);
  if (p < 1) p = 1;
  if (len == 0 || n == 0 || p > len) return 0;
  // Starting true makes position p count as a word start even inside a word: from p = 2 in 'ab
  // cd', word 1 is at 2.
  bool inSpaces = true;
  int found = 0;
  for (int i = p; i <= len; ++i) {
    if (s[static_cast<std::size_t>(i - 1)] == ' ') {
      inSpaces = true;
    } else if (inSpaces) {
      inSpaces = false;
      if (++found == n) return i;
    }
  }
  return 0;
}

int wordCount(const PString& s) {
  bool inSpaces = true;
  int found = 0;
  for (std::size_t i = 0; i < s.length(); ++i) {
    if (s[i] == ' ') {
      inSpaces = true;
    } else if (inSpaces) {
      inSpaces = false;
      ++found;
    }
  }
  return found;
}

PString extractWords(const PString& s, int f, int n) {
  const int a = wordPosition(1, f, s);
  if (a == 0) return PString();
  // n + 1 words from a: word f itself and the n that follow it.
  const int b = wordPosition(a, clampCount(n) + 1, s);
  // No word follows the range, so the rest is returned with its trailing spaces.
  if (b == 0) return s.substr(static_cast<std::size_t>(a - 1));
  // In 'one two three', f = 2 and n = 1 give a = 5 and b = 9; stepping back over the space leaves
  // e = 7 and 'two'. With n = 0, b equals a and the result is empty.
  int e = b - 1;
  while (e >= a && s[static_cast<std::size_t>(e - 1)] == ' ') --e;
  if (e < a) return PString();
  return s.substr(static_cast<std::size_t>(a - 1), static_cast<std::size_t>(e - a + 1));
}

PString intToText(std::int32_t v) { return PString(std::to_string(v)); }

std::int16_t textToInt(const PString& s) {
  const std::string_view t = s.view();
  std::size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  // The magnitude, kept within what 32 bits can carry (at most 2^32).
  std::uint64_t magnitude = 0;
  bool hex = false;
  if (i < t.size() && t[i] == '$') {
    hex = true;
    ++i;
  }
  if (i == t.size()) return 0;  // no digits
  for (; i < t.size(); ++i) {
    int d = hex ? hexValue(t[i]) : (t[i] >= '0' && t[i] <= '9' ? t[i] - '0' : -1);
    // One bad character, a trailing space included, makes the whole result 0.
    if (d < 0) return 0;
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
    // Tested at each digit, so the 64-bit product cannot overflow however long the text is.
    if (magnitude > 0xFFFFFFFFull) return 0;
  }
  std::uint32_t bits;
  if (hex) {
    // Hexadecimal fills all 32 bits: $FFFFFFFF is -1.
    bits = static_cast<std::uint32_t>(magnitude);
  } else {
    if (magnitude > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return 0;
    bits = static_cast<std::uint32_t>(magnitude);
  }
  if (negative) bits = 0u - bits;
  // Only the low 16 bits are kept: 70000 gives 4464 and 40000 gives -25536.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(bits & 0xFFFFu));
}

PString repeatChar(int n, char c) {
  if (n <= 0) return PString();
  // Above 80 the result is a single c, not a run cut to 80.
  if (n > 80) return PString::ofChar(c);
  return PString(std::string(static_cast<std::size_t>(n), c));
}

PString stripChar(char mode, char c, PString s) {
  const std::string_view t = s.view();
  std::size_t first = 0, last = t.size();
  switch (mode) {
    case 'A':
    case 'a': {
      std::string out;
      for (char ch : t)
        if (ch != c) out.push_back(ch);
      return PString(out);
    }
    case 'L':
    case 'l':
      while (first < last && t[first] == c) ++first;
      break;
    case 'R':
    case 'r':
      while (last > first && t[last - 1] == c) --last;
      break;
    case 'B':
    case 'b':
      while (first < last && t[first] == c) ++first;
      while (last > first && t[last - 1] == c) --last;
      break;
    default:
      return s;
  }
  // A string made only of c leaves first equal to last, which gives an empty result.
  return PString(t.substr(first, last - first));
}

}  // namespace kivo
