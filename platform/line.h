// Line seam: the serial driver behind one FOSSIL port.
//
// The operations mirror the FOSSIL calls the door uses. Status is the FOSSIL
// status word: 0x0080 carrier detect, 0x0100 receive data ready, 0x4000
// output empty (driver buffer and device queue both empty).
//
// The driver keeps its own output buffer: sendByte queues and returns at once
// while there is room; a full buffer waits (in poll) until it drains or the
// carrier is lost.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kivo {

namespace lineStatusBits {
constexpr std::uint16_t kCarrier = 0x0080;
constexpr std::uint16_t kDataReady = 0x0100;
constexpr std::uint16_t kOutputEmpty = 0x4000;
}  // namespace lineStatusBits

class Line {
 public:
  virtual ~Line() = default;
  // FOSSIL init: the driver revision (non-zero) or 0 when there is no driver
  // (the backend cannot be opened).
  virtual int init() = 0;
  virtual void setFlowControl(std::uint8_t flags) = 0;
  virtual void setSpeed(std::uint8_t speedCode) = 0;
  virtual void sendByte(std::uint8_t b) = 0;
  // Only after status() reported data ready; 0 when there is none.
  virtual std::uint8_t receiveByte() = 0;
  virtual std::uint16_t status() = 0;
  // FOSSIL deinit. Leaves the caller connected (the descriptor stays open).
  virtual void deinit() = 0;
  virtual void setDtr(bool on) = 0;
  virtual void purgeOutput() = 0;
  // Sleeps until a byte may be waiting or timeoutMs passes; true when data
  // may be waiting. Never busy-waits.
  virtual bool waitForData(int timeoutMs) = 0;
  // Descriptor that becomes readable with input (for a combined poll), -1
  // when there is none.
  virtual int pollFd() const { return -1; }
};

}  // namespace kivo
