// CP437 text to and from UTF-8, for a caller whose terminal speaks UTF-8.
//
// The characters are those of the local screen's table (cp437ToUnicode):
// bytes 0x80-0xFF become the UTF-8 form of their CP437 character, every
// byte below 0x80 (control bytes, DEL and the bytes of escape sequences)
// stays as it is. The way back turns a UTF-8 character into its CP437 byte;
// a character CP437 lacks, or one that CP437 shows only as a control glyph,
// is dropped, and so is every byte that is no part of well-formed UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kivo {

// A CP437 byte takes at most this many bytes as UTF-8.
constexpr std::size_t kMaxUtf8PerCp437 = 3;

// Writes the UTF-8 form of in[0..n) to out, which has room for
// n * kMaxUtf8PerCp437 bytes; returns how many bytes it wrote.
std::size_t cp437ToUtf8(const std::uint8_t* in, std::size_t n, std::uint8_t* out);

// UTF-8 back to CP437, one byte at a time; a character may arrive split
// across any number of reads. Holds at most the three bytes of one
// unfinished character.
class Utf8ToCp437 {
 public:
  // The CP437 byte that b completes, or -1 when it completes none (more
  // bytes are needed, or the character is dropped).
  int feed(std::uint8_t b);
  // Forgets an unfinished character.
  void reset() {
    need_ = 0;
    code_ = 0;
  }
  bool inCharacter() const { return need_ > 0; }

 private:
  int need_ = 0;       // continuation bytes still to come
  char32_t code_ = 0;  // the bits so far
  std::uint8_t lead_ = 0;
  bool second_ = false;  // the next byte is the first continuation
};

}  // namespace kivo
