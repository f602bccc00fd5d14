// PString: the length-prefixed string of the DOS original, at most 255 bytes.
//
// Held as a std::string whose length never exceeds 255: every operation that
// would make it longer cuts the result at 255 bytes. Bytes are CP437, never
// UTF-8. Positions in the helpers of support/ count from 1; the members here
// are 0-based like std::string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kivo {

class PString {
 public:
  static constexpr std::size_t kMaxLength = 255;

  PString() = default;
  PString(const char* s) : PString(std::string_view(s)) {}         // NOLINT: implicit by design
  PString(std::string_view s) : text_(s.substr(0, kMaxLength)) {}  // NOLINT
  PString(const std::string& s) : PString(std::string_view(s)) {}  // NOLINT
  static PString ofChar(char c) { return PString(std::string_view(&c, 1)); }

  std::size_t length() const { return text_.size(); }
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  // Byte at 0-based index i, as an unsigned value.
  std::uint8_t operator[](std::size_t i) const { return static_cast<std::uint8_t>(text_[i]); }
  const std::string& str() const { return text_; }
  std::string_view view() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  operator std::string_view() const { return text_; }  // NOLINT

  void clear() { text_.clear(); }
  // Cuts to n bytes, or pads with `fill` up to n (never past 255).
  void resize(std::size_t n, char fill = ' ') {
    text_.resize(n > kMaxLength ? kMaxLength : n, fill);
  }
  void setByte(std::size_t i, std::uint8_t b) { text_[i] = static_cast<char>(b); }
  PString substr(std::size_t pos, std::size_t n = std::string::npos) const {
    return pos >= text_.size() ? PString() : PString(std::string_view(text_).substr(pos, n));
  }

  PString& operator+=(std::string_view s) {
    std::size_t room = kMaxLength - text_.size();
    text_.append(s.substr(0, room));
    return *this;
  }
  PString& operator+=(char c) {
    if (text_.size() < kMaxLength) text_.push_back(c);
    return *this;
  }
  PString& operator+=(const PString& s) { return *this += s.view(); }
  PString& operator+=(const char* s) { return *this += std::string_view(s); }
  PString& operator+=(const std::string& s) { return *this += std::string_view(s); }

  friend PString operator+(PString a, std::string_view b) { return a += b; }
  friend PString operator+(PString a, const PString& b) { return a += b.view(); }
  friend PString operator+(PString a, const char* b) { return a += std::string_view(b); }
  friend PString operator+(PString a, const std::string& b) { return a += std::string_view(b); }
  friend PString operator+(PString a, char b) { return a += b; }
  friend PString operator+(const char* a, const PString& b) { return PString(a) += b.view(); }
  friend bool operator==(const PString& a, const PString& b) { return a.text_ == b.text_; }
  friend bool operator==(const PString& a, std::string_view b) { return a.text_ == b; }
  friend bool operator==(const PString& a, const char* b) { return a.text_ == b; }
  friend bool operator==(const PString& a, const std::string& b) { return a.text_ == b; }

 private:
  std::string text_;
};

}  // namespace kivo
