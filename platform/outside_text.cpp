#include "platform/outside_text.h"

#include <cstdint>
#include <utility>

namespace kivo {
namespace {

constexpr std::uint8_t kBel = 0x07;
constexpr std::uint8_t kCan = 0x18;
constexpr std::uint8_t kSub = 0x1A;
constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kDel = 0x7F;

bool isC0(std::uint8_t b) { return b < 0x20; }

// ECMA-48's sequences, recognised just far enough to drop them whole.
class OutsideTextCleaner {
 public:
  void feed(std::uint8_t b) {
    // Bytes that act in every state: ESC starts a sequence (ending a string
    // only when it is the ESC of ST), CAN and SUB cancel one.
    if (b == kEsc) {
      state_ = state_ == State::String ? State::StringEsc : State::AfterEsc;
      return;
    }
    if (b == kCan || b == kSub) {
      state_ = State::Text;
      return;
    }
    switch (state_) {
      case State::Text:
        if (!isC0(b) && b != kDel) out_ += static_cast<char>(b);
        break;
      case State::AfterEsc:
        if (b == '[') {
          state_ = State::Csi;  // CSI
        } else if (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_') {
          state_ = State::String;  // OSC, DCS, SOS, PM, APC
        } else if (b >= 0x20 && b <= 0x2F) {
          state_ = State::EscIntermediate;  // nF: ESC ( B and the like
        } else if (b >= 0x30 && b <= 0x7E) {
          state_ = State::Text;  // Fp, Fe, Fs: ESC 7, ESC M, ESC c
        } else if (b >= 0x80) {
          state_ = State::Text;  // no sequence: the character stays
          out_ += static_cast<char>(b);
        }
        break;  // a C0 byte or DEL inside the sequence is dropped
      case State::Csi:
        if (b >= 0x40 && b <= 0x7E) {
          state_ = State::Text;  // the final byte
        } else if (b >= 0x80) {
          state_ = State::Text;  // a broken sequence ends at a character
          out_ += static_cast<char>(b);
        }
        break;  // parameters, intermediates, C0 and DEL
      case State::EscIntermediate:
        if (b >= 0x30 && b <= 0x7E) {
          state_ = State::Text;
        } else if (b >= 0x80) {
          state_ = State::Text;
          out_ += static_cast<char>(b);
        }
        break;
      case State::String:
        if (b == kBel) state_ = State::Text;  // xterm's end of an OSC
        break;
      case State::StringEsc:
        // ESC \ is ST. Any other byte after the ESC ends the string and is
        // the second byte of a new sequence, as xterm reads it.
        if (b == '\\') {
          state_ = State::Text;
        } else {
          state_ = State::AfterEsc;
          feed(b);
        }
        break;
    }
  }

  std::string take() { return std::move(out_); }

 private:
  enum class State { Text, AfterEsc, Csi, EscIntermediate, String, StringEsc };
  State state_ = State::Text;
  std::string out_;
};

}  // namespace

std::string cleanOutsideText(std::string_view text) {
  OutsideTextCleaner cleaner;
  for (char c : text) cleaner.feed(static_cast<std::uint8_t>(c));
  return cleaner.take();
}

std::string cleanHostText(std::string_view text) {
  std::string out;
  for (char c : cleanOutsideText(text)) {
    const auto b = static_cast<std::uint8_t>(c);
    // Against the output, so that taking a pair out never joins another.
    if (b >= 0x80 && b <= 0x9F && !out.empty() && static_cast<std::uint8_t>(out.back()) == 0xC2) {
      out.pop_back();
      continue;
    }
    out += c;
  }
  return out;
}

std::string quoteOutsideText(std::string_view text, std::size_t maxChars) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t n = text.size() < maxChars ? text.size() : maxChars;
  std::string out;
  out.reserve(n + 3);
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    if (b == '\\') {
      out += "\\\\";
    } else if (b >= 0x20 && b <= 0x7E) {
      out += static_cast<char>(b);
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  if (n < text.size()) out += "...";
  return out;
}

}  // namespace kivo
