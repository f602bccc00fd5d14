// Line seam: the serial driver behind one FOSSIL port.
//
// The operations mirror the FOSSIL calls the door uses. Status is the FOSSIL
// status word: 0x0080 carrier detect, 0x0100 receive data ready, 0x2000 room
// in the output buffer, 0x4000 output empty (driver buffer and device queue
// both empty); 0x0008 is always set, as FOSSIL drivers do.
//
// The driver keeps its own output buffer: sendByte queues and returns at once
// while there is room; a full buffer waits (in poll) until it drains or the
// carrier is lost. Queued output goes to the device whenever the driver is
// called (sendByte, status, waitForData, flush, ...); a caller that is about
// to sleep outside the driver (a clock delay) calls flush() first.
//
// The status is cheap: it is kept from what the descriptor last reported and
// refreshed from the device at most every few milliseconds, so asking after
// every byte costs no system call per byte.
//
// A stalled output (XOFF never lifted, a peer that stops reading) does not
// hang the door: when nothing drains for the backend's drain limit (three
// minutes unless configured otherwise) the driver reports the carrier as lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kivo {

class Clock;

namespace lineStatusBits {
constexpr std::uint16_t kAlwaysSet = 0x0008;
constexpr std::uint16_t kCarrier = 0x0080;
constexpr std::uint16_t kDataReady = 0x0100;
constexpr std::uint16_t kOutputRoom = 0x2000;
constexpr std::uint16_t kOutputEmpty = 0x4000;
}  // namespace lineStatusBits

// How a line is set up (every backend takes them).
struct LineOptions {
  // How long output may make no progress before the line counts as lost.
  int drainLimitMs = 3 * 60 * 1000;
  // The driver's output buffer, in bytes as the door sends them.
  std::size_t outputBuffer = 16 * 1024;
  // The driver's input buffer, in decoded bytes.
  std::size_t inputBuffer = 4 * 1024;
  // Where the setting came from ("KIVO_COM1=telnet-fd:9"): lastError()
  // starts with it, so the sysop's message names the setting.
  std::string label;
  // tcp-listen: called once the line listens, with "HOST:PORT" (the port
  // as bound, so port 0 shows the one chosen), and again with the empty
  // text when a caller has connected.
  std::function<void(const std::string& address)> listening;
  // The time the drain limit, the caller's end and the line's throttles run
  // on; nullptr: the host's clock.
  Clock* clock = nullptr;
};

// The character set of the caller's terminal, as the line speaks it.
enum class CallerCharset : std::uint8_t { Cp437, Utf8 };

class Line {
 public:
  virtual ~Line() = default;
  // FOSSIL init: the driver revision (non-zero) or 0 when there is no driver
  // (the backend cannot be opened). After deinit() or release() it takes the
  // line back (as reacquire()).
  virtual int init() = 0;
  // The FOSSIL flow-control byte: bit 0 XON/XOFF on transmit, bit 1 CTS/RTS,
  // bit 3 XON/XOFF on receive.
  virtual void setFlowControl(std::uint8_t flags) = 0;
  // A FOSSIL speed code (bits 7-5: 010 300, 011 600, 100 1200, 101 2400,
  // 110 4800, 111 9600, 000 19200, 001 38400).
  virtual void setSpeed(std::uint8_t speedCode) = 0;
  // Transmit with wait: queues the byte; waits only while the buffer is full.
  virtual void sendByte(std::uint8_t b) = 0;
  // As sendByte for each of n bytes, in bulk (a string of the console).
  virtual void sendBytes(const std::uint8_t* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) sendByte(data[i]);
  }
  // Cp437: bytes go both ways as they are. Utf8: each byte sent from 0x80
  // to 0xFF goes out as the UTF-8 form of its CP437 character (the rest as
  // they are), and what the caller sends is read as UTF-8 and turned back
  // into CP437 bytes (platform/cp437_utf8.h). It holds for the bytes sent
  // and received after the call; bytes queued before go out as queued.
  virtual void setCallerCharset(CallerCharset charset) { (void)charset; }
  // Only after status() reported data ready; 0 when there is none.
  virtual std::uint8_t receiveByte() = 0;
  virtual std::uint16_t status() = 0;
  // FOSSIL deinit: stops using the line without waiting for the output (the
  // caller drains first) and puts the descriptor back as it was found (flags,
  // terminal settings with hang-up-on-close cleared). Leaves the caller
  // connected: the descriptor stays open.
  virtual void deinit() = 0;
  virtual void setDtr(bool on) = 0;
  // Drops everything queued for sending, in the driver and the device.
  virtual void purgeOutput() = 0;
  // Sleeps in poll() until a byte is waiting, the carrier is lost, the output
  // has just drained, or timeoutMs passes; pending output keeps going out
  // meanwhile. True when data is waiting. Never busy-waits.
  virtual bool waitForData(int timeoutMs) = 0;
  // As waitForData, and also wakes when otherFd (the local keyboard, -1 for
  // none) becomes readable, so one sleep serves both sides.
  virtual bool waitForDataOrFd(int timeoutMs, int otherFd) {
    (void)otherFd;
    return waitForData(timeoutMs);
  }
  // Descriptor that becomes readable with input (for a combined poll), -1
  // when there is none.
  virtual int pollFd() const { return -1; }

  // Hands queued output to the device as far as it takes it now; never waits.
  virtual void flush() {}
  // Before a child program: drains the driver's buffer into the device
  // (bounded by the drain limit, or until the carrier is lost; the device's
  // own queue goes on draining meanwhile), stops reading and writing, puts the
  // descriptor back as it was found and, for a socket or standard
  // input/output line, leaves it inheritable. The descriptor stays open (a
  // serial child opens the device itself). Input read before the release
  // stays queued for after it.
  virtual void release() {}
  // After the child program: takes the line back. False when it cannot.
  virtual bool reacquire() { return true; }
  // The descriptor the caller is reached on (a socket, a serial device,
  // standard output), for a child program that talks to the caller itself;
  // -1 when there is none or it was closed (DTR off on a socket).
  virtual int fd() const { return -1; }
  // The caller's time ends ms from now (negative: no end known). Output that
  // makes no progress is given up then at the latest, not only after the
  // drain limit: a caller who stops reading cannot hold the node past his
  // time. Output that stalls only after that end still gets a short grace.
  virtual void setCallerTimeLeft(std::int64_t ms) { (void)ms; }
  // Why init() answered 0, for the sysop's log; empty otherwise.
  virtual std::string lastError() const { return {}; }
};

}  // namespace kivo
