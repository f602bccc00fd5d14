#include "platform/transfer/relay_stop.h"

#include <algorithm>

namespace kivo {
namespace {

constexpr int kLongestSleepMs = 100;

}  // namespace

RelayAction RelayStop::step(const RelayTurn& turn) {
  const std::int64_t now = turn.nowMs;
  // Every reason is noted; the program gets one SIGTERM for all of them.
  auto terminate = [&] {
    if (stopping_ || turn.reaped) return false;
    stopping_ = true;
    terminatedAtMs_ = now;
    return true;
  };
  if (turn.lineLost && !lineLost_) {
    lineLost_ = true;
    if (terminate()) return RelayAction::Terminate;
  }
  if (limits_.deadlineMs >= 0 && now >= limits_.deadlineMs && !timedOut_ && !turn.outputEnded) {
    timedOut_ = true;
    if (terminate()) return RelayAction::Terminate;
  }
  if (limits_.idleMs >= 0 && now - turn.heardMs >= limits_.idleMs && !idle_ && !turn.outputEnded) {
    idle_ = true;
    if (terminate()) return RelayAction::Terminate;
  }
  if (limits_.stopWhen && !stopped_ && !stopping_ && !turn.outputEnded && limits_.stopWhen(now)) {
    stopped_ = true;
    if (terminate()) return RelayAction::Terminate;
  }
  if (limits_.finishedWhen && !finished_ && !stopping_ && !turn.outputEnded &&
      limits_.finishedWhen(now)) {
    finished_ = true;
    if (terminate()) return RelayAction::Terminate;
  }
  if (stopping_ && !turn.reaped && !killed_ && now - terminatedAtMs_ >= limits_.graceMs) {
    killed_ = true;
    return RelayAction::Kill;
  }
  if (!turn.outputEnded) return RelayAction::GoOn;
  if (drainUntilMs_ < 0) drainUntilMs_ = now + limits_.drainMs;
  if (turn.messagesEnded && (turn.drained || now >= drainUntilMs_)) return RelayAction::Stop;
  return RelayAction::Drain;
}

int RelayStop::sleepMs(std::int64_t nowMs) const {
  if (limits_.deadlineMs < 0 || timedOut_) return kLongestSleepMs;
  return static_cast<int>(std::clamp<std::int64_t>(limits_.deadlineMs - nowMs, 0, kLongestSleepMs));
}

}  // namespace kivo
