// The real kivo over a telnet socket line with libvterm as the caller's
// terminal: what the caller receives goes into the terminal, what the
// terminal answers goes back on the line, and the test reads the cells.
#include "e2e/caller_terminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace kivo::e2e {
namespace {

constexpr std::string_view kEnterLine = "Press Enter to return to the menu";
constexpr std::string_view kAreasEnd = "Press [Enter] to continue: ";
constexpr std::string_view kGoodbye = "KIVO v1.33 ";

// ANSI colour numbers of the PC colours the sample menu uses.
constexpr int kAnsiBlue = 4, kAnsiGreen = 2, kAnsiBrown = 3, kAnsiGrey = 7;

// One call: the door in a fresh sample tree, the test as the caller with a
// terminal of its own.
class TerminalCall {
 public:
  TerminalCall(std::optional<std::string> charset, bool utf8Terminal, bool answers = true,
               std::vector<std::string> mkbbs = {})
      : terminal(utf8Terminal), answers_(answers) {
    mkbbs.insert(mkbbs.begin(), {"--speed", "38400"});
    bbs.emplace(makeSampleBbs(mkbbs));
    Spawn spawn = headlessDoor(*bbs);
    spawn.env["KIVO_COM1"] = "telnet-fd:" + std::to_string(kLineFd);
    spawn.unset = {"DSZLOG",    "KIVO_COM2", "KIVO_COM3",
                   "KIVO_COM4", "KIVO_KEYS", "KIVO_CALLER_CHARSET"};
    if (charset) spawn.env["KIVO_CALLER_CHARSET"] = *charset;
    spawn.fds.emplace_back(kLineFd, caller.childFd());
    door.emplace(spawn);
    caller.closeChildEnd();
  }

  // Reads what the door sends into the terminal (and its answers back)
  // until text arrives after `from`; its end, nullopt on time-out.
  std::optional<std::size_t> waitFor(std::string_view text, std::size_t from = 0,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      std::size_t at = caller.received().find(text, from);
      if (at != std::string::npos) {
        // The rest of what came with it (the colour after a prompt).
        caller.pump(50);
        feedTerminal();
        return at + text.size();
      }
      if (caller.hungUp() || std::chrono::steady_clock::now() >= end) return std::nullopt;
      caller.pump(20);
      feedTerminal();
    }
  }

  // Sends keys and waits for the text that answers them.
  std::size_t press(std::string_view keys, std::string_view answer) {
    std::size_t from = caller.received().size();
    caller.send(keys);
    std::optional<std::size_t> at = waitFor(answer, from);
    EXPECT_TRUE(at) << "after " << keys << ":\n" << terminal.dump();
    return at.value_or(from);
  }

  void leave() {
    press("6", kGoodbye);
    EXPECT_EQ(waitReading(*door, caller), 0) << door->errors();
  }

  std::string describe() const { return terminal.dump() + "stderr:\n" + door->errors(); }

  TelnetCaller caller;
  CallerTerminal terminal;
  std::optional<SampleBbs> bbs;
  std::optional<ChildProcess> door;

 private:
  void feedTerminal() {
    const std::string& got = caller.received();
    terminal.feed(std::string_view(got).substr(fed_));
    fed_ = got.size();
    std::string answer = terminal.takeAnswers();
    if (answers_ && !answer.empty()) caller.send(answer);
  }
  bool answers_;
  std::size_t fed_ = 0;
};

// The first cell of a row that shows text, 0 when none does.
int columnOf(const CallerTerminal& t, int row, std::string_view text) {
  for (int c = 1; c <= CallerTerminal::kColumns; ++c)
    if (t.cell(row, c).text == text) return c;
  return 0;
}

TEST(Utf8Caller, TheMenuIsDrawnWithItsBoxAndColours) {
  TerminalCall call("utf-8", true);
  ASSERT_TRUE(call.waitFor(kMenuEnd)) << call.describe();
  const CallerTerminal& t = call.terminal;

  // The frame: ╔═…═╗ in row 1, ║ at both sides below, light blue.
  EXPECT_EQ(t.firstUsedRow(), 1) << call.describe();
  EXPECT_EQ(
      t.row(1), "  \u2554" +
                    [] {
                      std::string s;
                      for (int i = 0; i < 70; ++i) s += "\u2550";
                      return s;
                    }() +
                    "\u2557")
      << call.describe();
  EXPECT_EQ(t.cell(2, 3).text, "\u2551");
  EXPECT_EQ(t.cell(2, 74).text, "\u2551");
  EXPECT_EQ(t.cell(4, 3).text, "\u255F");
  EXPECT_EQ(t.cell(4, 4).text, "\u2500");
  for (auto [row, column] : {std::pair{1, 3}, {1, 40}, {2, 3}}) {
    CallerTerminal::Look look = t.cell(row, column);
    EXPECT_EQ(look.foreground, kAnsiBlue) << row << "," << column;
    EXPECT_TRUE(look.bold) << row << "," << column;
    EXPECT_EQ(look.background, 0) << row << "," << column;
  }
  // The title in yellow (bright brown) with its middle dot, the greeting
  // in light green and the caller's name in white.
  int k = columnOf(t, 2, "K");
  ASSERT_GT(k, 0) << call.describe();
  EXPECT_EQ(t.cell(2, k).foreground, kAnsiBrown);
  EXPECT_TRUE(t.cell(2, k).bold);
  EXPECT_NE(t.row(2).find("K I V O   \u00B7   Bimodem file transfers"), std::string::npos);
  int hello = t.rowOf("Hello John");
  ASSERT_GT(hello, 0) << call.describe();
  int h = columnOf(t, hello, "H");
  EXPECT_EQ(t.cell(hello, h).foreground, kAnsiGreen);
  EXPECT_TRUE(t.cell(hello, h).bold);
  int j = columnOf(t, hello, "J");
  EXPECT_EQ(t.cell(hello, j).foreground, kAnsiGrey);
  EXPECT_TRUE(t.cell(hello, j).bold);
  call.leave();
}

// Each screen starts in row 1, whatever the one before left: the door's
// own clear screen and a text file's ESC [ 2 J alike. For a UTF-8 caller
// and for a CP437 one (the fault was never about the character set).
TEST(EveryCaller, EachScreenStartsInTheTopRow) {
  struct Case {
    std::optional<std::string> charset;
    bool utf8Terminal;
  };
  for (const Case& c : {Case{"utf-8", true}, Case{std::nullopt, false}}) {
    SCOPED_TRACE(c.charset.value_or("cp437"));
    TerminalCall call(c.charset, c.utf8Terminal);
    ASSERT_TRUE(call.waitFor(kMenuEnd)) << call.describe();
    const CallerTerminal& t = call.terminal;
    EXPECT_EQ(t.firstUsedRow(), 1) << call.describe();

    struct Screen {
      std::string keys, title, end;
    };
    const Screen screens[] = {
        {"3", "KIVO help", std::string(kEnterLine)},
        {"\r", "download and upload at the same time", std::string(kMenuEnd)},
        {"4", "Statistics", std::string(kEnterLine)},
        {"\r", "download and upload at the same time", std::string(kMenuEnd)},
        {"5", "You have access to the following file areas:", std::string(kAreasEnd)},
        {"\r", "download and upload at the same time", std::string(kMenuEnd)},
        {"2", "Enter the name(s) of the file(s) that you want to download", ""},
    };
    for (const Screen& s : screens) {
      call.press(s.keys, s.end.empty() ? s.title : s.end);
      EXPECT_EQ(t.firstUsedRow(), 1) << s.title << "\n" << call.describe();
      int row = t.rowOf(s.title);
      EXPECT_GT(row, 0) << s.title << "\n" << call.describe();
      EXPECT_LE(row, 3) << s.title << "\n" << call.describe();
    }
    call.press("\r", kMenuEnd);
    call.leave();
  }
}

// auto: a terminal that answers the cursor request like a UTF-8 one gets
// UTF-8, one that answers like a CP437 one or not at all gets CP437; the
// answer is never taken as keys (its "1" would start a transfer).
TEST(AutoCaller, TheTerminalsAnswerDecides) {
  struct Case {
    const char* what;
    bool utf8Terminal, answers, expectUtf8;
  };
  const Case cases[] = {
      {"UTF-8 terminal", true, true, true},
      {"one byte per character", false, true, false},
      {"no answer", true, false, false},
  };
  const std::string boxUtf8 = "\u2554\u2550\u2550";
  const std::string boxCp437 = "\xC9\xCD\xCD";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TerminalCall call("auto", c.utf8Terminal, c.answers);
    ASSERT_TRUE(call.waitFor(kMenuEnd)) << call.describe();
    const std::string& got = call.caller.received();
    EXPECT_EQ(got.find(c.expectUtf8 ? boxCp437 : boxUtf8), std::string::npos);
    EXPECT_NE(got.find(c.expectUtf8 ? boxUtf8 : boxCp437), std::string::npos);
    // The probe came first, before the menu's screen.
    EXPECT_EQ(got.find("\r\xC3\xA9\x1b[6n"), 0u);
    if (c.expectUtf8) {
      EXPECT_EQ(call.terminal.row(1).substr(0, 2 + boxUtf8.size()), "  " + boxUtf8);
    }
    // The menu waits for a key: the answer started nothing.
    call.caller.pump(300);
    EXPECT_EQ(got.find("Start bimodem on your site now"), std::string::npos);
    EXPECT_EQ(got.find(kMenuEnd), got.rfind(kMenuEnd)) << "the menu was shown again";
    call.leave();
  }
}

TEST(AutoCaller, AnAvatarCallerIsNotAskedAndGetsCp437) {
  TerminalCall call("auto", true, true, {"--terminal", "avatar"});
  ASSERT_TRUE(call.waitFor(kMenuEnd)) << call.describe();
  const std::string& got = call.caller.received();
  EXPECT_EQ(got.find("\x1b[6n"), std::string::npos);
  EXPECT_EQ(got.find("\u2550"), std::string::npos);
  EXPECT_NE(got.find("\x19\xCD"), std::string::npos);  // AVATAR's repeat of a raw 0xCD
  call.leave();
}

}  // namespace
}  // namespace kivo::e2e
