// The relay's stop rules as numbers: each rule on both edges of its limit.
#include "platform/transfer/relay_stop.h"

#include <gtest/gtest.h>

#include <vector>

namespace kivo {
namespace {

using A = RelayAction;

// One turn of the relay's loop: the step asked until it answers something
// other than a signal, as run() does.
std::vector<A> turn(RelayStop& rules, const RelayTurn& t) {
  std::vector<A> actions{rules.step(t)};
  while ((actions.back() == A::Terminate || actions.back() == A::Kill) && actions.size() < 10)
    actions.push_back(rules.step(t));
  return actions;
}

RelayTurn at(std::int64_t nowMs) {
  RelayTurn t;
  t.nowMs = nowMs;
  return t;
}

TEST(RelayStop, WithoutLimitsTheProgramRuns) {
  RelayLimits limits;
  RelayStop rules(limits);
  EXPECT_EQ(turn(rules, at(0)), (std::vector<A>{A::GoOn}));
  EXPECT_EQ(turn(rules, at(1000LL * 3600 * 24)), (std::vector<A>{A::GoOn}));
  EXPECT_FALSE(rules.stopping());
}

TEST(RelayStop, TheDeadlineStopsTheProgramWhenItComes) {
  RelayLimits limits;
  limits.deadlineMs = 5000;
  RelayStop rules(limits);
  EXPECT_EQ(turn(rules, at(4999)), (std::vector<A>{A::GoOn}));
  EXPECT_FALSE(rules.timedOut());
  EXPECT_EQ(turn(rules, at(5000)), (std::vector<A>{A::Terminate, A::GoOn}));
  EXPECT_TRUE(rules.timedOut());
  EXPECT_TRUE(rules.stopping());
  // Once: the next turns only wait for the program.
  EXPECT_EQ(turn(rules, at(5001)), (std::vector<A>{A::GoOn}));
}

TEST(RelayStop, ASilentCallerStopsTheProgramAfterTheIdleLimit) {
  RelayLimits limits;
  limits.idleMs = 60000;
  RelayStop rules(limits);
  RelayTurn t = at(0);
  t.heardMs = 1000;
  t.nowMs = 60999;
  EXPECT_EQ(turn(rules, t), (std::vector<A>{A::GoOn}));
  // Heard again: the limit counts from there.
  t.heardMs = 60999;
  t.nowMs = 61000;
  EXPECT_EQ(turn(rules, t), (std::vector<A>{A::GoOn}));
  t.nowMs = 60999 + 59999;
  EXPECT_EQ(turn(rules, t), (std::vector<A>{A::GoOn}));
  EXPECT_FALSE(rules.idle());
  t.nowMs = 60999 + 60000;
  EXPECT_EQ(turn(rules, t), (std::vector<A>{A::Terminate, A::GoOn}));
  EXPECT_TRUE(rules.idle());
}

TEST(RelayStop, TheGraceAfterSigtermEndsInSigkill) {
  RelayLimits limits;
  limits.deadlineMs = 1000;
  limits.graceMs = 5000;
  RelayStop rules(limits);
  EXPECT_EQ(turn(rules, at(1000)), (std::vector<A>{A::Terminate, A::GoOn}));
  EXPECT_EQ(turn(rules, at(5999)), (std::vector<A>{A::GoOn}));
  EXPECT_EQ(turn(rules, at(6000)), (std::vector<A>{A::Kill, A::GoOn}));
  // Once.
  EXPECT_EQ(turn(rules, at(20000)), (std::vector<A>{A::GoOn}));
}

TEST(RelayStop, AProgramThatEndsWithinTheGraceIsNotKilled) {
  RelayLimits limits;
  limits.deadlineMs = 1000;
  limits.graceMs = 5000;
  RelayStop rules(limits);
  EXPECT_EQ(turn(rules, at(1000)), (std::vector<A>{A::Terminate, A::GoOn}));
  RelayTurn t = at(6000);
  t.reaped = true;
  EXPECT_EQ(turn(rules, t), (std::vector<A>{A::GoOn}));
}

TEST(RelayStop, WithoutAGraceBothSignalsGoInOneTurn) {
  RelayLimits limits;
  limits.deadlineMs = 0;
  limits.graceMs = 0;
  RelayStop rules(limits);
  EXPECT_EQ(turn(rules, at(0)), (std::vector<A>{A::Terminate, A::Kill, A::GoOn}));
}

TEST(RelayStop, AFinishedSessionStopsTheProgramOnce) {
  RelayLimits limits;
  std::int64_t overAt = 3000;
  limits.finishedWhen = [&](std::int64_t nowMs) { return nowMs >= overAt; };
  RelayStop rules(limits);
  EXPECT_EQ(turn(rules, at(2999)), (std::vector<A>{A::GoOn}));
  EXPECT_FALSE(rules.finished());
  EXPECT_EQ(turn(rules, at(3000)), (std::vector<A>{A::Terminate, A::GoOn}));
  EXPECT_TRUE(rules.finished());
  EXPECT_TRUE(rules.stopping());
  EXPECT_FALSE(rules.stopped());
  EXPECT_EQ(turn(rules, at(3001)), (std::vector<A>{A::GoOn}));
  // A program that closed its output first is not finished by the rule.
  RelayStop ended(limits);
  RelayTurn t = at(4000);
  t.outputEnded = true;
  EXPECT_EQ(turn(ended, t), (std::vector<A>{A::Drain}));
  EXPECT_FALSE(ended.finished());
}

TEST(RelayStop, EveryReasonIsNotedButTheProgramGetsOneSigterm) {
  RelayLimits limits;
  limits.deadlineMs = 1000;
  limits.idleMs = 1000;
  int asked = 0;
  limits.stopWhen = [&](std::int64_t) {
    ++asked;
    return true;
  };
  RelayStop rules(limits);
  RelayTurn t = at(1000);
  t.lineLost = true;
  EXPECT_EQ(turn(rules, t), (std::vector<A>{A::Terminate, A::GoOn}));
  EXPECT_TRUE(rules.lineLost());
  EXPECT_TRUE(rules.timedOut());
  EXPECT_TRUE(rules.idle());
  // stopWhen is not asked about a program that is already being stopped.
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(rules.stopped());
}

TEST(RelayStop, StopWhenIsAskedEachTurnWhileTheProgramWrites) {
  RelayLimits limits;
  std::vector<std::int64_t> asked;
  limits.stopWhen = [&](std::int64_t now) {
    asked.push_back(now);
    return now >= 300;
  };
  RelayStop rules(limits);
  EXPECT_EQ(turn(rules, at(100)), (std::vector<A>{A::GoOn}));
  EXPECT_EQ(turn(rules, at(299)), (std::vector<A>{A::GoOn}));
  EXPECT_EQ(turn(rules, at(300)), (std::vector<A>{A::Terminate, A::GoOn}));
  EXPECT_TRUE(rules.stopped());
  EXPECT_EQ(turn(rules, at(400)), (std::vector<A>{A::GoOn}));
  EXPECT_EQ(asked, (std::vector<std::int64_t>{100, 299, 300}));
}

TEST(RelayStop, AReapedProgramIsNotSignalledButTheReasonIsKept) {
  RelayLimits limits;
  limits.deadlineMs = 100;
  RelayStop rules(limits);
  RelayTurn t = at(100);
  t.reaped = true;
  EXPECT_EQ(turn(rules, t), (std::vector<A>{A::GoOn}));
  EXPECT_TRUE(rules.timedOut());
  EXPECT_FALSE(rules.stopping());
}

TEST(RelayStop, AfterItsOutputEndsNoLimitStopsTheProgram) {
  RelayLimits limits;
  limits.deadlineMs = 100;
  limits.idleMs = 100;
  limits.stopWhen = [](std::int64_t) { return true; };
  RelayStop rules(limits);
  RelayTurn t = at(500);
  t.outputEnded = true;
  EXPECT_EQ(turn(rules, t), (std::vector<A>{A::Drain}));
  EXPECT_FALSE(rules.timedOut() || rules.idle() || rules.stopped() || rules.stopping());
  // A lost line still counts.
  t.lineLost = true;
  EXPECT_EQ(turn(rules, t), (std::vector<A>{A::Terminate, A::Drain}));
}

TEST(RelayStop, TheDrainEndsWhenTheLineHasAllOrAtTheDrainLimit) {
  RelayLimits limits;
  limits.drainMs = 30000;
  RelayStop rules(limits);
  RelayTurn t = at(2000);
  t.outputEnded = true;  // the drain counts from here
  EXPECT_EQ(turn(rules, t), (std::vector<A>{A::Drain}));
  t.messagesEnded = true;
  t.nowMs = 31999;
  EXPECT_EQ(turn(rules, t), (std::vector<A>{A::Drain}));
  t.nowMs = 32000;
  EXPECT_EQ(turn(rules, t), (std::vector<A>{A::Stop}));
}

TEST(RelayStop, TheDrainWaitsForTheMessagesAndEndsOnceTheLineHasAll) {
  RelayLimits limits;
  limits.drainMs = 30000;
  RelayStop rules(limits);
  RelayTurn t = at(0);
  t.outputEnded = true;
  t.drained = true;
  EXPECT_EQ(turn(rules, t), (std::vector<A>{A::Drain}));  // messages still open
  t.nowMs = 90000;
  EXPECT_EQ(turn(rules, t), (std::vector<A>{A::Drain}));
  t.messagesEnded = true;
  EXPECT_EQ(turn(rules, t), (std::vector<A>{A::Stop}));
}

TEST(RelayStop, TheSleepEndsAtTheDeadline) {
  RelayLimits limits;
  EXPECT_EQ(RelayStop(limits).sleepMs(0), 100);
  limits.deadlineMs = 1000;
  RelayStop rules(limits);
  EXPECT_EQ(rules.sleepMs(899), 100);
  EXPECT_EQ(rules.sleepMs(901), 99);
  EXPECT_EQ(rules.sleepMs(1000), 0);
  EXPECT_EQ(rules.sleepMs(2000), 0);
  turn(rules, at(1000));
  EXPECT_EQ(rules.sleepMs(2000), 100);  // stopped: the deadline is spent
}

}  // namespace
}  // namespace kivo
