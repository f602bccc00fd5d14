#include "doorkit/caller_input.h"

#include <algorithm>
#include <string_view>

namespace kivo {
namespace {

constexpr std::uint8_t kBel = 0x07, kCan = 0x18, kSub = 0x1A, kEsc = 0x1B, kDel = 0x7F;
constexpr int kNumberCap = 9999;

bool isControl(std::uint8_t b) { return b < 0x20; }
bool isParameter(std::uint8_t b) { return b >= 0x30 && b <= 0x3F; }
bool isIntermediate(std::uint8_t b) { return b >= 0x20 && b <= 0x2F; }
bool isFinal(std::uint8_t b) { return b >= 0x40 && b <= 0x7E; }

}  // namespace

bool CursorReportReader::feed(std::uint8_t b) {
  if (b == 0x1B) {
    state_ = State::AfterEsc;
    return false;
  }
  switch (state_) {
    case State::Ground:
      break;
    case State::AfterEsc:
      if (b == '[') {
        state_ = State::Row;
        row_ = column_ = 0;
        digits_ = false;
      } else {
        state_ = State::Ground;
      }
      break;
    case State::Row:
      if (b >= '0' && b <= '9') {
        row_ = std::min(row_ * 10 + (b - '0'), kNumberCap);
        digits_ = true;
      } else if (b == ';' && digits_) {
        state_ = State::Column;
        digits_ = false;
      } else {
        state_ = State::Ground;
      }
      break;
    case State::Column:
      if (b >= '0' && b <= '9') {
        column_ = std::min(column_ * 10 + (b - '0'), kNumberCap);
        digits_ = true;
      } else {
        state_ = State::Ground;
        return b == 'R' && digits_;
      }
      break;
  }
  return false;
}

void CallerInput::feed(std::uint8_t b, std::int64_t nowMs) {
  tick(nowMs);
  lastByteMs_ = nowMs;
  process(b);
}

void CallerInput::feedWaiting(std::uint8_t b, std::int64_t nowMs) {
  expire(nowMs, kSequenceIdleMs);
  lastByteMs_ = nowMs;
  process(b);
}

void CallerInput::tick(std::int64_t nowMs) { expire(nowMs, kEscapeDelayMs); }

void CallerInput::expire(std::int64_t nowMs, int escapeDelayMs) {
  const std::int64_t quiet = nowMs - lastByteMs_;
  if (state_ == State::AfterEsc && quiet >= escapeDelayMs) {
    state_ = State::Ground;
    key(kEsc);
  } else if (state_ != State::Ground && quiet >= kSequenceIdleMs) {
    state_ = State::Ground;
  }
  if (pasting_ && quiet >= kSequenceIdleMs) pasting_ = false;
}

std::int64_t CallerInput::deadline() const {
  return state_ == State::AfterEsc ? lastByteMs_ + kEscapeDelayMs : -1;
}

CallerKey CallerInput::take() {
  CallerKey k = keys_.front();
  keys_.pop_front();
  return k;
}

std::optional<CursorReport> CallerInput::takeCursorReport() {
  std::optional<CursorReport> r = lastReport_;
  lastReport_.reset();
  return r;
}

void CallerInput::key(std::uint8_t b) {
  if (keys_.size() < kMaxQueued) keys_.push_back(CallerKey{b, pasting_});
}

void CallerInput::startSequence(State s) {
  state_ = s;
  paramLength_ = 0;
  paramsOverflow_ = false;
  intermediates_ = false;
  csiStarted_ = false;
}

void CallerInput::process(std::uint8_t b) {
  // Bytes that act the same in every state but the strings'.
  if (state_ != State::String && state_ != State::StringEsc) {
    if (b == kEsc) {
      if (state_ == State::AfterEsc) key(kEsc);  // the first was a lone ESC
      state_ = State::AfterEsc;
      return;
    }
    if ((b == kCan || b == kSub) && state_ != State::Ground) {
      state_ = State::Ground;  // the sequence is abandoned, the byte with it
      return;
    }
  }
  switch (state_) {
    case State::Ground:
      key(b);
      break;
    case State::AfterEsc:
      afterEsc(b);
      break;
    case State::EscIntermediate:
      if (isIntermediate(b)) break;
      if (isControl(b)) {
        key(b);
        break;
      }
      state_ = State::Ground;  // its final byte, or a byte that breaks it off
      break;
    case State::Csi:
    case State::Ss3:
      csi(b);
      break;
    case State::LinuxKey:
      if (isControl(b)) {
        key(b);
      } else {
        state_ = State::Ground;  // its key byte
      }
      break;
    case State::String:
      if (b == kEsc) {
        state_ = State::StringEsc;
      } else if (b == kBel || b == kCan || b == kSub) {
        state_ = State::Ground;
      }
      break;
    case State::StringEsc:
      if (b == '\\') {
        state_ = State::Ground;  // ST
      } else {
        // The string ended at the ESC, which starts something new.
        state_ = State::AfterEsc;
        process(b);
      }
      break;
  }
}

void CallerInput::afterEsc(std::uint8_t b) {
  switch (b) {
    case '[':  // CSI
      startSequence(State::Csi);
      report_ = CursorReportReader{};
      report_.feed(kEsc);
      report_.feed('[');
      return;
    case 'O':  // SS3
      startSequence(State::Ss3);
      return;
    case ']':  // OSC
    case 'P':  // DCS
    case '_':  // APC
    case '^':  // PM
    case 'X':  // SOS
      state_ = State::String;
      return;
    default:
      break;
  }
  if (isIntermediate(b)) {
    state_ = State::EscIntermediate;
  } else if (b >= 0x30 && b <= 0x7E) {
    state_ = State::Ground;  // a two-byte escape sequence, or Alt + key
  } else {
    // A control byte, DEL or a character: the ESC stood alone.
    state_ = State::Ground;
    key(kEsc);
    process(b);
  }
}

void CallerInput::csi(std::uint8_t b) {
  // The reader sees every byte of a CSI: true on the final R of a CPR.
  if (state_ == State::Csi && !csiStarted_ && b == '[') {
    state_ = State::LinuxKey;
    return;
  }
  csiStarted_ = true;
  const bool cursorReport = state_ == State::Csi && report_.feed(b);
  if (cursorReport) lastReport_ = CursorReport{report_.row(), report_.column()};
  if (isParameter(b)) {
    if (intermediates_) {
      paramsOverflow_ = true;  // malformed; only dropped
    } else if (paramLength_ < sizeof params_) {
      params_[paramLength_++] = static_cast<char>(b);
    } else {
      paramsOverflow_ = true;
    }
  } else if (isIntermediate(b)) {
    intermediates_ = true;
  } else if (isFinal(b)) {
    if (state_ == State::Csi) finishCsi(b);
    state_ = State::Ground;
  } else if (isControl(b)) {
    key(b);
  } else if (b != kDel) {
    state_ = State::Ground;  // a character breaks the sequence off; dropped
  }
}

void CallerInput::finishCsi(std::uint8_t final) {
  if (paramsOverflow_ || intermediates_) return;
  const std::string_view params(params_, paramLength_);
  if (final == '~' && params == "200") pasting_ = true;   // bracketed paste start
  if (final == '~' && params == "201") pasting_ = false;  // bracketed paste end
}

}  // namespace kivo
