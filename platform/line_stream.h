// StreamLine: the engine shared by every line backend (internal to platform/).
//
// A backend is a byte stream on one or two descriptors (a socket, a serial
// device, standard input and output). StreamLine gives it the driver's
// behaviour: the output buffer, the input buffer, the cached status and the
// bounded waits. A backend adds how the stream is opened, how bytes are
// encoded on the way out and decoded on the way in (telnet), and what the
// device can tell (modem lines, the device's output queue).
//
// Output goes through two stages: `pending_`, the driver buffer of bytes as
// the door sent them (its size is the buffer's capacity), and `wire_`, at most
// one encoded chunk (plus telnet answers) being written. Nothing blocks while
// there is room; a write that the device does not take stays for the next
// call. When neither stage nor the device queue shrinks for the drain limit
// the line counts as stalled, and the carrier as lost.
//
// With a UTF-8 caller the door's bytes are turned into UTF-8 where a chunk
// leaves the driver buffer for the encoder, and the caller's bytes back into
// CP437 where they enter the input buffer: sendByte stays one compare and one
// store, and everything the door reads and writes is CP437.
//
// Descriptors are used without blocking: sockets with MSG_DONTWAIT (their
// O_NONBLOCK flag, shared with the BBS, is never touched); other descriptors
// get O_NONBLOCK while the line is held, and their flags back on deinit or
// release.
#pragma once

#include <poll.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/cp437_utf8.h"
#include "platform/line.h"

namespace kivo {

// A fixed-capacity byte ring.
class ByteRing {
 public:
  explicit ByteRing(std::size_t capacity) : buf_(capacity) {}
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return buf_.size(); }
  std::size_t room() const { return buf_.size() - size_; }
  bool empty() const { return size_ == 0; }
  bool full() const { return size_ == buf_.size(); }
  void push(std::uint8_t b) {
    std::size_t tail = head_ + size_;
    if (tail >= buf_.size()) tail -= buf_.size();
    buf_[tail] = b;
    ++size_;
  }
  std::uint8_t pop() {
    std::uint8_t b = buf_[head_];
    consume(1);
    return b;
  }
  // The longest run of bytes from the head that lies in one piece.
  const std::uint8_t* front(std::size_t& length) const {
    length = std::min(size_, buf_.size() - head_);
    return buf_.data() + head_;
  }
  void consume(std::size_t n) {
    head_ += n;
    if (head_ >= buf_.size()) head_ -= buf_.size();
    size_ -= n;
    if (size_ == 0) head_ = 0;
  }
  void clear() { head_ = size_ = 0; }

 private:
  std::vector<std::uint8_t> buf_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

// A fixed-capacity byte queue kept in one piece (the output buffer: bytes
// go out from the front in chunks, so one piece keeps both ends cheap).
class ByteQueue {
 public:
  explicit ByteQueue(std::size_t capacity) : buf_(capacity) {}
  std::size_t size() const { return tail_ - head_; }
  bool empty() const { return tail_ == head_; }
  bool full() const { return size() == buf_.size(); }
  // Bytes that can be pushed before the queue has to move to the front.
  std::size_t tailRoom() const { return buf_.size() - tail_; }
  void push(std::uint8_t b) {
    if (tail_ == buf_.size()) compact();
    buf_[tail_++] = b;
  }
  std::size_t tail() const { return tail_; }
  // Pushes when the tail is below `limit` (at most the capacity), without
  // moving anything; false otherwise.
  bool pushBelow(std::size_t limit, std::uint8_t b) {
    if (tail_ >= limit) return false;
    buf_[tail_++] = b;
    return true;
  }
  // Appends as much of data[0..n) as fits below `limit`; how much that was.
  std::size_t appendBelow(std::size_t limit, const std::uint8_t* data, std::size_t n) {
    std::size_t k = tail_ < limit ? std::min(n, limit - tail_) : 0;
    std::copy(data, data + k, buf_.begin() + static_cast<std::ptrdiff_t>(tail_));
    tail_ += k;
    return k;
  }
  const std::uint8_t* front(std::size_t& length) const {
    length = size();
    return buf_.data() + head_;
  }
  void consume(std::size_t n) {
    head_ += n;
    if (head_ == tail_) head_ = tail_ = 0;
  }
  void clear() { head_ = tail_ = 0; }

 private:
  void compact() {
    std::copy(buf_.begin() + static_cast<std::ptrdiff_t>(head_),
              buf_.begin() + static_cast<std::ptrdiff_t>(tail_), buf_.begin());
    tail_ -= head_;
    head_ = 0;
  }
  std::vector<std::uint8_t> buf_;
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
};

class StreamLine : public Line {
 public:
  explicit StreamLine(const LineOptions& options);
  ~StreamLine() override;
  StreamLine(const StreamLine&) = delete;
  StreamLine& operator=(const StreamLine&) = delete;

  int init() override;
  void setFlowControl(std::uint8_t flags) override;
  void setSpeed(std::uint8_t speedCode) override;
  void sendByte(std::uint8_t b) override;
  void sendBytes(const std::uint8_t* data, std::size_t n) override;
  void setCallerCharset(CallerCharset charset) override;
  std::uint8_t receiveByte() override;
  std::uint16_t status() override;
  void deinit() override;
  void setDtr(bool on) override;
  void purgeOutput() override;
  bool waitForData(int timeoutMs) override { return waitForDataOrFd(timeoutMs, -1); }
  bool waitForDataOrFd(int timeoutMs, int otherFd) override;
  int pollFd() const override { return active() ? inFd_ : -1; }
  void flush() override;
  void release() override;
  bool reacquire() override;
  int fd() const override { return inFd_; }
  std::string lastError() const override {
    return error_.empty() || options_.label.empty() ? error_ : options_.label + ": " + error_;
  }
  void setCallerTimeLeft(std::int64_t ms) override;

  // The FOSSIL revision init() answers.
  static constexpr int kRevision = 5;

 protected:
  // Opens the stream (once, on the first init); sets the descriptors with
  // setDescriptors. False with fail(...) when it cannot.
  virtual bool openStream() = 0;
  // Encodes a chunk of the door's bytes onto the wire (appendWire).
  virtual void encode(const std::uint8_t* data, std::size_t n) { appendWire(data, n); }
  // Decodes bytes read from the stream into the input (deliver).
  virtual void decode(const std::uint8_t* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) deliver(data[i]);
  }
  // After a purge, where the wire may be cut so that no half of an encoded
  // unit goes out: the end of the unit that holds position `pos`.
  virtual std::size_t unitEnd(const std::vector<std::uint8_t>& wire, std::size_t pos) const {
    (void)wire;
    return pos;
  }
  // How many bytes the decoder may read now (a telnet decoder also needs
  // room for its answers).
  virtual std::size_t readAllowance() const { return in_.room(); }
  // The device side of taking the line and putting it back (terminal
  // settings of a serial port or a pty); toChild when the line is released
  // for a child. takeDevice may fail(...).
  virtual bool takeDevice() { return true; }
  virtual void putDeviceBack(bool toChild) { (void)toChild; }
  virtual void applyFlowControl(std::uint8_t flags) { (void)flags; }
  virtual void applySpeed(std::uint8_t speedCode) { (void)speedCode; }
  virtual void applyDtr(bool on) { (void)on; }
  virtual void dropDeviceOutput() {}
  // Carrier from modem lines: true when the device has them; sets dcd.
  virtual bool readModemLines(bool& dcd) {
    (void)dcd;
    return false;
  }
  // Whether release() leaves the descriptors to a child (sockets, standard
  // input and output); a serial device is opened by the child itself.
  virtual bool childInherits() const { return true; }

  void setDescriptors(int inFd, int outFd, bool owned);
  bool fail(const std::string& message);
  void appendWire(const std::uint8_t* data, std::size_t n);
  // The wire itself, for an encoder that appends to it as appendWire does.
  std::vector<std::uint8_t>& wire() { return wire_; }
  void deliver(std::uint8_t b);
  // The caller is gone (end of input, hang-up): the carrier is lost for good;
  // output still goes out while the descriptor takes it.
  void markHungUp();
  // Output can no longer go out (write error, stall): drops what is queued.
  void markOutputDead();
  // Forgets the descriptors (after closing them, or putting /dev/null in
  // their place): the carrier is lost and nothing more goes out.
  void detachDescriptors();
  // Closes the descriptors and forgets them.
  void closeDescriptors();
  // DTR off on a socket line: shuts the connection down both ways (whoever
  // else holds the socket, the caller is gone), then closes it.
  void hangUpSocket();
  bool inIsSocket() const { return inSocket_; }
  bool outIsSocket() const { return outSocket_; }
  // For the destructors of backends (while their overrides still exist):
  // puts the descriptors back and closes the ones the line opened.
  void finish();
  bool active() const { return state_ == State::Active; }
  int outFd() const { return outFd_; }
  const LineOptions& options() const { return options_; }
  std::size_t queuedOutput() const { return pending_.size() + (wire_.size() - wireOff_); }

  ByteRing in_;

 private:
  enum class State { Unopened, Active, Stopped };

  bool takeBack();
  void putBack(bool toChild);
  void refresh();
  void readInput();
  // Modem lines, device queue, stall and end signals (no I/O on the stream).
  void refreshDevice();
  bool writeWire();
  void measureDeviceQueue();
  void checkStall();
  bool outputEmptyNow() const;
  bool carrierNow() const;
  void noteProgress();
  // When output without progress counts as stalled: the drain limit after
  // the last progress, or the caller's end (at least kEndGraceMs after the
  // last progress) when that comes first.
  std::int64_t giveUpAtMs() const;
  // One poll of the stream (and otherFd); true when otherFd became ready.
  bool pollOnce(int timeoutMs, int otherFd);
  // How long one poll may sleep: at most longestMs, less while modem lines
  // are watched (they have no poll event) or queued output nears the point
  // where it counts as stalled.
  int sliceMs(std::int64_t longestMs) const;
  // One bounded poll while output waits (a full buffer, a drain), then the
  // output and the status brought up to date.
  void pollForOutput();
  // One chunk of the driver buffer to the encoder, in the caller's
  // character set.
  void encodeChunk(const std::uint8_t* data, std::size_t n);
  void waitForRoom();
  void sendByteSlow(std::uint8_t b);
  void updateFastRoom();
  void drain();

  LineOptions options_;
  // The drain limit and the caller's end on monotonicMs; the throttles of
  // the status refresh and of the echo flush on coarseMs, which is cheap.
  Clock& clock_;
  State state_ = State::Unopened;
  std::string error_;

  int inFd_ = -1;
  int outFd_ = -1;
  bool owned_ = false;
  bool inSocket_ = false;
  bool outSocket_ = false;

  ByteQueue pending_;
  // sendByte queues without looking at anything else while the queue's tail
  // is below this; 0 whenever the next byte needs the slow path (a flush is
  // due, the buffer is full or idle, the line is not held). One compare and
  // one store per byte: a counter of its own would cost a store more, and a
  // stall where the compiler merges the two stores.
  std::size_t fastLimit_ = 0;
  std::vector<std::uint8_t> wire_;
  std::size_t wireOff_ = 0;

  CallerCharset charset_ = CallerCharset::Cp437;
  std::vector<std::uint8_t> utf8Out_;  // one chunk as UTF-8
  Utf8ToCp437 utf8In_;

  bool taken_ = false;  // init succeeded once: the carrier means something
  bool hungUp_ = false;
  bool outputDead_ = false;
  bool modemLines_ = false;
  bool dcd_ = true;
  bool deviceQueueKnown_ = true;  // false once the device said it cannot tell
  int deviceQueue_ = 0;
  std::int64_t lastProgressMs_ = 0;
  std::int64_t callerEndMs_ = -1;  // monotonic ms, -1: none
  std::int64_t lastRefreshTick_ = -1;
  std::int64_t lastFlushTick_ = -1;
  int callsSinceRefresh_ = 0;

  // What the descriptors were like before the line took them.
  int savedInFlags_ = -1;
  int savedOutFlags_ = -1;
  int savedInFdFlags_ = -1;
  int savedOutFdFlags_ = -1;
};

// Backends (line_serial.cpp, line_telnet.cpp, line_backends.cpp).
std::unique_ptr<Line> makeRawLine(int inFd, int outFd, const LineOptions& options);
std::unique_ptr<Line> makeSerialLine(const std::string& device, long lockedRate,
                                     const LineOptions& options);
// A telnet line on inherited descriptors, or on the first connection
// accepted on host:port.
std::unique_ptr<Line> makeTelnetLine(int inFd, int outFd, const LineOptions& options);
std::unique_ptr<Line> makeTelnetListenLine(const std::string& host, int port,
                                           const LineOptions& options);

}  // namespace kivo
