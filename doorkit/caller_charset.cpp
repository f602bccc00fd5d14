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
constexpr int kMaxSleepMs = 250;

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

CallerCharset probeCallerTerminal(DoorKit& kit) {
  Line& line = currentLine(kit);
  line.sendBytes(kProbe, sizeof kProbe);
  line.flush();
  // The answer is read by the console's decoder, which takes it out of the
  // caller's keys whenever it comes, in time or late.
  CallerInput& input = kit.console.callerInput;
  input.takeCursorReport();  // one from before the probe answers nothing
  std::optional<CursorReport> answer;
  const std::int64_t start = kit.hostClock.monotonicMs();
  while (carrierPresent(kit)) {
    while (!answer && byteWaiting(kit)) {
      input.feedWaiting(receiveByte(kit), kit.hostClock.monotonicMs());
      answer = input.takeCursorReport();
    }
    if (answer) break;
    std::int64_t waited = kit.hostClock.monotonicMs() - start;
    if (waited >= kProbeWaitMs) break;
    if (kit.hooks.beforeSleep) kit.hooks.beforeSleep();
    line.waitForData(static_cast<int>(std::min<std::int64_t>(kMaxSleepMs, kProbeWaitMs - waited)));
  }
  // What the caller typed before the answer is dropped, never taken as
  // keys; what came after it is still on the line.
  input.dropKeys();
  line.sendBytes(kErase, sizeof kErase);
  line.flush();
  return answer && answer->column == 2 ? CallerCharset::Utf8 : CallerCharset::Cp437;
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
