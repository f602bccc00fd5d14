// The monitor protocol: what a running door and kivo-monitor say to each
// other over the node's Unix socket. Pure: bytes in, bytes and values out;
// the sockets are in platform/monitor/monitor_server.h and monitor_client.h.
//
// Every message is a frame: its type (1 byte), the payload's length (2
// bytes, little-endian) and the payload.
//
// From the door:
//   Hello   "KIVO", version, node (u16), minutes left (i32), the caller's
//           name (length byte + CP437 bytes, at most 35), then what the
//           node is doing (length byte + ASCII, at most 60; a Hello
//           without it is read as one with none)
//   Screen  the whole 80 x 25 screen: 4000 bytes of character and attribute
//           in video order, then the cursor (column, row, shape)
//   Cells   the cursor (column, row, shape), then runs of changed cells:
//           row, first column, count (1-80), count x (character, attribute)
//   Bell    nothing: the door's speaker sounded
//   Refused why the door turns this monitor away (at most 80 ASCII bytes);
//           the door closes the connection after it
// From the monitor:
//   Hello   "KIVO", version
//   Keys    1 to 64 bytes of the BIOS keyboard view; an extended key (0 and
//           its scan code) is never split across messages
//
// A door's Hello comes first (also before a Refused), then one Screen, then Cells, Screens and
// Bells as the door's screen changes. A monitor's first message is its Hello.
//
// Choices of ours:
// - The door never trusts a monitor: anything the door's reader does not
//   expect (an unknown type, a payload longer than its type allows, a second
//   Hello, keys before the Hello, a lone 0 at the end of a Keys message) is a
//   fault that closes that monitor. The limits are small, so a monitor can
//   make the door hold at most one frame of 67 bytes.
// - The sysop's shell (Alt-J) is taken out of a monitor's keys by the door
//   itself: whoever can reach the socket gets no shell through it, whatever
//   program speaks for him.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen.h"

namespace kivo::monitor {

constexpr std::uint8_t kVersion = 1;

enum class MessageType : std::uint8_t {
  Hello = 1,
  Screen = 2,
  Cells = 3,
  Bell = 4,
  Keys = 5,
  Refused = 6
};

constexpr std::size_t kHeaderBytes = 3;
constexpr std::size_t kMaxKeys = 64;
constexpr std::size_t kMaxCallerName = 35;
constexpr std::size_t kMaxActivity = 60;
constexpr std::size_t kMaxRefusal = 80;
constexpr std::size_t kScreenPayload = Screen::kVideoBytes + 3;
// The longest frame either side sends: a Cells frame with every cell in
// runs of one is the worst (3 + 2000 x 5 bytes).
constexpr std::size_t kMaxDoorPayload = 3 + Screen::kColumns * Screen::kRows * 5;
constexpr std::size_t kMaxMonitorPayload = kMaxKeys;

// What a door says of itself in its Hello.
struct DoorHello {
  std::uint8_t version = kVersion;
  std::uint16_t node = 0;
  std::int32_t minutesLeft = 0;
  std::string caller;    // CP437
  std::string activity;  // "menu", "transfer GAME.ZIP 45%", "shell"; ASCII
  friend bool operator==(const DoorHello&, const DoorHello&) = default;
};

struct Frame {
  MessageType type{};
  std::vector<std::uint8_t> payload;
};

// --- Encoding -------------------------------------------------------------

std::vector<std::uint8_t> encodeFrame(MessageType type, std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> encodeDoorHello(const DoorHello& hello);
std::vector<std::uint8_t> encodeMonitorHello(std::uint8_t version = kVersion);
std::vector<std::uint8_t> encodeScreen(const Screen& screen);
// The cells and cursor of `now` that differ from `before`; empty when
// nothing differs.
std::vector<std::uint8_t> encodeChanges(const Screen& before, const Screen& now);
std::vector<std::uint8_t> encodeBell();
// Why the monitor is turned away, cut to kMaxRefusal bytes.
std::vector<std::uint8_t> encodeRefused(std::string_view why);
// Keys as they are, cut into messages of at most kMaxKeys bytes that keep
// an extended key (0 and the byte after it) together; a 0 at the very end,
// without its scan code, is left out.
std::vector<std::uint8_t> encodeKeys(std::span<const std::uint8_t> keys);

// --- Framing --------------------------------------------------------------

// Cuts a byte stream into frames; one byte at a time, so it does not care
// how the stream was split.
class FrameReader {
 public:
  explicit FrameReader(std::size_t maxPayload) : maxPayload_(maxPayload) {}
  enum class Result { More, Frame, Fault };
  // Frame: frame() holds the frame just completed, until the next feed.
  Result feed(std::uint8_t b);
  const Frame& frame() const { return frame_; }
  // Inside a frame (a stream that ends now was cut).
  bool midFrame() const { return state_ != State::Type; }

 private:
  enum class State { Type, LengthLow, LengthHigh, Payload };
  std::size_t maxPayload_;
  State state_ = State::Type;
  std::size_t length_ = 0;
  Frame frame_;
};

// --- The door's side ------------------------------------------------------

// What the door makes of one monitor's bytes.
class MonitorInput {
 public:
  enum class Result { Ok, Fault };
  // Keys it sends go to `keys` (Alt-J taken out). After a Fault the monitor
  // is to be closed; further bytes are faults too.
  Result feed(std::uint8_t b, std::vector<std::uint8_t>& keys);
  Result feed(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& keys);
  bool greeted() const { return greeted_; }
  const std::string& fault() const { return fault_; }

 private:
  Result fail(std::string why);
  FrameReader reader_{kMaxMonitorPayload};
  bool greeted_ = false;
  std::string fault_;
};

// --- The monitor's side ---------------------------------------------------

// The door's screen as its frames describe it.
class DoorView {
 public:
  enum class Result { Ok, Fault };
  Result feed(std::uint8_t b);
  Result feed(std::span<const std::uint8_t> bytes);
  // The door's Hello, once it came.
  const std::optional<DoorHello>& hello() const { return hello_; }
  // A Screen came: screen() is the door's.
  bool hasScreen() const { return hasScreen_; }
  const Screen& screen() const { return screen_; }
  // Bells since the last call.
  int takeBells() {
    int n = bells_;
    bells_ = 0;
    return n;
  }
  const std::string& fault() const { return fault_; }

 private:
  Result fail(std::string why);
  Result apply(const Frame& f);
  FrameReader reader_{kMaxDoorPayload};
  std::optional<DoorHello> hello_;
  bool hasScreen_ = false;
  Screen screen_;
  int bells_ = 0;
  std::string fault_;
};

// A DoorHello from a Hello payload; nullopt when it is not one.
std::optional<DoorHello> decodeDoorHello(std::span<const std::uint8_t> payload);

}  // namespace kivo::monitor
