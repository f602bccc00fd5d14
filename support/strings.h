// String helpers over PString: padding, cutting, case, words and numbers.
//
// Every helper takes its string by value and returns a new PString; none of
// them fails, whatever the bytes (empty, 255 bytes, bytes above 127).
// Positions count from 1. Counts and positions are 8-bit values in the
// original; here they are ints, and a value outside 0..255 behaves as the
// nearest of 0 and 255 would (so padRight(s, 300) gives 255 characters).
//
// Only the ASCII letters change case; bytes above 127 are left as they are.
// A word is a run of characters other than the space (32); tabs and every
// other byte belong to words.
#pragma once

#include <cstdint>

#include "platform/pstring.h"

namespace kivo {

// s with spaces appended up to n characters, then cut to exactly n.
PString padRight(PString s, int n);
// The first n characters when s has at least n, else s unchanged.
PString leftPart(PString s, int n);
// The last n characters when s has at least n, else s unchanged.
PString rightPart(PString s, int n);
PString upperCase(PString s);
PString lowerCase(PString s);
// lowerCase, then the first letter a-z of each word upper-cased; a non-letter
// at a word start keeps the start open ('1st place' -> '1St Place').
PString properCase(PString s);

// Position of the first character of the n-th word met scanning s from
// position p (the character at p begins a word when it is not a space); 0
// when s is empty, n is 0, p is past the end or there are fewer words.
// A p below 1 scans from 1 (position 0 would be the length byte).
int wordPosition(int p, int n, const PString& s);
int wordCount(const PString& s);
// n consecutive words of s from word f. When fewer than f + n words exist the
// rest of s from word f is returned, trailing spaces included; empty when
// word f does not exist or n is 0.
PString extractWords(const PString& s, int f, int n);

// Decimal text of v, "-" for negatives, no leading zeros or spaces.
PString intToText(std::int32_t v);
// Leading spaces, an optional "+" or "-", then decimal digits or "$" and
// hexadecimal digits, read as a 32-bit signed number; the low 16 bits are
// returned as a signed 16-bit value ("65535" is -1). 0 when s is empty or not
// a valid number: any other character (a trailing space too), no digits, or a
// value that does not fit 32 bits (decimal beyond -2147483648..2147483647,
// hexadecimal beyond $FFFFFFFF).
std::int16_t textToInt(const PString& s);

// n copies of c; a single c when n > 80; empty when n is 0 (or negative).
PString repeatChar(int n, char c);
// s with c removed: mode 'L' leading copies, 'R' trailing, 'B' both ends,
// 'A' every copy; the mode's case does not matter; any other mode returns s.
PString stripChar(char mode, char c, PString s);

}  // namespace kivo
