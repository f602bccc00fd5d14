// The relay between a protocol program (stream_child.h) and the caller's
// line (transfer_line.h): every byte the program writes goes through the
// line's codec onto the line, every byte from the line through the codec to
// the program, in one poll() loop without threads.
//
// Buffers are bounded: a side is not read while what it would add to the
// other side is more than kHighWater bytes, so a slow line slows the program
// down (as a serial driver's full buffer would) instead of growing memory.
//
// One run() serves one program from start to end (the rules of when it
// stops are relay_stop.h's):
//   - the program's messages (standard error) are cut into lines at CR or LF
//     and handed to the sink with the time they arrived (monotonic ms);
//   - the line lost (end of input, a write error, DCD dropped), the deadline
//     passed, or the caller silent for idleMs: the program is stopped
//     (SIGTERM: lrzsz sends its cancel sequence; SIGKILL after a grace);
//   - when the program has closed its output, what it wrote is drained to
//     the line (for at most drainMs) before run() returns;
//   - a program that was stopped or ended by a signal may have left the
//     caller's side in the middle of a session: the ZMODEM cancel sequence
//     (8 CAN, 8 BS, and CANs inside the start of a header) goes to the caller
//     then; not after finishedWhen, whose session ended as it should.
// The codec lives in the relay, so telnet state carries from one program to
// the next; bytes the caller sent to a program that has ended are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/telnet_codec.h"
#include "platform/transfer/stream_child.h"
#include "platform/transfer/transfer_line.h"

namespace kivo {

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // One line of the program's messages, without its CR/LF; nowMs monotonic.
  virtual void message(std::string_view line, std::int64_t nowMs) = 0;
};

struct RelayLimits {
  std::int64_t deadlineMs =
      -1;           // monotonic ms (the relay's clock) at which the program is stopped; -1: none
  int idleMs = -1;  // caller silent this long stops the program; -1: never
  int drainMs = 30000;  // the program's last output may take this long to go out
  int graceMs = 5000;   // after SIGTERM, before SIGKILL
  // Asked on every turn of the loop (at least every 100 ms) while the
  // program runs; true stops it as the deadline does. Empty: never.
  std::function<bool(std::int64_t nowMs)> stopWhen;
  // Asked on every turn like stopWhen: true means the program's session is
  // over though the program still runs (a receiver waiting for a last word
  // that will not come). It is stopped, what it writes from then on is
  // dropped, and no cancel sequence goes to the caller. Empty: never.
  std::function<bool(std::int64_t nowMs)> finishedWhen;
  // See the data as it passes: what the program writes for the caller
  // (before the codec), and what the caller sends it (after the codec).
  std::function<void(const std::uint8_t* data, std::size_t n, std::int64_t nowMs)> watchOutput;
  std::function<void(const std::uint8_t* data, std::size_t n, std::int64_t nowMs)> watchInput;
};

struct RelayReport {
  int exitCode = -1;           // as waitStreamChild
  bool lineLost = false;       // the caller's line was lost during the run
  bool timedOut = false;       // stopped at the deadline
  bool idle = false;           // stopped because the caller sent nothing for idleMs
  bool stopped = false;        // stopped because stopWhen said so
  bool finished = false;       // stopped because finishedWhen said so
  std::uint64_t fromLine = 0;  // data bytes from the caller (after the codec)
  std::uint64_t toLine = 0;    // data bytes to the caller (before the codec)
};

class TransferRelay {
 public:
  static constexpr std::size_t kHighWater = 64 * 1024;

  // Every time of the relay (the limits, the messages' times) is on
  // clock's monotonic count.
  TransferRelay(TransferLine& line, std::unique_ptr<StreamCodec> codec, Clock& clock);
  ~TransferRelay();

  // Relays for the child until it has ended; closes the child's descriptors.
  RelayReport run(StreamChild& child, const RelayLimits& limits, MessageSink* sink);
  // Sends text to the caller between two programs, through the line's
  // codec; waits at most limitMs for it to go out. False when the line is
  // lost.
  bool say(std::string_view text, int limitMs = 2000);
  // Drops what the caller sends until the line has been quiet for quietMs
  // (at most limitMs): the caller's own program may still be finishing
  // after ours has ended, and text sent meanwhile would go to it instead of
  // the screen. False when the line is lost.
  bool settle(int quietMs = 500, int limitMs = 5000);
  // The line was lost in an earlier run (end of input, write error, DCD).
  bool lineLost() const { return lineLost_; }

 private:
  bool readLine();
  bool writeLine();
  void lineGone() {
    lineLost_ = true;
    toLine_.clear();
    toLineOff_ = 0;
  }

  TransferLine& line_;
  std::unique_ptr<StreamCodec> codec_;
  Clock& clock_;
  bool started_ = false;
  bool lineLost_ = false;
  std::int64_t lastLineInputMs_ = 0;
  std::uint64_t fromLine_ = 0;
  std::vector<std::uint8_t> toChild_;
  std::vector<std::uint8_t> toLine_;
  std::size_t toLineOff_ = 0;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace kivo
