// When the relay stops a protocol program, and when it is done: the rules of
// TransferRelay::run() as a step without I/O, fed the time and what the loop
// saw, so that each rule can be tried on the numbers of its edges.
//
// Each turn of the loop asks step() until it answers something other than
// Terminate or Kill (one turn may need both: a grace of 0):
//   - the line lost, the deadline reached, the caller silent for idleMs,
//     stopWhen or finishedWhen true (the last four only while the program
//     still writes): Terminate, once, unless the program has already been
//     reaped;
//   - graceMs after the Terminate, the program still not reaped: Kill, once;
//   - once the program has closed its output: Drain until its messages have
//     ended too and the line has taken what it wrote, or drainMs have passed
//     since that close; then Stop.
// Otherwise GoOn.
#pragma once

#include <cstdint>

#include "platform/transfer/transfer_relay.h"

namespace kivo {

// What the loop saw in one turn.
struct RelayTurn {
  std::int64_t nowMs = 0;
  std::int64_t heardMs = 0;  // when the caller last sent something (or the run began)
  bool lineLost = false;     // the caller's line is gone
  bool reaped = false;       // the program has ended and been waited for
  bool outputEnded = false;  // the program closed its output (end of file)
  bool messagesEnded = false;
  bool drained = false;  // nothing left to write to the line (or no line)
};

enum class RelayAction { GoOn, Terminate, Kill, Drain, Stop };

class RelayStop {
 public:
  explicit RelayStop(const RelayLimits& limits) : limits_(limits) {}

  RelayAction step(const RelayTurn& turn);
  // How long the loop may sleep before the next turn (at most 100 ms, and
  // not past the deadline).
  int sleepMs(std::int64_t nowMs) const;

  // Why the program was stopped (RelayReport's flags of the same names).
  bool lineLost() const { return lineLost_; }
  bool timedOut() const { return timedOut_; }
  bool idle() const { return idle_; }
  bool stopped() const { return stopped_; }
  bool finished() const { return finished_; }
  // A Terminate went out.
  bool stopping() const { return stopping_; }

 private:
  const RelayLimits& limits_;
  bool lineLost_ = false;
  bool timedOut_ = false;
  bool idle_ = false;
  bool stopped_ = false;
  bool finished_ = false;
  bool stopping_ = false;
  bool killed_ = false;
  std::int64_t terminatedAtMs_ = 0;
  std::int64_t drainUntilMs_ = -1;
};

}  // namespace kivo
