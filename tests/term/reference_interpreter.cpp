#include "term/reference_interpreter.h"

#include <algorithm>
#include <string>

namespace kivo::reference {
namespace {

// Screen::putChar from the Screen's public calls: CR, LF and BS act, every
// other byte is stored at the cursor, wrapping after the window's last
// column and scrolling below its last row.
void plainPutChar(Screen& s, std::uint8_t b) {
  const int x = s.whereX(), y = s.whereY();
  switch (b) {
    case '\r':
      s.gotoXY(1, y);
      return;
    case '\n':
      s.lineFeeds(1);
      return;
    case '\b':
      if (x > 1) s.gotoXY(x - 1, y);
      return;
    default:
      break;
  }
  s.setCell(s.cursorColumn(), s.cursorRow(), Cell{b, s.attribute()});
  if (x + 1 > s.windowRight() - s.windowLeft() + 1) {
    s.gotoXY(1, y);
    s.lineFeeds(1);
  } else {
    s.gotoXY(x + 1, y);
  }
}

void plainPutText(Screen& s, std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) plainPutChar(s, b);
}

constexpr std::uint8_t kEsc = 27;
constexpr std::uint8_t kAvatar = 22;  // ^V
constexpr std::uint8_t kRepeat = 25;  // ^Y

// ANSI colour digit to PC colour number.
constexpr std::uint8_t kColourMap[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Expansions of ^V ^Y met while a pattern is being replayed, per pattern
// that arrived from outside. Each one is queued in front of the rest of the
// replay (the queue never holds more than 255 bytes), so a pattern that
// reproduces itself ends after this many rounds. Kept small: every round can
// be 255 bytes of ^Y repeats, each a few hundred screen operations.
constexpr int kMaxNestedExpansions = 4;

// Bells one byte from outside may ring: as many as one ^Y repeat asks for
// (about 30 seconds). Without it a pattern of ^Y bell repeats rings some
// 21000 bells, three quarters of an hour, for seven bytes.
constexpr int kMaxBellsPerByte = 255;

bool isDigit(std::uint8_t b) { return b >= '0' && b <= '9'; }

std::uint8_t swapHalves(std::uint8_t a) { return static_cast<std::uint8_t>((a << 4) | (a >> 4)); }

// Bytes that in the ground state go straight to the screen as they come:
// everything but the sequence starters and the controls that act here.
constexpr std::array<bool, 256> kPlainInGround = [] {
  std::array<bool, 256> t{};
  t.fill(true);
  for (std::uint8_t b : {std::uint8_t{7}, std::uint8_t{8}, std::uint8_t{9}, std::uint8_t{12},
                         kAvatar, kRepeat, kEsc})
    t[b] = false;
  return t;
}();

}  // namespace

Interpreter::Interpreter(Screen& screen, Speaker& speaker, Clock& clock)
    : screen_(screen), speaker_(speaker), clock_(clock) {}

void Interpreter::putLocal(std::uint8_t b) {
  if (state_ == State::Ground && b > 32) {
    plainPutChar(screen_, b);
    return;
  }
  bellsLeft_ = kMaxBellsPerByte;
  feed(b);
}

void Interpreter::putLocal(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (state_ == State::Ground && kPlainInGround[bytes[i]]) {
      std::size_t end = i + 1;
      while (end < bytes.size() && kPlainInGround[bytes[end]]) ++end;
      plainPutText(screen_, bytes.subspan(i, end - i));
      i = end;
    } else {
      bellsLeft_ = kMaxBellsPerByte;
      feed(bytes[i++]);
    }
  }
}

void Interpreter::setAttribute(std::uint8_t attr) {
  if (!localMonochrome) screen_.setAttribute(attr);
}

void Interpreter::feed(std::uint8_t b) {
  // Sequence starters act in every state but those that read them as data.
  const bool dataState = state_ == State::RepeatChar || state_ == State::AvatarAttribute ||
                         state_ == State::AvatarPosition || state_ == State::AvatarPattern;
  if (!dataState) {
    if (b == kEsc) {
      state_ = State::AfterEsc;
      return;
    }
    if (state_ != State::AvatarCommand) {
      if (b == kAvatar) {
        state_ = State::AvatarCommand;
        return;
      }
      if (b == kRepeat) {
        buffer_.clear();
        state_ = State::RepeatChar;
        return;
      }
    }
  }

  switch (state_) {
    case State::Ground:
      if (b > 32) {
        plainPutChar(screen_, b);
      } else {
        control(b);
      }
      return;

    case State::AfterEsc:
      if (b == '[') {
        buffer_.clear();
        index_ = 1;
        params_.fill(0);
        state_ = State::CsiEntry;
      } else {
        // The ESC is dropped; the byte stands for itself.
        state_ = State::Ground;
        feed(b);
      }
      return;

    case State::CsiEntry:
      if (b == '=' || b == '?') {
        state_ = State::CsiParameter;
        return;
      }
      if (b == 'M') {
        state_ = State::Music;
        return;
      }
      [[fallthrough]];
    case State::CsiParameter:
    case State::CsiAfterValue:
      if (isDigit(b)) {
        params_[index_ - 1] = static_cast<std::uint16_t>(b - '0');
        state_ = State::CsiNumber;
      } else if (b == ';') {
        if (index_ < params_.size()) ++index_;
        state_ = State::CsiParameter;
      } else if (b == '"' || b == '\'') {
        quote_ = b;
        buffer_ += static_cast<char>(b);
        state_ = State::CsiQuoted;
      } else {
        finalByte(b);
      }
      return;

    case State::CsiQuoted:
      buffer_ += static_cast<char>(b);
      if (b == quote_) state_ = State::CsiAfterValue;
      return;

    case State::CsiNumber:
      if (isDigit(b)) {
        std::uint16_t& p = params_[index_ - 1];
        p = static_cast<std::uint16_t>(p * 10 + (b - '0'));
      } else if (b == ';') {
        if (index_ < params_.size()) ++index_;
        state_ = State::CsiAfterValue;
      } else {
        finalByte(b);
      }
      return;

    case State::Music:
      if (b == 3 || b == 14) {
        state_ = State::Ground;
        if (!bellQuiet) playMusic(music_, buffer_.view(), speaker_, clock_);
      } else {
        buffer_ += static_cast<char>(b);
      }
      return;

    case State::AvatarCommand:
      avatarCommand(b);
      return;

    case State::RepeatChar:
      if (buffer_.empty()) {
        buffer_ += static_cast<char>(b);
      } else {
        state_ = State::Ground;
        const std::uint8_t ch = buffer_[0];
        // Line feeds scroll at most once, and a form feed repeated leaves
        // what one leaves: a line of repeats cannot cost hundreds of scrolls.
        if (ch == '\n') {
          screen_.lineFeeds(b);
        } else if (ch == '\f') {
          if (b > 0) control(ch);
        } else {
          for (int n = 0; n < b; ++n) control(ch);
        }
      }
      return;

    case State::AvatarAttribute:
      state_ = State::Ground;
      setAttribute(b);
      return;

    case State::AvatarPosition:
      if (index_ == 0) {
        params_[0] = b;
        index_ = 1;
      } else {
        state_ = State::Ground;
        index_ = 0;
        screen_.gotoXY(b, params_[0]);
      }
      return;

    case State::AvatarPatternLen:
      index_ = b;
      state_ = State::AvatarPattern;
      return;

    case State::AvatarPattern:
      if (buffer_.length() < index_) {
        buffer_ += static_cast<char>(b);
      } else {
        state_ = State::Ground;
        expandPattern(b);
      }
      return;

    case State::AvatarArea:
      switch (index_) {
        case 0:
          setAttribute(b);
          index_ = 1;
          break;
        case 1:
          buffer_.clear();
          buffer_ += static_cast<char>(b);
          index_ = 2;
          break;
        case 2:
          params_[0] = b;
          index_ = 3;
          break;
        default: {
          // Fill rows x columns from the cursor with the character in the
          // current attribute, clipped to the window; nothing else moves.
          state_ = State::Ground;
          const int left = screen_.cursorColumn();
          const int top = screen_.cursorRow();
          screen_.fillArea(left, top, left + b - 1, top + params_[0] - 1,
                           Cell{buffer_[0], screen_.attribute()});
          break;
        }
      }
      return;
  }
}

void Interpreter::avatarCommand(std::uint8_t b) {
  state_ = State::Ground;
  switch (b) {
    case 1:  // set attribute
      state_ = State::AvatarAttribute;
      break;
    case 2:  // blink on
      setAttribute(static_cast<std::uint8_t>(screen_.attribute() | 0x80));
      break;
    case 3:  // cursor up
      screen_.gotoXY(screen_.whereX(), screen_.whereY() - 1);
      break;
    case 4:  // cursor down
      screen_.gotoXY(screen_.whereX(), screen_.whereY() + 1);
      break;
    case 5:  // cursor left
      screen_.gotoXY(screen_.whereX() - 1, screen_.whereY());
      break;
    case 6:  // cursor right
      screen_.gotoXY(screen_.whereX() + 1, screen_.whereY());
      break;
    case 7:  // clear to end of line
      screen_.clearToEndOfLine();
      break;
    case 8:  // position: row, then column
      index_ = 0;
      state_ = State::AvatarPosition;
      break;
    case 9:
    case 10:
    case 11:
    case 12:
    case 14:  // not supported
      break;
    case 13:  // area: attribute, character, rows, columns
      index_ = 0;
      state_ = State::AvatarArea;
      break;
    case 25:  // repeat pattern
      buffer_.clear();
      state_ = State::AvatarPatternLen;
      break;
    default:
      // Read as the final byte of an ANSI sequence with the parameters the
      // last one left.
      finalByte(b);
      break;
  }
}

void Interpreter::expandPattern(std::uint8_t count) {
  std::string expansion;
  expansion.reserve(PString::kMaxLength);
  for (int n = 0; n < count && expansion.size() < PString::kMaxLength && !buffer_.empty(); ++n)
    expansion += buffer_.view();
  if (expansion.size() > PString::kMaxLength) expansion.resize(PString::kMaxLength);
  buffer_.clear();

  if (replaying_) {
    // A pattern inside a pattern: interpreted next, in front of the rest.
    if (++nestedExpansions_ > kMaxNestedExpansions) return;
    expansion += replay_.substr(replayAt_);
    if (expansion.size() > PString::kMaxLength) expansion.resize(PString::kMaxLength);
    replay_ = std::move(expansion);
    replayAt_ = 0;
    return;
  }
  replaying_ = true;
  nestedExpansions_ = 0;
  replay_ = std::move(expansion);
  replayAt_ = 0;
  while (replayAt_ < replay_.size()) feed(static_cast<std::uint8_t>(replay_[replayAt_++]));
  replaying_ = false;
  replay_.clear();
}

void Interpreter::control(std::uint8_t b) {
  switch (b) {
    case 7:  // BEL
      if (!bellQuiet) bell();
      break;
    case 8:  // BS: erase the character to the left
      if (screen_.whereX() > 1) {
        plainPutChar(screen_, 8);
        plainPutChar(screen_, ' ');
        plainPutChar(screen_, 8);
      }
      break;
    case 9: {  // HT: to the next column 1 more than a multiple of 8
      const int width = screen_.windowRight() - screen_.windowLeft() + 1;
      int x = screen_.whereX();
      if (x > 70) break;
      do {
        ++x;
      } while ((x - 1) % 8 != 0 && x < width);
      screen_.gotoXY(std::min(x, width), screen_.whereY());
      break;
    }
    case 12:  // FF: cyan, then clear the window
      setAttribute(static_cast<std::uint8_t>((screen_.attribute() & ~7) | 3));
      screen_.clearWindow();
      break;
    default:
      plainPutChar(screen_, b);
      break;
  }
}

void Interpreter::bell() {
  if (bellsLeft_ == 0) return;
  --bellsLeft_;
  speaker_.silence();
  for (int hz : {600, 800, 1000}) {
    speaker_.tone(hz);
    clock_.delay(40);
  }
  speaker_.silence();
}

void Interpreter::moveTo(int column, int row) { screen_.gotoXY(column & 0xFF, row & 0xFF); }

void Interpreter::finalByte(std::uint8_t b) {
  state_ = State::Ground;
  const int p1 = params_[0];
  const int n = p1 == 0 ? 1 : p1;
  const int x = screen_.whereX();
  const int y = screen_.whereY();
  const int width = screen_.windowRight() - screen_.windowLeft() + 1;
  const int height = screen_.windowBottom() - screen_.windowTop() + 1;
  switch (b) {
    case 'm':  // SGR select graphic rendition
      if (!localMonochrome) selectGraphicRendition();
      break;
    case 'A':  // CUU cursor up
      screen_.gotoXY(x, std::max(1, y - n));
      break;
    case 'B':  // CUD cursor down
      screen_.gotoXY(x, std::min(height, y + n));
      break;
    case 'C':  // CUF cursor forward
      screen_.gotoXY(std::min(width, x + n), y);
      break;
    case 'D':  // CUB cursor back
      screen_.gotoXY(std::max(1, x - n), y);
      break;
    case 'H':  // CUP cursor position
    case 'f':  // HVP horizontal and vertical position
      moveTo(params_[1] == 0 ? 1 : params_[1], n);
      break;
    case 'J': {  // ED erase in display
      const int col = screen_.cursorColumn();
      const int row = screen_.cursorRow();
      const int left = screen_.windowLeft(), right = screen_.windowRight();
      const int top = screen_.windowTop(), bottom = screen_.windowBottom();
      if (p1 == 0) {
        screen_.clearArea(col, row, right, row);
        screen_.clearArea(left, row + 1, right, bottom);
      } else if (p1 == 1) {
        screen_.clearArea(left, top, right, row - 1);
        screen_.clearArea(left, row, col, row);
      } else if (p1 == 2) {
        screen_.clearWindow();
        ++screenErases;
      }
      break;
    }
    case 'K': {  // EL erase in line
      const int col = screen_.cursorColumn();
      const int row = screen_.cursorRow();
      if (p1 == 0) {
        screen_.clearToEndOfLine();
      } else if (p1 == 1) {
        screen_.clearArea(screen_.windowLeft(), row, col - 1, row);
      } else if (p1 == 2) {
        screen_.clearArea(screen_.windowLeft(), row, screen_.windowRight(), row);
      }
      break;
    }
    case 'L':  // IL insert lines (more than the window holds blank it all)
      for (int i = 0; i < std::min(p1, height); ++i) screen_.insertLine();
      break;
    case 'M':  // DL delete lines
      for (int i = 0; i < std::min(p1, height); ++i) screen_.deleteLine();
      break;
    case 'R':  // CPR cursor position report, kept as the saved position
      savedRow = params_[0];
      savedColumn = params_[1];
      break;
    case 's':  // SCP save cursor position
      savedColumn = static_cast<std::uint16_t>(x);
      savedRow = static_cast<std::uint16_t>(y);
      break;
    case 'u':  // RCP restore cursor position
      moveTo(savedColumn, savedRow);
      break;
    case 'h':  // SM set mode
    case 'l':  // RM reset mode
      if (p1 <= 3) screen_.textMode(p1);
      break;
    case '@':  // ICH insert character: not supported
    case 'P':  // DCH delete character: not supported
    case 'n':  // DSR device status report: answered by the caller's side
    case 'p':  // keyboard reassignment: ignored
      break;
    default:
      // Names no command: the byte stands for itself.
      if (b > 32) {
        plainPutChar(screen_, b);
      } else {
        control(b);
      }
      break;
  }
}

void Interpreter::selectGraphicRendition() {
  std::uint8_t a = screen_.attribute();
  const int count = std::min<int>(index_, static_cast<int>(params_.size()));
  for (int i = 0; i < count; ++i) {
    if (reverseVideo) a = swapHalves(a);
    const int p = params_[static_cast<std::size_t>(i)];
    switch (p) {
      case 0:
        reverseVideo = false;
        a = 0x07;
        break;
      case 1:
        a |= 0x08;
        break;
      case 2:
      case 22:
        a &= ~0x08;
        break;
      case 4:
        a = static_cast<std::uint8_t>((a & ~0x07) | 1);
        break;
      case 5:
        a |= 0x80;
        break;
      case 7:
        reverseVideo = true;
        break;
      case 24:
        a = static_cast<std::uint8_t>((a & ~0x07) | 4);
        break;
      case 25:
        a &= 0x7F;
        break;
      case 27:
        reverseVideo = false;
        break;
      default:
        if (p >= 30 && p <= 37) {
          a = static_cast<std::uint8_t>((a & ~0x07) | kColourMap[p - 30]);
        } else if (p >= 40 && p <= 47) {
          a = static_cast<std::uint8_t>((a & ~0x70) | (kColourMap[p - 40] << 4));
        }
        break;
    }
    if (reverseVideo) a = swapHalves(a);
  }
  screen_.setAttribute(a);
}

}  // namespace kivo::reference
