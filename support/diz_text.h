// A FILE_ID.DIZ (or DESC.SDI) as catalogue text: its lines cleaned of
// escape sequences and control bytes, kept in CP437.
//
// The text ends at its first byte 26 (the DOS end-of-file mark); lines end
// at CR LF, LF or CR; a tab is a space; each line is cleaned
// (cleanOutsideText: no ANSI colour or cursor codes, no control bytes),
// trimmed, and cut to kDizLineWidth characters; empty lines are dropped.
// At most kDizLines lines are kept: the DIZ convention's own limit of ten,
// so a DIZ of 40 lines gives its first ten.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

inline constexpr std::size_t kDizLines = 10;
inline constexpr std::size_t kDizLineWidth = 60;

// The description lines: the first is the description, the others its
// continuation. Empty when the DIZ holds no text.
std::vector<std::string> dizLines(std::string_view diz);

}  // namespace kivo
