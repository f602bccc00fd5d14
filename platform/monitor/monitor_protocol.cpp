#include "platform/monitor/monitor_protocol.h"

#include <algorithm>
#include <array>

#include "platform/keyboard.h"
#include "platform/outside_text.h"

namespace kivo::monitor {

namespace {

constexpr std::array<std::uint8_t, 4> kMagic = {'K', 'I', 'V', 'O'};

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::uint32_t get32(std::span<const std::uint8_t> p, std::size_t at) {
  return static_cast<std::uint32_t>(p[at]) | static_cast<std::uint32_t>(p[at + 1]) << 8 |
         static_cast<std::uint32_t>(p[at + 2]) << 16 | static_cast<std::uint32_t>(p[at + 3]) << 24;
}

bool startsWithMagic(std::span<const std::uint8_t> p) {
  return p.size() >= kMagic.size() && std::equal(kMagic.begin(), kMagic.end(), p.begin());
}

void putCursor(std::vector<std::uint8_t>& out, const Screen& s) {
  out.push_back(static_cast<std::uint8_t>(s.cursorColumn()));
  out.push_back(static_cast<std::uint8_t>(s.cursorRow()));
  out.push_back(static_cast<std::uint8_t>(s.cursorShape()));
}

// The cursor of a frame; false when it is off the screen or of no shape.
bool setCursor(Screen& s, std::span<const std::uint8_t> p) {
  int column = p[0], row = p[1];
  if (column < 1 || column > Screen::kColumns || row < 1 || row > Screen::kRows) return false;
  if (p[2] > static_cast<std::uint8_t>(CursorShape::Hidden)) return false;
  s.gotoXY(column, row);
  s.setCursorShape(static_cast<CursorShape>(p[2]));
  return true;
}

}  // namespace

std::vector<std::uint8_t> encodeFrame(MessageType type, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderBytes + payload.size());
  out.push_back(static_cast<std::uint8_t>(type));
  put16(out, static_cast<std::uint16_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::vector<std::uint8_t> encodeDoorHello(const DoorHello& hello) {
  std::vector<std::uint8_t> p(kMagic.begin(), kMagic.end());
  p.push_back(hello.version);
  put16(p, hello.node);
  put32(p, static_cast<std::uint32_t>(hello.minutesLeft));
  std::size_t n = std::min(hello.caller.size(), kMaxCallerName);
  p.push_back(static_cast<std::uint8_t>(n));
  p.insert(p.end(), hello.caller.begin(), hello.caller.begin() + static_cast<std::ptrdiff_t>(n));
  std::size_t m = std::min(hello.activity.size(), kMaxActivity);
  p.push_back(static_cast<std::uint8_t>(m));
  p.insert(p.end(), hello.activity.begin(),
           hello.activity.begin() + static_cast<std::ptrdiff_t>(m));
  return encodeFrame(MessageType::Hello, p);
}

std::vector<std::uint8_t> encodeMonitorHello(std::uint8_t version) {
  std::vector<std::uint8_t> p(kMagic.begin(), kMagic.end());
  p.push_back(version);
  return encodeFrame(MessageType::Hello, p);
}

std::vector<std::uint8_t> encodeScreen(const Screen& screen) {
  auto video = screen.videoMemory();
  std::vector<std::uint8_t> p(video.begin(), video.end());
  putCursor(p, screen);
  return encodeFrame(MessageType::Screen, p);
}

std::vector<std::uint8_t> encodeChanges(const Screen& before, const Screen& now) {
  std::vector<std::uint8_t> p;
  putCursor(p, now);
  for (int row = 1; row <= Screen::kRows; ++row) {
    int column = 1;
    while (column <= Screen::kColumns) {
      if (before.cell(column, row) == now.cell(column, row)) {
        ++column;
        continue;
      }
      int first = column;
      while (column <= Screen::kColumns && !(before.cell(column, row) == now.cell(column, row)))
        ++column;
      p.push_back(static_cast<std::uint8_t>(row));
      p.push_back(static_cast<std::uint8_t>(first));
      p.push_back(static_cast<std::uint8_t>(column - first));
      for (int c = first; c < column; ++c) {
        p.push_back(now.cell(c, row).ch);
        p.push_back(now.cell(c, row).attr);
      }
    }
  }
  bool cursorSame = before.cursorColumn() == now.cursorColumn() &&
                    before.cursorRow() == now.cursorRow() &&
                    before.cursorShape() == now.cursorShape();
  if (p.size() == 3 && cursorSame) return {};
  return encodeFrame(MessageType::Cells, p);
}

std::vector<std::uint8_t> encodeBell() { return encodeFrame(MessageType::Bell, {}); }

std::vector<std::uint8_t> encodeRefused(std::string_view why) {
  why = why.substr(0, std::min(why.size(), kMaxRefusal));
  std::vector<std::uint8_t> payload(why.begin(), why.end());
  return encodeFrame(MessageType::Refused, payload);
}

std::vector<std::uint8_t> encodeKeys(std::span<const std::uint8_t> keys) {
  std::vector<std::uint8_t> out, part;
  auto flush = [&] {
    if (part.empty()) return;
    auto frame = encodeFrame(MessageType::Keys, part);
    out.insert(out.end(), frame.begin(), frame.end());
    part.clear();
  };
  std::size_t i = 0;
  while (i < keys.size()) {
    std::size_t len = keys[i] == 0 ? 2 : 1;
    if (i + len > keys.size()) break;  // a 0 without its scan code
    if (part.size() + len > kMaxKeys) flush();
    part.insert(part.end(), keys.begin() + static_cast<std::ptrdiff_t>(i),
                keys.begin() + static_cast<std::ptrdiff_t>(i + len));
    i += len;
  }
  flush();
  return out;
}

FrameReader::Result FrameReader::feed(std::uint8_t b) {
  switch (state_) {
    case State::Type:
      frame_.type = static_cast<MessageType>(b);
      frame_.payload.clear();
      state_ = State::LengthLow;
      return Result::More;
    case State::LengthLow:
      length_ = b;
      state_ = State::LengthHigh;
      return Result::More;
    case State::LengthHigh:
      length_ |= static_cast<std::size_t>(b) << 8;
      if (length_ > maxPayload_) return Result::Fault;
      if (length_ == 0) {
        state_ = State::Type;
        return Result::Frame;
      }
      frame_.payload.reserve(length_);
      state_ = State::Payload;
      return Result::More;
    case State::Payload:
      frame_.payload.push_back(b);
      if (frame_.payload.size() < length_) return Result::More;
      state_ = State::Type;
      return Result::Frame;
  }
  return Result::Fault;
}

MonitorInput::Result MonitorInput::fail(std::string why) {
  if (fault_.empty()) fault_ = std::move(why);
  return Result::Fault;
}

MonitorInput::Result MonitorInput::feed(std::uint8_t b, std::vector<std::uint8_t>& keys) {
  if (!fault_.empty()) return Result::Fault;
  switch (reader_.feed(b)) {
    case FrameReader::Result::More:
      return Result::Ok;
    case FrameReader::Result::Fault:
      return fail("a message longer than the monitor may send");
    case FrameReader::Result::Frame:
      break;
  }
  const Frame& f = reader_.frame();
  switch (f.type) {
    case MessageType::Hello:
      if (greeted_) return fail("a second hello");
      if (f.payload.size() != kMagic.size() + 1 || !startsWithMagic(f.payload))
        return fail("not a monitor's hello");
      if (f.payload[4] != kVersion)
        return fail("protocol version " + std::to_string(f.payload[4]) + ", this door speaks " +
                    std::to_string(kVersion));
      greeted_ = true;
      return Result::Ok;
    case MessageType::Keys: {
      if (!greeted_) return fail("keys before the hello");
      if (f.payload.empty()) return fail("an empty keys message");
      std::size_t i = 0;
      while (i < f.payload.size()) {
        std::uint8_t k = f.payload[i];
        if (k != 0) {
          keys.push_back(k);
          ++i;
          continue;
        }
        if (i + 1 >= f.payload.size()) return fail("an extended key without its scan code");
        std::uint8_t code = f.payload[i + 1];
        // The sysop's shell is for the console only.
        if (code != scan::AltJ) {
          keys.push_back(0);
          keys.push_back(code);
        }
        i += 2;
      }
      return Result::Ok;
    }
    default:
      return fail("a message of type " + std::to_string(static_cast<int>(f.type)) +
                  " from a monitor");
  }
}

MonitorInput::Result MonitorInput::feed(std::span<const std::uint8_t> bytes,
                                        std::vector<std::uint8_t>& keys) {
  for (std::uint8_t b : bytes)
    if (feed(b, keys) == Result::Fault) return Result::Fault;
  return Result::Ok;
}

std::optional<DoorHello> decodeDoorHello(std::span<const std::uint8_t> p) {
  constexpr std::size_t kFixed = 4 + 1 + 2 + 4 + 1;
  if (p.size() < kFixed || !startsWithMagic(p)) return std::nullopt;
  DoorHello h;
  h.version = p[4];
  h.node = static_cast<std::uint16_t>(p[5] | p[6] << 8);
  h.minutesLeft = static_cast<std::int32_t>(get32(p, 7));
  std::size_t n = p[11];
  if (n > kMaxCallerName || p.size() < kFixed + n) return std::nullopt;
  h.caller.assign(p.begin() + kFixed, p.begin() + static_cast<std::ptrdiff_t>(kFixed + n));
  if (p.size() == kFixed + n) return h;  // no activity
  const std::size_t at = kFixed + n;
  const std::size_t m = p[at];
  if (m > kMaxActivity || p.size() != at + 1 + m) return std::nullopt;
  h.activity.assign(p.begin() + static_cast<std::ptrdiff_t>(at + 1), p.end());
  return h;
}

DoorView::Result DoorView::fail(std::string why) {
  if (fault_.empty()) fault_ = std::move(why);
  return Result::Fault;
}

DoorView::Result DoorView::apply(const Frame& f) {
  if (!hello_ && f.type != MessageType::Hello) return fail("no hello from the door");
  switch (f.type) {
    case MessageType::Hello: {
      if (hello_) return fail("a second hello");
      auto h = decodeDoorHello(f.payload);
      if (!h) return fail("not a door's hello");
      if (h->version != kVersion)
        return fail("the door speaks protocol version " + std::to_string(h->version) +
                    ", this monitor " + std::to_string(kVersion));
      hello_ = std::move(h);
      return Result::Ok;
    }
    case MessageType::Screen: {
      if (f.payload.size() != kScreenPayload) return fail("a screen of the wrong size");
      std::span<const std::uint8_t> p(f.payload);
      screen_.setVideoMemory(p.first<Screen::kVideoBytes>());
      if (!setCursor(screen_, p.subspan(Screen::kVideoBytes)))
        return fail("a cursor off the screen");
      hasScreen_ = true;
      return Result::Ok;
    }
    case MessageType::Cells: {
      if (!hasScreen_) return fail("changes before the screen");
      std::span<const std::uint8_t> p(f.payload);
      if (p.size() < 3) return fail("changes without a cursor");
      Screen next = screen_;
      if (!setCursor(next, p)) return fail("a cursor off the screen");
      std::size_t i = 3;
      while (i < p.size()) {
        if (p.size() - i < 3) return fail("a cut run of cells");
        int row = p[i], column = p[i + 1], count = p[i + 2];
        i += 3;
        if (row < 1 || row > Screen::kRows || column < 1 || count < 1 ||
            column + count - 1 > Screen::kColumns)
          return fail("cells off the screen");
        if (p.size() - i < static_cast<std::size_t>(count) * 2) return fail("a cut run of cells");
        for (int c = 0; c < count; ++c, i += 2) next.setCell(column + c, row, Cell{p[i], p[i + 1]});
      }
      screen_ = next;
      return Result::Ok;
    }
    case MessageType::Bell:
      if (!f.payload.empty()) return fail("a bell with a payload");
      ++bells_;
      return Result::Ok;
    case MessageType::Refused: {
      // The end of this connection; whatever sent it, its text is outside
      // text here.
      const std::string why(f.payload.begin(), f.payload.end());
      return fail("the door turned this monitor away: " + quoteOutsideText(why, kMaxRefusal));
    }
    default:
      return fail("a message of type " + std::to_string(static_cast<int>(f.type)) +
                  " from the door");
  }
}

DoorView::Result DoorView::feed(std::uint8_t b) {
  if (!fault_.empty()) return Result::Fault;
  switch (reader_.feed(b)) {
    case FrameReader::Result::More:
      return Result::Ok;
    case FrameReader::Result::Fault:
      return fail("a message longer than the door may send");
    case FrameReader::Result::Frame:
      return apply(reader_.frame());
  }
  return Result::Fault;
}

DoorView::Result DoorView::feed(std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes)
    if (feed(b) == Result::Fault) return Result::Fault;
  return Result::Ok;
}

}  // namespace kivo::monitor
