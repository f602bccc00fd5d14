#include "platform/clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace kivo {
namespace {

std::int64_t readMs(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

class SystemClock final : public Clock {
 public:
  TimeOfDay timeOfDay() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    localtime_r(&ts.tv_sec, &tm);
    return {tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ts.tv_nsec / 10000000)};
  }
  CalendarDate date() override {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday};
  }
  void delay(int ms) override {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  std::int64_t monotonicMs() override { return readMs(CLOCK_MONOTONIC); }
  // The kernel's tick, read without a system call.
  std::int64_t coarseMs() override { return readMs(CLOCK_MONOTONIC_COARSE); }
  std::int64_t wallSeconds() override {
    const std::time_t now = std::time(nullptr);
    // Local seconds since 1970: the UTC count shifted by the zone's offset,
    // so minute and day boundaries fall where the sysop's clock has them.
    // The kit asks for it once per byte it shows; localtime_r (a lock and a
    // walk through the zone's rules) is needed only when the second changes,
    // since the offset cannot change within one.
    thread_local std::time_t lastUtc = -1;
    thread_local long lastOffset = 0;
    if (now != lastUtc) {
      std::tm tm{};
      localtime_r(&now, &tm);
      lastOffset = tm.tm_gmtoff;
      lastUtc = now;
    }
    return static_cast<std::int64_t>(now) + lastOffset;
  }
};

}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace kivo
