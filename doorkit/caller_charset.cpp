/*
 * Settles once per call whether the caller's line translates CP437 to UTF-8. chooseCallerCharset
 * reads the setting and, for auto, calls probeCallerTerminal, which feeds the incoming bytes to a
 * CursorReportReader until a report completes, the time is up or the carrier drops. The outcome is
 * stored in the console and in the line, so that both agree.
 */
#include "doorkit/caller_charset.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "doorkit/fossil.h"

namespace kivo {
namespace {

// CR, U+00E9 (e acute) in UTF-8, ESC [ 6 n.
constexpr std::uint8_t kProbe[] = {'\r', 0xC3, 0xA9, 0x1B, '[', '6', 'n'};
// Wide enough for what a terminal without ANSI shows of the probe.
constexpr std::uint8_t kErase[] = {'\r', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', '\r'};
// Bounds a single sleep, so the loop gets back to its carrier check and the beforeSleep hook while
// the terminal is silent.
constexpr int kMaxSleepMs = 250;
// Keeps an endless run of digits from overflowing: the largest value before the cap is 9999 * 10 +
// 9.
constexpr int kNumberCap = 9999;

}  // namespace

std::optional<CharsetSetting> parseCharsetSetting(std::string_view text) {
  std::string t;
  // Cast first, because std::tolower is undefined for negative char values.
  for (char c : text) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (t == "cp437") return CharsetSetting::Cp437;
  if (t == "utf-8" || t == "utf8") return CharsetSetting::Utf8;
  if (t == "auto") return CharsetSetting::Auto;
  return std::nullopt;
}

bool CursorReportReader::feed(std::uint8_t b) {
  // ESC starts afresh from any state, so a report is still found right after a broken one.
  if (b == 0x1B) {
    state_ = State::AfterEsc;
    return false;
  }
  switch (state_) {
    case State::Ground:
      break;
    case State::AfterEsc:
      if (b == '[') {
        state_ = State::Row;
        row_ = column_ = 0;
        digits_ = false;
      } else {
        state_ = State::Ground;
      }
      break;
    case State::Row:
      if (b >= '0' && b <= '9') {
        row_ = std::min(row_ * 10 + (b - '0'), kNumberCap);
        digits_ = true;
      } else if (b == ';' && digits_) {
        state_ = State::Column;
        digits_ = false;
      } else {
        state_ = State::Ground;
      }
      break;
    case State::Column:
      if (b >= '0' && b <= '9') {
        column_ = std::min(column_ * 10 + (b - '0'), kNumberCap);
        digits_ = true;
      } else {
        state_ = State::Ground;
        // Needs a digit in the column, so "ESC [ 5 ; R" is refused, as is a third number. A
        // refused report may leave digits in column_, hence the probe checks the result of feed
        // before using it.
        return b == 'R' && digits_;
      }
      break;
  }
  return false;
}

CallerCharset probeCallerTerminal(DoorKit& kit) {
  Line& line = currentLine(kit);
  line.sendBytes(kProbe, sizeof kProbe);
  line.flush();
  CursorReportReader reader;
  bool answered = false;
  const std::int64_t start = kit.hostClock.monotonicMs();
  while (!answered && carrierPresent(kit)) {
    while (!answered && byteWaiting(kit)) answered = reader.feed(receiveByte(kit));
    if (answered) break;
    std::int64_t waited = kit.hostClock.monotonicMs() - start;
    if (waited >= kProbeWaitMs) break;
    if (kit.hooks.beforeSleep) kit.hooks.beforeSleep();
    line.waitForData(static_cast<int>(std::min<std::int64_t>(kMaxSleepMs, kProbeWaitMs - waited)));
  }
  line.sendBytes(kErase, sizeof kErase);
  line.flush();
  return answered && reader.column() == 2 ? CallerCharset::Utf8 : CallerCharset::Cp437;
}

void chooseCallerCharset(DoorKit& kit) {
  if (kit.console.localMode) return;
  std::optional<CharsetSetting> setting;
  if (std::optional<std::string> text = kitEnvironment(kit, "KIVO_CALLER_CHARSET"))
    setting = parseCharsetSetting(*text);
  CallerCharset charset = CallerCharset::Cp437;
  // A missing or unknown setting stays nullopt, which equals neither value, and CP437 remains.
  if (!kit.console.avatarEnabled && setting == CharsetSetting::Utf8) {
    charset = CallerCharset::Utf8;
  } else if (!kit.console.avatarEnabled && setting == CharsetSetting::Auto) {
    charset = probeCallerTerminal(kit);
  }
  kit.console.callerCharset = charset;
  currentLine(kit).setCallerCharset(charset);
}

}  // namespace kivo
