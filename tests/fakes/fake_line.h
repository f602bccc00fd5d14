// FakeLine: a Line for tests.
//
// Input is scripted: bytes given with type() are waiting at once, bytes
// given with typeAt() from a monotonic time of the clock on. Everything sent
// is captured in `sent`; every driver call is recorded in `calls` as a short
// text ("init", "flow FB", "speed 23", "deinit", "dtr 1", "purge"). The
// carrier can be switched off now or after a number of sent bytes, and the
// output can be made to stay busy (never empty, or until a time). Its waits
// let the time pass on the clock (Clock::delay) instead of sleeping.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/line.h"

namespace kivo {

class FakeLine final : public Line {
 public:
  explicit FakeLine(Clock* clock = nullptr) : clock_(clock) {}

  // Script.
  int revision = 5;  // what init() answers (0: no driver)
  bool carrier = true;
  // The carrier drops once this many bytes have been sent in all.
  std::optional<std::size_t> dropCarrierAfterSent;
  // ... or at this monotonic time.
  std::optional<std::int64_t> dropCarrierAtMs;
  // Output stays busy for ever (a stalled line) ...
  bool outputStalled = false;
  // ... or until this monotonic time.
  std::int64_t outputBusyUntilMs = 0;
  int fd = -1;  // what pollFd() answers
  // Observers: each sent byte (after it is captured), each recorded call.
  std::function<void(std::uint8_t)> onSend;
  std::function<void(const std::string&)> onCall;

  void type(std::string_view bytes) { typeAt(0, bytes); }
  void typeAt(std::int64_t monoMs, std::string_view bytes);
  // Bytes typed but not yet received.
  std::size_t pendingInput() const { return input_.size(); }

  // Records.
  std::string sent;
  std::vector<std::string> calls;
  std::vector<bool> dtr;  // every setDtr, in order
  int statusCalls = 0;
  int waits = 0;  // waitForData / waitForDataOrFd calls
  int flushes = 0;
  // The last setCallerCharset (not recorded in calls).
  CallerCharset charset = CallerCharset::Cp437;

  int init() override;
  void setFlowControl(std::uint8_t flags) override;
  void setSpeed(std::uint8_t speedCode) override;
  void sendByte(std::uint8_t b) override;
  std::uint8_t receiveByte() override;
  std::uint16_t status() override;
  void deinit() override;
  void setDtr(bool on) override;
  void purgeOutput() override;
  bool waitForData(int timeoutMs) override;
  int pollFd() const override { return fd; }
  void flush() override { ++flushes; }
  void setCallerCharset(CallerCharset c) override { charset = c; }

 private:
  void record(std::string call);
  std::int64_t now() const { return clock_ != nullptr ? clock_->monotonicMs() : 0; }
  bool dataReady() const { return !input_.empty() && input_.front().at <= now(); }
  struct Timed {
    std::int64_t at;
    std::uint8_t b;
  };
  Clock* clock_;
  std::deque<Timed> input_;
};

}  // namespace kivo
