// The caller's character set: the setting, the cursor report reader, and
// the choice at the start of a call with the probe's bytes and answers.
#include "doorkit/caller_charset.h"

#include <map>
#include <string>

#include "doorkit/console.h"
#include "kit_fixture.h"
#include "platform/line_backends.h"
#include "platform/line_test_support.h"

namespace kivo {
namespace {

const std::string kProbe = "\r\xC3\xA9\x1b[6n";
const std::string kErase = "\r        \r";

TEST(CharsetSetting, TheSettingsTexts) {
  struct Case {
    std::string text;
    std::optional<CharsetSetting> setting;
  };
  const Case cases[] = {
      {"cp437", CharsetSetting::Cp437}, {"CP437", CharsetSetting::Cp437},
      {"utf-8", CharsetSetting::Utf8},  {"UTF-8", CharsetSetting::Utf8},
      {"utf8", CharsetSetting::Utf8},   {"auto", CharsetSetting::Auto},
      {"Auto", CharsetSetting::Auto},   {"", std::nullopt},
      {"latin1", std::nullopt},         {"utf-8 ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseCharsetSetting(c.text), c.setting) << c.text;
}

TEST(CursorReportReader, FindsTheReportAmongOtherBytes) {
  struct Case {
    std::string bytes;
    int row, column;  // 0, 0: no report
  };
  const Case cases[] = {
      {"\x1b[5;2R", 5, 2},
      {"\x1b[24;80R", 24, 80},
      {"ab\x1b[A\x1b[12;3R", 12, 3},  // keys first
      {"\x1b\x1b[1;2R", 1, 2},        // a lone ESC before it
      {"\x1b[99999;99999R", 9999, 9999},
      // Not reports.
      {"\x1b[5R", 0, 0},
      {"\x1b[;2R", 0, 0},
      {"\x1b[5;R", 0, 0},
      {"\x1b[5;2H", 0, 0},
      {"[5;2R", 0, 0},
  };
  for (const Case& c : cases) {
    CursorReportReader reader;
    int row = 0, column = 0;
    for (char b : c.bytes) {
      if (reader.feed(static_cast<std::uint8_t>(b))) {
        row = reader.row();
        column = reader.column();
        break;
      }
    }
    EXPECT_EQ(row, c.row) << c.bytes.substr(1);
    EXPECT_EQ(column, c.column) << c.bytes.substr(1);
  }
}

class CallerCharsetTest : public KitTest {
 protected:
  std::map<std::string, std::string> env;
  CallerCharsetTest() {
    kit.hooks.environment = [this](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
  }
};

TEST_F(CallerCharsetTest, TheSettingDecidesForAnAnsiOrPlainCaller) {
  struct Case {
    std::optional<std::string> setting;
    bool ansi, avatar;
    CallerCharset charset;
  };
  const Case cases[] = {
      {std::nullopt, true, false, CallerCharset::Cp437},
      {"cp437", true, false, CallerCharset::Cp437},
      {"utf-8", true, false, CallerCharset::Utf8},
      {"utf-8", false, false, CallerCharset::Utf8},
      {"nonsense", true, false, CallerCharset::Cp437},
      // AVATAR codes carry raw bytes: an AVATAR caller stays CP437.
      {"utf-8", true, true, CallerCharset::Cp437},
      {"utf-8", false, true, CallerCharset::Cp437},
      {"auto", true, true, CallerCharset::Cp437},
  };
  openLine();
  for (const Case& c : cases) {
    env.clear();
    if (c.setting) env["KIVO_CALLER_CHARSET"] = *c.setting;
    kit.console.ansiEnabled = c.ansi;
    kit.console.avatarEnabled = c.avatar;
    line.sent.clear();
    line.charset = CallerCharset::Cp437;
    chooseCallerCharset(kit);
    std::string what = c.setting.value_or("(unset)") + " ansi " + std::to_string(c.ansi) +
                       " avatar " + std::to_string(c.avatar);
    EXPECT_EQ(kit.console.callerCharset, c.charset) << what;
    EXPECT_EQ(line.charset, c.charset) << what;
    EXPECT_EQ(line.sent, "") << what << ": no probe";
  }
}

TEST_F(CallerCharsetTest, AutoAsksTheTerminalAndReadsItsAnswer) {
  struct Case {
    const char* what;
    std::string answer;  // "" for none
    CallerCharset charset;
  };
  const Case cases[] = {
      {"one column on", "\x1b[7;2R", CallerCharset::Utf8},
      {"two columns on", "\x1b[7;3R", CallerCharset::Cp437},
      {"somewhere else", "\x1b[7;40R", CallerCharset::Cp437},
      {"keys, then one column on", "xy\x1b[7;2R", CallerCharset::Utf8},
      {"no answer", "", CallerCharset::Cp437},
      {"no report", "\x1b[7;2H", CallerCharset::Cp437},
  };
  env["KIVO_CALLER_CHARSET"] = "auto";
  openLine();
  for (const Case& c : cases) {
    line.sent.clear();
    kit.console.callerCharset = CallerCharset::Cp437;
    line.charset = CallerCharset::Cp437;
    std::int64_t start = clock.monotonicMs();
    line.typeAt(start + 300, c.answer);
    chooseCallerCharset(kit);
    EXPECT_EQ(kit.console.callerCharset, c.charset) << c.what;
    EXPECT_EQ(line.charset, c.charset) << c.what;
    // The probe on the line alone, then its erase; nothing shown locally.
    EXPECT_EQ(line.sent, kProbe + kErase) << c.what;
    EXPECT_EQ(kit.screen.rowText(1), std::string(80, ' ')) << c.what;
    // Every byte the terminal sent was read and dropped, never left as keys.
    EXPECT_EQ(line.pendingInput(), 0u) << c.what;
    std::int64_t waited = clock.monotonicMs() - start;
    if (c.charset == CallerCharset::Utf8) {
      EXPECT_LT(waited, kProbeWaitMs) << c.what << ": the answer ends the wait";
    } else {
      EXPECT_GE(waited, 300) << c.what;
    }
  }
}

TEST_F(CallerCharsetTest, AutoWaitsAboutASecondAndAHalfForNoAnswer) {
  env["KIVO_CALLER_CHARSET"] = "auto";
  openLine();
  std::int64_t start = clock.monotonicMs();
  // An answer that comes too late is left for the door to read.
  line.typeAt(start + kProbeWaitMs + 500, "\x1b[7;2R");
  chooseCallerCharset(kit);
  EXPECT_EQ(kit.console.callerCharset, CallerCharset::Cp437);
  std::int64_t waited = clock.monotonicMs() - start;
  EXPECT_GE(waited, kProbeWaitMs);
  EXPECT_LT(waited, kProbeWaitMs + 500);
  EXPECT_EQ(line.pendingInput(), 6u);
}

// A terminal that answers after the wait (2.5 s here): the answer is no
// key whenever it comes, whole or cut across two reads.
TEST_F(CallerCharsetTest, ALateAnswerIsDroppedWhenItComes) {
  env["KIVO_CALLER_CHARSET"] = "auto";
  openLine();
  const std::int64_t start = clock.monotonicMs();
  line.typeAt(start + 2500, "\x1b[5;");
  line.typeAt(start + 2550, "3R");
  line.typeAt(start + 4000, "\x1b[15;5R3");
  chooseCallerCharset(kit);
  EXPECT_EQ(kit.console.callerCharset, CallerCharset::Cp437);
  EXPECT_EQ(getKey(kit), '3');
  EXPECT_GE(clock.monotonicMs(), start + 4000);
}

TEST_F(CallerCharsetTest, KeysAfterTheAnswerStayForTheDoor) {
  env["KIVO_CALLER_CHARSET"] = "auto";
  openLine();
  line.type("\x1b[1;2R3");
  chooseCallerCharset(kit);
  EXPECT_EQ(kit.console.callerCharset, CallerCharset::Utf8);
  EXPECT_EQ(line.pendingInput(), 1u);
  EXPECT_EQ(getKey(kit), '3');
}

TEST_F(CallerCharsetTest, ALocalCallIsLeftAlone) {
  env["KIVO_CALLER_CHARSET"] = "utf-8";
  kit.console.localMode = true;
  chooseCallerCharset(kit);
  EXPECT_EQ(kit.console.callerCharset, CallerCharset::Cp437);
  EXPECT_EQ(line.sent, "");
}

TEST_F(CallerCharsetTest, TheLineIsToldAgainWhenItIsOpenedAgain) {
  env["KIVO_CALLER_CHARSET"] = "utf-8";
  openLine();
  chooseCallerCharset(kit);
  // A transfer program had the line; the line it comes back to is told.
  line.charset = CallerCharset::Cp437;
  startLine(kit, 38400);
  EXPECT_EQ(line.charset, CallerCharset::Utf8);
}

// The whole way on a real line: the caller reads UTF-8, the local screen
// holds the CP437 bytes, and what the caller types in UTF-8 reaches the
// door's prompts as CP437.
TEST_F(CallerCharsetTest, AUtf8CallerOnARealLineAndTheLocalScreen) {
  linetest::SocketPair pair;
  std::unique_ptr<Line> raw = makeLineFromSetting("raw-fd:" + std::to_string(pair.line));
  DoorKit door(clock, *raw, keys, speaker, events);
  door.hooks.environment = kit.hooks.environment;
  env["KIVO_CALLER_CHARSET"] = "utf-8";
  startLine(door, 38400);
  chooseCallerCharset(door);

  writeBoth(door, "\xC9\xCD\xBB caf\x82\n\r");
  raw->flush();
  EXPECT_EQ(linetest::readThrough(pair.peer, '\r'), "\u2554\u2550\u2557 caf\u00e9\n\r");
  EXPECT_EQ(door.screen.rowText(1).substr(0, 8), "\xC9\xCD\xBB caf\x82");

  linetest::writeAll(pair.peer, "\u00e8x");
  EXPECT_EQ(getKey(door), 0x8A);
  EXPECT_EQ(getKey(door), 'x');
}

}  // namespace
}  // namespace kivo
