#include "platform/key_decoder.h"

#include <array>
#include <cassert>
#include <vector>

#include "platform/screen.h"

namespace kivo {
namespace {

constexpr std::uint8_t kEsc = 27;

// Keys that come as escape sequences.
enum class Key {
  None,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PgUp,
  PgDn,
  Ins,
  Del,
  ShiftTab
};

// xterm's modifier parameter is 1 + a bit set: 1 Shift, 2 Alt, 4 Ctrl, 8 Meta.
constexpr int kShift = 1, kAlt = 2, kCtrl = 4, kMeta = 8;

// The PC scan code of a key with modifiers, 0 when the key is not a PC key.
// Alt wins over Ctrl and Ctrl over Shift, as on the PC; a combination the PC
// has no code for gives the plain key.
std::uint8_t scanCodeOf(Key key, int mods) {
  bool altDown = (mods & (kAlt | kMeta)) != 0;
  bool ctrlDown = (mods & kCtrl) != 0;
  bool shiftDown = (mods & kShift) != 0;
  if (key >= Key::F1 && key <= Key::F10) {
    int n = static_cast<int>(key) - static_cast<int>(Key::F1);  // 0-9
    if (altDown) return static_cast<std::uint8_t>(104 + n);
    if (ctrlDown) return static_cast<std::uint8_t>(94 + n);
    if (shiftDown) return static_cast<std::uint8_t>(84 + n);
    return static_cast<std::uint8_t>(59 + n);
  }
  if (key == Key::F11 || key == Key::F12) {
    int n = key == Key::F11 ? 0 : 1;
    if (altDown) return static_cast<std::uint8_t>(139 + n);
    if (ctrlDown) return static_cast<std::uint8_t>(137 + n);
    if (shiftDown) return static_cast<std::uint8_t>(135 + n);
    return static_cast<std::uint8_t>(133 + n);
  }
  struct Codes {
    Key key;
    std::uint8_t plain, ctrl, alt;
  };
  static constexpr std::array<Codes, 10> kEdit{{
      {Key::Home, 71, 119, 151},
      {Key::Up, 72, 141, 152},
      {Key::PgUp, 73, 132, 153},
      {Key::Left, 75, 115, 155},
      {Key::Right, 77, 116, 157},
      {Key::End, 79, 117, 159},
      {Key::Down, 80, 145, 160},
      {Key::PgDn, 81, 118, 161},
      {Key::Ins, 82, 146, 162},
      {Key::Del, 83, 147, 163},
  }};
  for (const Codes& c : kEdit) {
    if (c.key != key) continue;
    if (altDown) return c.alt;
    if (ctrlDown) return c.ctrl;
    return c.plain;
  }
  if (key == Key::ShiftTab) return 15;
  return 0;
}

// Key of a CSI sequence ending in '~' (VT220 style): ESC [ n ~.
Key tildeKey(int n) {
  switch (n) {
    case 1:
    case 7:
      return Key::Home;  // Find (VT220, xterm), Home (rxvt)
    case 2:
      return Key::Ins;
    case 3:
      return Key::Del;
    case 4:
    case 8:
      return Key::End;  // Select (VT220), End (rxvt)
    case 5:
      return Key::PgUp;
    case 6:
      return Key::PgDn;
    case 11:
      return Key::F1;
    case 12:
      return Key::F2;
    case 13:
      return Key::F3;
    case 14:
      return Key::F4;
    case 15:
      return Key::F5;
    case 17:
      return Key::F6;
    case 18:
      return Key::F7;
    case 19:
      return Key::F8;
    case 20:
      return Key::F9;
    case 21:
      return Key::F10;
    case 23:
      return Key::F11;
    case 24:
      return Key::F12;
    default:
      return Key::None;
  }
}

// Key named by a letter final (CSI or SS3): cursor keys, Home, End, F1-F4.
Key letterKey(std::uint8_t final) {
  switch (final) {
    case 'A':
      return Key::Up;
    case 'B':
      return Key::Down;
    case 'C':
      return Key::Right;
    case 'D':
      return Key::Left;
    case 'H':
      return Key::Home;
    case 'F':
      return Key::End;
    case 'P':
      return Key::F1;
    case 'Q':
      return Key::F2;
    case 'R':
      return Key::F3;
    case 'S':
      return Key::F4;
    case 'Z':
      return Key::ShiftTab;
    default:
      return Key::None;
  }
}

// Numbers of a parameter string such as "1;5"; false when it holds anything
// but digits and ";" (private markers, intermediates: not a key).
bool parseParams(const std::string& s, std::vector<int>& out) {
  out.clear();
  int value = -1;  // -1: empty parameter
  for (char ch : s) {
    if (ch >= '0' && ch <= '9') {
      if (value < 0) value = 0;
      if (value < 10000) value = value * 10 + (ch - '0');
    } else if (ch == ';') {
      out.push_back(value);
      value = -1;
    } else {
      return false;
    }
  }
  out.push_back(value);
  return true;
}

// Modifier bits from xterm's parameter (1 + bits); none when absent or bad.
int modifiersOf(int param) { return param >= 2 && param <= 16 ? param - 1 : 0; }

}  // namespace

void KeyDecoder::feed(std::uint8_t b, std::int64_t nowMs) {
  tick(nowMs);
  lastByteMs_ = nowMs;
  process(b);
}

void KeyDecoder::tick(std::int64_t nowMs) {
  if (pending() && nowMs - lastByteMs_ >= options_.escapeDelayMs) resolveHeld();
}

void KeyDecoder::finish() {
  if (pending()) resolveHeld();
}

std::int64_t KeyDecoder::deadline() const {
  return pending() ? lastByteMs_ + options_.escapeDelayMs : -1;
}

std::uint8_t KeyDecoder::take() {
  assert(!out_.empty() && "take() with no key queued");
  std::uint8_t b = out_.front();
  out_.pop_front();
  return b;
}

void KeyDecoder::process(std::uint8_t b) {
  switch (state_) {
    case State::Ground:
      ground(b);
      break;
    case State::AfterEsc:
      afterEsc(b);
      break;
    case State::Csi:
    case State::Ss3:
      sequence(b);
      break;
    case State::Utf8:
      utf8Continue(b);
      break;
  }
}

void KeyDecoder::ground(std::uint8_t b) {
  if (b == kEsc) {
    state_ = State::AfterEsc;
    held_.assign(1, static_cast<char>(b));
  } else if (b == 0) {
    extended(3);  // Ctrl-@ is the PC's extended key 3
  } else if (b == 127) {
    plain(8);  // the terminal's Backspace
  } else if (b < 0x80) {
    plain(b);
  } else if (options_.utf8 && b >= 0xC2 && b <= 0xF4) {
    state_ = State::Utf8;
    held_.assign(1, static_cast<char>(b));
    utf8Need_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    utf8Code_ = b & (b >= 0xF0 ? 0x07 : b >= 0xE0 ? 0x0F : 0x1F);
  } else {
    highByte(b);
  }
}

void KeyDecoder::afterEsc(std::uint8_t b) {
  if (b == '[') {
    state_ = State::Csi;
    held_.push_back('[');
  } else if (b == 'O') {
    state_ = State::Ss3;
    held_.push_back('O');
  } else if (b == kEsc) {
    // ESC ESC: the first is a plain ESC, the second may start a sequence.
    plain(kEsc);
    held_.assign(1, static_cast<char>(b));
  } else {
    reset();
    if (!alt(b)) {
      plain(kEsc);
      ground(b);
    }
  }
}

void KeyDecoder::sequence(std::uint8_t b) {
  // ESC [ [ A-E is the Linux console's F1-F5: one '[' right after the CSI.
  bool consoleBracket = state_ == State::Csi && b == '[' && held_.size() == 2;
  if ((b >= 0x20 && b <= 0x3F) || consoleBracket) {
    // Parameters and intermediates; a key sequence is short, so a long one
    // stops growing here and is dropped at its final byte.
    if (held_.size() < 32)
      held_.push_back(static_cast<char>(b));
    else
      overflow_ = true;
    return;
  }
  if (b >= 0x40 && b <= 0x7E) {
    finishSequence(b);
    return;
  }
  // A byte that cannot continue the sequence: the sequence was not one.
  resolveHeld();
  process(b);
}

void KeyDecoder::finishSequence(std::uint8_t final) {
  bool csi = state_ == State::Csi;
  std::string params = held_.substr(2);
  bool overflow = overflow_;
  reset();
  if (overflow) return;

  if (csi && !params.empty() && params[0] == '[') {
    // Linux console F1-F5.
    if (params.size() == 1 && final >= 'A' && final <= 'E')
      extended(scanCodeOf(static_cast<Key>(static_cast<int>(Key::F1) + (final - 'A')), 0));
    return;
  }
  std::vector<int> p;
  if (!parseParams(params, p)) return;
  auto param = [&](std::size_t i) { return i < p.size() ? p[i] : -1; };

  Key key = Key::None;
  int mods = 0;
  if (csi) {
    switch (final) {
      case '~':
        key = tildeKey(param(0));
        mods = modifiersOf(param(1));
        break;
      case '$':
        key = tildeKey(param(0));
        mods = kShift;
        break;  // rxvt
      case '^':
        key = tildeKey(param(0));
        mods = kCtrl;
        break;  // rxvt
      case '@':
        key = tildeKey(param(0));
        mods = kCtrl | kShift;
        break;  // rxvt
      case 'a':
      case 'b':
      case 'c':
      case 'd':  // rxvt Shift-cursor
        key = letterKey(static_cast<std::uint8_t>(final - 'a' + 'A'));
        mods = kShift;
        break;
      default:
        key = letterKey(final);
        // ESC [ 1 ; m X carries the modifier second; plain ESC [ X none.
        if (p.size() >= 2)
          mods = modifiersOf(param(1));
        else if (param(0) > 1)
          key = Key::None;
        break;
    }
  } else {
    // SS3: ESC O X, with an old xterm's modifier as ESC O m X or ESC O 1;m X.
    mods = modifiersOf(p.size() >= 2 ? param(1) : param(0));
    if (final >= 'a' && final <= 'd') {  // rxvt Ctrl-cursor
      key = letterKey(static_cast<std::uint8_t>(final - 'a' + 'A'));
      mods = kCtrl;
    } else if (final == 'M') {
      plain(13);  // keypad Enter
      return;
    } else if (final == 'X') {
      plain('=');
      return;
    } else if (final >= 'j' && final <= 'y') {
      plain(static_cast<std::uint8_t>("*+,-./0123456789"[final - 'j']));  // keypad
      return;
    } else {
      key = letterKey(final);
    }
  }
  if (key == Key::None) return;
  std::uint8_t code = scanCodeOf(key, mods);
  if (code != 0) extended(code);
}

void KeyDecoder::utf8Continue(std::uint8_t b) {
  bool continuation = (b & 0xC0) == 0x80;
  if (continuation && held_.size() == 1) {
    // Overlong forms, surrogates and code points past U+10FFFF.
    auto lead = static_cast<std::uint8_t>(held_[0]);
    if ((lead == 0xE0 && b < 0xA0) || (lead == 0xED && b >= 0xA0) || (lead == 0xF0 && b < 0x90) ||
        (lead == 0xF4 && b >= 0x90))
      continuation = false;
  }
  if (!continuation) {
    resolveHeld();
    process(b);
    return;
  }
  held_.push_back(static_cast<char>(b));
  utf8Code_ = (utf8Code_ << 6) | (b & 0x3F);
  if (--utf8Need_ > 0) return;
  char32_t code = utf8Code_;
  reset();
  int c = unicodeToCp437(code);
  if (c >= 0) plain(static_cast<std::uint8_t>(c));
}

void KeyDecoder::resolveHeld() {
  std::string held = held_;
  State state = state_;
  reset();
  switch (state) {
    case State::Ground:
      break;
    case State::AfterEsc:
      plain(kEsc);
      break;
    case State::Csi:
    case State::Ss3:
      if (held.size() == 2) {
        // ESC [ or ESC O and nothing more: Alt-[ or Alt-O.
        if (!alt(static_cast<std::uint8_t>(held[1]))) {
          plain(kEsc);
          plain(static_cast<std::uint8_t>(held[1]));
        }
      } else {
        for (char ch : held) plain(static_cast<std::uint8_t>(ch));
      }
      break;
    case State::Utf8:
      for (char ch : held) highByte(static_cast<std::uint8_t>(ch));
      break;
  }
}

void KeyDecoder::reset() {
  state_ = State::Ground;
  held_.clear();
  overflow_ = false;
  utf8Need_ = 0;
  utf8Code_ = 0;
}

void KeyDecoder::plain(std::uint8_t b) {
  if (out_.size() < kMaxQueued) out_.push_back(b);
}

void KeyDecoder::extended(std::uint8_t scanCode) {
  if (out_.size() + 2 <= kMaxQueued) {
    out_.push_back(0);
    out_.push_back(scanCode);
  }
}

bool KeyDecoder::alt(std::uint8_t c) {
  static constexpr std::array<std::uint8_t, 26> kLetters{
      30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,   // a-m
      49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};  // n-z
  std::uint8_t code = 0;
  if (c >= 'a' && c <= 'z')
    code = kLetters[c - 'a'];
  else if (c >= 'A' && c <= 'Z')
    code = kLetters[c - 'A'];
  else if (c >= '1' && c <= '9')
    code = static_cast<std::uint8_t>(120 + (c - '1'));
  else {
    switch (c) {
      case '0':
        code = 129;
        break;
      case '-':
        code = 130;
        break;
      case '=':
        code = 131;
        break;
      case '[':
        code = 26;
        break;
      case ']':
        code = 27;
        break;
      case ';':
        code = 39;
        break;
      case '\'':
        code = 40;
        break;
      case '`':
        code = 41;
        break;
      case '\\':
        code = 43;
        break;
      case ',':
        code = 51;
        break;
      case '.':
        code = 52;
        break;
      case '/':
        code = 53;
        break;
      default:
        return false;
    }
  }
  extended(code);
  return true;
}

void KeyDecoder::highByte(std::uint8_t b) {
  // The meta bit on a key that has an Alt code; any other high byte is a
  // CP437 character as it stands.
  if (!alt(static_cast<std::uint8_t>(b & 0x7F))) plain(b);
}

}  // namespace kivo
