/*
 * Plays a scripted line: queued input becomes readable when the clock reaches its time, and
 * status() works out its bits afresh from the queue, the clock and the script fields. Control
 * calls are noted through record(), while sent bytes are gathered separately and can trip the
 * carrier drop.
 */
#include "fakes/fake_line.h"

#include <cstdio>

namespace kivo {
namespace {

std::string hexCall(const char* name, unsigned v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s %02X", name, v);
  return buf;
}

}  // namespace

void FakeLine::record(std::string call) {
  calls.push_back(call);
  if (onCall) onCall(call);
}

// Only the front of the queue is looked at, so bytes must be scripted in time order: one due at
// 500 ms holds back a later entry due at 100 ms.
void FakeLine::typeAt(std::int64_t monoMs, std::string_view bytes) {
  for (char c : bytes) input_.push_back(Timed{monoMs, static_cast<std::uint8_t>(c)});
}

int FakeLine::init() {
  record("init");
  return revision;
}

void FakeLine::setFlowControl(std::uint8_t flags) { record(hexCall("flow", flags)); }

void FakeLine::setSpeed(std::uint8_t speedCode) { record(hexCall("speed", speedCode)); }

void FakeLine::sendByte(std::uint8_t b) {
  sent.push_back(static_cast<char>(b));
  if (dropCarrierAfterSent && sent.size() >= *dropCarrierAfterSent) carrier = false;
  if (onSend) onSend(b);
}

std::uint8_t FakeLine::receiveByte() {
  if (!dataReady()) return 0;
  std::uint8_t b = input_.front().b;
  input_.pop_front();
  return b;
}

std::uint16_t FakeLine::status() {
  ++statusCalls;
  // A timed drop takes effect when status() is called; until then the carrier field stays true.
  if (dropCarrierAtMs && now() >= *dropCarrierAtMs) carrier = false;
  std::uint16_t s = lineStatusBits::kAlwaysSet;
  if (carrier) s |= lineStatusBits::kCarrier;
  if (dataReady()) s |= lineStatusBits::kDataReady;
  if (!outputStalled && now() >= outputBusyUntilMs) s |= lineStatusBits::kOutputEmpty;
  return s;
}

void FakeLine::deinit() { record("deinit"); }

void FakeLine::setDtr(bool on) {
  dtr.push_back(on);
  record(on ? "dtr 1" : "dtr 0");
}

void FakeLine::purgeOutput() {
  record("purge");
  outputStalled = false;
  outputBusyUntilMs = 0;
}

bool FakeLine::waitForData(int timeoutMs) {
  ++waits;
  // The whole timeout passes, even when a byte falls due part-way through it.
  if (!dataReady() && clock_ != nullptr && timeoutMs > 0) clock_->delay(timeoutMs);
  return dataReady();
}

}  // namespace kivo
