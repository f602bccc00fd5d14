#include "doorkit/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doorkit/kit_fixture.h"
#include "doorkit/time_limits.h"

namespace kivo {
namespace {

const std::string kEsc = "\x1b";
// Back up, overwrite with a space, back up again: the echo for one deleted character.
const std::string kErase = "\b \b";

class ConsoleTest : public KitTest {};

// --- colour codes -------------------------------------------------------

TEST_F(ConsoleTest, AnsiForegroundTable) {
  // Screen colours and ANSI codes number red and blue the other way round: colour 1 is blue, ANSI
  // 34, and colour 4 is red, ANSI 31. Colours 8 to 15 repeat the first eight with "1;" for bold.
  // Each part ends in ";" because the background part follows, so colour 9 on black is
  // ESC[1;34;40m.
  const char* parts[16] = {"0;30;", "0;34;", "0;32;", "0;36;", "0;31;", "0;35;", "0;33;", "0;37;",
                           "1;30;", "1;34;", "1;32;", "1;36;", "1;31;", "1;35;", "1;33;", "1;37;"};
  for (std::uint8_t fg = 0; fg < 16; ++fg) {
    EXPECT_EQ(colourCode(kit, fg, 0).str(), kEsc + "[" + parts[fg] + "40m") << "fg " << fg;
  }
}

TEST_F(ConsoleTest, AnsiBackgroundTable) {
  // The same red and blue swap as in the foreground, with the closing "m" carried by the
  // background part.
  const char* parts[8] = {"40m", "44m", "42m", "46m", "41m", "45m", "43m", "47m"};
  for (std::uint8_t bg = 0; bg < 8; ++bg) {
    EXPECT_EQ(colourCode(kit, 7, bg).str(), kEsc + "[0;37;" + parts[bg]) << "bg " << bg;
  }
}

// A foreground above 15 or a background above 7 drops just its own part and the rest is still
// built, so (16, 0) gives ESC[40m and (16, 8) gives the bare ESC[.
TEST_F(ConsoleTest, OutOfRangeColoursContributeNoPart) {
  struct Case {
    std::uint8_t fg, bg;
    std::string ansi;
  };
  const Case cases[] = {
      {16, 0, kEsc + "[40m"},    {255, 4, kEsc + "[41m"},
      {12, 8, kEsc + "[1;31;"},  // ends after the foreground's ";"
      {3, 200, kEsc + "[0;36;"}, {16, 8, kEsc + "["},
  };
  for (const auto& c : cases)
    EXPECT_EQ(colourCode(kit, c.fg, c.bg).str(), c.ansi) << c.fg << "," << c.bg;
}

// The third byte is foreground plus 16 times background: (15, 7) is 15 + 112 = 127, or 0x7f. The
// expected strings are given their length of 3 because the last one holds a NUL, which would
// otherwise cut it short.
TEST_F(ConsoleTest, AvatarCodeAndItsByteArithmetic) {
  kit.console.avatarEnabled = true;  // wins over ANSI
  EXPECT_EQ(colourCode(kit, 12, 0).str(), std::string("\x16\x01\x0c", 3));
  EXPECT_EQ(colourCode(kit, 3, 0).str(), std::string("\x16\x01\x03", 3));
  EXPECT_EQ(colourCode(kit, 15, 7).str(), std::string("\x16\x01\x7f", 3));
  EXPECT_EQ(colourCode(kit, 16, 15).str(), std::string("\x16\x01\x00", 3)) << "a byte: 256 wraps";
}

TEST_F(ConsoleTest, NoColourTerminalGetsNothing) {
  kit.console.ansiEnabled = false;
  // With the line open, an empty line.sent shows that the colour was withheld for the terminal's
  // sake and not because of local mode.
  openLine();
  EXPECT_TRUE(colourCode(kit, 3, 0).empty());
  sendDefaultColour(kit);
  EXPECT_TRUE(line.sent.empty());
}

// The low four bits are the foreground and the next three the background. 0x1E is 14 on 1, hence
// 1;33 and 44; 0x9E is the same byte with the top bit set and gives the same code.
TEST_F(ConsoleTest, ColourCodeOfAttributeSplitsTheByte) {
  EXPECT_EQ(colourCodeOfAttribute(kit, 0x1E).str(), kEsc + "[1;33;44m");
  EXPECT_EQ(colourCodeOfAttribute(kit, 0x9E).str(), kEsc + "[1;33;44m") << "blink is dropped";
  EXPECT_EQ(colourCodeOfAttribute(kit, 3).str(), kEsc + "[0;36;40m");
}

// The code goes through the local screen, which turns it into an attribute, and saveColour splits
// that attribute back into 14 and 1.
TEST_F(ConsoleTest, SaveColourReadsTheLocalAttribute) {
  writeLocal(kit, colourCode(kit, 14, 1));
  saveColour(kit);
  EXPECT_EQ(kit.console.savedForeground, 14);
  EXPECT_EQ(kit.console.savedBackground, 1);
}

// --- output --------------------------------------------------------------

TEST_F(ConsoleTest, WriteBothSendsEachByteBeforeTheLocalScreenShowsIt) {
  openLine();
  std::vector<bool> shownBeforeSend;
  int column = 1;
  // Runs as each byte goes out and looks at the cell that byte is about to fill. The plain column
  // count works because the text has no control codes. Were the screen written first, the cell
  // would already hold the byte and the entry would be true.
  line.onSend = [&](std::uint8_t b) {
    shownBeforeSend.push_back(kit.screen.cell(column, 1).ch == b);
    ++column;
  };
  writeBoth(kit, "Hi!");
  EXPECT_EQ(line.sent, "Hi!");
  EXPECT_EQ(kit.screen.rowText(1).substr(0, 3), "Hi!");
  EXPECT_EQ(shownBeforeSend, (std::vector<bool>{false, false, false}));
}

TEST_F(ConsoleTest, LocalModeSendsNothingToTheLine) {
  writeBoth(kit, "local");
  writeBothLine(kit, "line");
  freshLine(kit);
  clearScreen(kit);
  EXPECT_TRUE(line.sent.empty());
  EXPECT_EQ(kit.screen.rowText(1).substr(0, 9), "localline");
}

TEST_F(ConsoleTest, WriteLocalNeverReachesTheLine) {
  openLine();
  writeLocal(kit, "sysop");
  writeLocalLine(kit, " only");
  EXPECT_TRUE(line.sent.empty());
  EXPECT_EQ(kit.screen.rowText(1).substr(0, 10), "sysop only");
  EXPECT_EQ(kit.screen.whereY(), 2);
}

TEST_F(ConsoleTest, LinesEndLfCr) {
  openLine();
  writeBothLine(kit, "ab");
  EXPECT_EQ(line.sent, "ab\n\r");
}

TEST_F(ConsoleTest, WriteBothLineTicksTheClock) {
  openLine();
  // One second past a minute boundary, so the tick inside writeBothLine moves exactly one minute
  // from left to spent, even for an empty text.
  clock.advanceSeconds(61);
  writeBothLine(kit, "");
  EXPECT_EQ(kit.time.minutesLeft, 59);
  EXPECT_EQ(kit.time.minutesSpent, 1);
}

TEST_F(ConsoleTest, CarrierLossInTheMiddleOfWriteBothEndsTheCall) {
  openLine();
  line.dropCarrierAfterSent = 3;
  std::string screenAtHangUp;
  line.onCall = [&](const std::string& call) {
    // Keeps the first row as it stood when the hang-up first raises DTR. A row is always full
    // width, so the string is no longer empty and the second raise can't overwrite it.
    if (call == "dtr 1" && screenAtHangUp.empty()) screenAtHangUp = kit.screen.rowText(1);
  };
  kit.exit.kitExitCode = 0;
  auto code = endCodeOf([&] { writeBoth(kit, "HELLO"); });
  ASSERT_EQ(code, 0);
  EXPECT_EQ(line.sent, "HEL") << "the byte that showed the loss was sent, nothing after it";
  EXPECT_EQ(screenAtHangUp.substr(0, 5), "HEL  ") << "and shown locally";
  // openLine records no DTR call, so these four entries all belong to the hang-up: raise and drop,
  // twice.
  EXPECT_EQ(line.dtr, (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(recordWrites, 1);
}

TEST_F(ConsoleTest, FreshLineOnlyWhenNotInColumnOne) {
  openLine();
  freshLine(kit);
  EXPECT_EQ(line.sent, "");
  writeBoth(kit, "x");
  freshLine(kit);
  EXPECT_EQ(line.sent, "x\n\r");
  EXPECT_EQ(kit.screen.whereX(), 1);
  EXPECT_EQ(kit.screen.whereY(), 2);
}

// With the flag off, the terminal just gets a new line. With it on, an ANSI caller gets erase and
// home, and the others get a form feed; AVATAR wins when both are set.
TEST_F(ConsoleTest, ClearScreenByFlagAndTerminal) {
  struct Case {
    bool flag, ansi, avatar;
    std::string sent;
  };
  const Case cases[] = {
      {false, true, false, "\n\r"},
      {false, false, true, "\n\r"},
      {true, true, false, kEsc + "[2J" + kEsc + "[H"},
      {true, true, true, "\x0c"},
      {true, false, true, "\x0c"},
      {true, false, false, "\x0c"},
  };
  openLine();
  for (const auto& c : cases) {
    line.sent.clear();
    kit.ra.exitInfo.setWantsClearScreen(c.flag);
    kit.console.ansiEnabled = c.ansi;
    kit.console.avatarEnabled = c.avatar;
    clearScreen(kit);
    EXPECT_EQ(line.sent, c.sent) << c.flag << c.ansi << c.avatar;
  }
}

// Terminals differ on whether ESC[2J also moves the cursor, so ESC[H is added right after it. This
// holds for the exact sequence ESC[2J and for a caller with ANSI on and AVATAR off; partial erases
// such as ESC[1J pass unchanged.
TEST_F(ConsoleTest, AnEraseOfTheWholeScreenSendsAnAnsiCallersCursorHome) {
  struct Case {
    bool ansi, avatar;
    std::string text, sent;
  };
  const std::string erase = kEsc + "[2J";
  const std::string home = kEsc + "[H";
  const Case cases[] = {
      // Whole-screen erases, from the console or a text file.
      {true, false, "a" + erase + "b", "a" + erase + home + "b"},
      {true, false, erase + erase, erase + home + erase + home},
      // Other erases and other terminals are left alone.
      {true, false, kEsc + "[J" + kEsc + "[1J" + kEsc + "[2K",
       kEsc + "[J" + kEsc + "[1J" + kEsc + "[2K"},
      {true, true, "a" + erase, "a" + erase},
      {false, true, "a" + erase, "a" + erase},
      {false, false, "a" + erase, "a" + erase},
  };
  openLine();
  for (const auto& c : cases) {
    kit.console.ansiEnabled = c.ansi;
    kit.console.avatarEnabled = c.avatar;
    line.sent.clear();
    writeBoth(kit, c.text);
    EXPECT_EQ(line.sent, c.sent) << c.text;
    line.sent.clear();
    // Here the sequence arrives one byte per call, so the match has to be remembered between
    // calls: ESC, [ and 2 pass through, and the home goes out after the J.
    for (char ch : c.text) writeBothByte(kit, static_cast<std::uint8_t>(ch));
    EXPECT_EQ(line.sent, c.sent) << "byte by byte: " << c.text;
  }
}

// --- keys ----------------------------------------------------------------

TEST_F(ConsoleTest, LocalKeyIsServedBeforeTheLine) {
  openLine();
  line.type("L");
  keys.type("K");
  EXPECT_EQ(getKey(kit), 'K');
  EXPECT_EQ(getKey(kit), 'L');
}

TEST_F(ConsoleTest, LocalExtendedKeyGoesToTheSysopHandler) {
  std::vector<int> handled;
  // The handler can be called with nothing waiting, so it must check before it reads; a space
  // stands for no key.
  kit.hooks.handleSysopKey = [&]() -> std::uint8_t {
    if (!keys.keyWaiting()) return ' ';
    std::uint8_t scan = keys.readKey();
    handled.push_back(scan);
    return scan;
  };
  keys.pressExtended(scan::F1);
  keys.type("a");
  // The extended key's leading 0 is what getKey returns, while the handler takes the scan code
  // behind it. The waiting "a" is left for the next read.
  EXPECT_EQ(getKey(kit), 0);
  EXPECT_EQ(handled, (std::vector<int>{scan::F1}));
  EXPECT_EQ(getKeyPattern(kit), 'a');
}

TEST_F(ConsoleTest, WithoutASysopHandlerTheScanCodeIsDropped) {
  keys.pressExtended(scan::AltH);
  // Comes a second later, so it is not yet waiting when the scan code is discarded and the prompt
  // has to go on waiting for it.
  keys.typeAt(1000, "z");
  EXPECT_EQ(getKeyPattern(kit), 'z');
  EXPECT_EQ(keys.pending(), 0u);
}

TEST_F(ConsoleTest, AKeyWaitingRightAfterAnExtendedKeyIsTakenAsAScanCode) {
  // The prompt's second call of the handler reads whatever is waiting.
  std::vector<int> handled;
  kit.hooks.handleSysopKey = [&]() -> std::uint8_t {
    if (!keys.keyWaiting()) return ' ';
    handled.push_back(keys.readKey());
    return static_cast<std::uint8_t>(handled.back());
  };
  keys.pressExtended(scan::F1 + 1);  // F2
  keys.type("#");
  keys.typeAt(1000, "k");
  EXPECT_EQ(getKeyPattern(kit), 'k');
  // "#" was swallowed by the handler and never reached the prompt; "k" came late enough to escape
  // that.
  EXPECT_EQ(handled, (std::vector<int>{scan::F1 + 1, '#'}));
}

TEST_F(ConsoleTest, WithSysopKeysOffTheScanCodeArrivesAsAKey) {
  kit.sysop.sysopKeysEnabled = false;
  keys.pressExtended(scan::F1);
  // F1's scan code is 0x3B, which is ";" in ASCII. With no handler to take it, the 0 is skipped
  // and the scan code is read as an ordinary key.
  EXPECT_EQ(getKeyPattern(kit), ';');
}

TEST_F(ConsoleTest, AltSequencesTypedByTheCallerDoNothing) {
  openLine();
  int localReads = 0;
  kit.hooks.handleSysopKey = [&]() -> std::uint8_t {
    if (!keys.keyWaiting()) return ' ';
    ++localReads;
    return keys.readKey();
  };
  // NUL + Alt-H's scan code, and ESC h as a terminal sends Alt-H (an
  // escape sequence, dropped whole).
  line.type(std::string("\x00\x23", 2) + "\x1bh\r");
  std::string got;
  for (int i = 0; i < 2; ++i) got += static_cast<char>(getKeyPattern(kit));
  EXPECT_EQ(got, "#\r");
  EXPECT_EQ(localReads, 0);
  EXPECT_TRUE(line.dtr.empty()) << "no hang-up";
  EXPECT_EQ(recordWrites, 0);
}

TEST_F(ConsoleTest, WaitForInputSleepsInsteadOfSpinning) {
  openLine();
  line.typeAt(60000, "x");
  waitForInput(kit, std::nullopt);
  EXPECT_GE(clock.elapsedMs(), 60000);
  // Each pass slept at most 250 ms, and few passes came without a sleep.
  EXPECT_GE(line.waits, 60000 / 250);
  EXPECT_LE(line.waits, 60000 / 250 + 2);
  EXPECT_LE(line.statusCalls, 4 * (line.waits + 1));
  EXPECT_TRUE(callerKeyWaiting(kit));
  EXPECT_EQ(getKey(kit), 'x') << "the wait consumes nothing";
}

TEST_F(ConsoleTest, LocalWaitSleepsInTheEventWait) {
  keys.typeAt(10000, "x");
  waitForInput(kit, std::nullopt);
  EXPECT_GE(clock.elapsedMs(), 10000);
  // Without a line to wait on, the sleep moves to the event wait, in the same 250 ms slices: 40 of
  // them for 10 seconds.
  EXPECT_EQ(events.longestWaitMs, 250);
  EXPECT_LE(events.waits, 10000 / 250 + 2);
  EXPECT_EQ(line.statusCalls, 0) << "local mode never asks the line";
}

TEST_F(ConsoleTest, WaitForInputReturnsAtTheDeadline) {
  Deadline d = kit.clock.setDeadline(0, 30);
  waitForInput(kit, d);
  EXPECT_GE(clock.elapsedMs(), 30000);
  EXPECT_LT(clock.elapsedMs(), 31000);
}

// The wait just returns, with no time passed and the call still up; ending the call is left to the
// reader, as getKey does in the next test.
TEST_F(ConsoleTest, WaitForInputReturnsWhenTheCarrierGoes) {
  openLine();
  line.carrier = false;
  waitForInput(kit, std::nullopt);
  EXPECT_EQ(clock.elapsedMs(), 0);
}

TEST_F(ConsoleTest, CarrierLostWhileWaitingEndsTheCall) {
  openLine();
  line.carrier = false;
  EXPECT_EQ(endCodeOf([&] { getKey(kit); }), 0);
  EXPECT_EQ(recordWrites, 1);
}

// --- line editing --------------------------------------------------------

struct EditCase {
  const char* name;
  // An empty set accepts any character and makes DEL delete like BS. With a set given, characters
  // outside it are ignored without echo, DEL included, while BS and CR keep working.
  std::string allowed;
  // CR is ignored until minLength characters are held; at maxLength further characters are dropped
  // without echo.
  int minLength, maxLength;
  std::string keys;
  std::string result;
  std::string echo;
};

TEST_F(ConsoleTest, InputLineEditing) {
  const EditCase cases[] = {
      {"set without DEL: DEL deletes like BS, strangers ignored", "ABC", 0, 77, "AxB\x7f\bC\r", "C",
       "AB" + kErase + kErase + "C\n\r"},
      {"empty set: DEL deletes, ESC and TAB are kept", "", 1, 46, "a\x1b\t\x7f\r", "a\x1b",
       "a\x1b\t" + kErase + "\n\r"},
      {"CR below the minimum does nothing", "", 1, 46, "\rx\r", "x", "x\n\r"},
      {"at the limit no echo, BS and CR still work", "", 0, 3, "abcd\b\r", "ab",
       "abc" + kErase + "\n\r"},
      {"BS on an empty line does nothing", "", 0, 5, "\b\x7fq\r", "q", "q\n\r"},
      {"membership is case-sensitive", "ab", 0, 5, "AaBb\r", "ab", "ab\n\r"},
      {"empty line with minimum 0", "AB", 0, 5, "\r", "", "\n\r"},
  };
  openLine();
  for (const auto& c : cases) {
    line.sent.clear();
    line.type(c.keys);
    PString got = inputLine(kit, c.allowed, c.minLength, c.maxLength);
    EXPECT_EQ(got.str(), c.result) << c.name;
    EXPECT_EQ(line.sent, c.echo) << c.name;
    EXPECT_EQ(line.pendingInput(), 0u) << c.name;
  }
}

TEST_F(ConsoleTest, InputLineWithAFull255ByteSetStillEndsOnCr) {
  std::string allowed;
  // Codes 32 to 255 give 224 characters, then the count starts again at 32 for the other 31. CR is
  // 13, so it never gets in.
  for (int i = 32; allowed.size() < 255; i = i < 255 ? i + 1 : 32) allowed += static_cast<char>(i);
  ASSERT_EQ(allowed.find('\r'), std::string::npos);
  keys.type("hi\r");
  EXPECT_EQ(inputLine(kit, allowed, 0, 77).str(), "hi");
}

TEST_F(ConsoleTest, InputLineNeverTakesALocalExtendedKey) {
  openLine();
  int handled = 0;
  kit.hooks.handleSysopKey = [&]() -> std::uint8_t {
    if (!keys.keyWaiting()) return ' ';
    ++handled;
    return keys.readKey();
  };
  line.type("ab");
  keys.pressExtendedAt(0, scan::F10);
  line.typeAt(1000, "c\r");
  EXPECT_EQ(inputLine(kit, "", 0, 10).str(), "abc");
  // The handler took F10's scan code once and found nothing on any later call; the caller's "ab"
  // waits on the line, not on the keyboard. The scan code therefore never shows up among the
  // letters.
  EXPECT_EQ(handled, 1);
}

TEST_F(ConsoleTest, EditLineShowsInitialAndEditsIt) {
  openLine();
  line.type("\b\b\b20\r");
  EXPECT_EQ(editLine(kit, "100", 5).str(), "20");
  EXPECT_EQ(line.sent, "100" + kErase + kErase + kErase + "20\n\r");
}

// Reaching the limit does not end the input: the 6 is dropped and the CR is still needed. There is
// no minimum, so a lone CR gives an empty string.
TEST_F(ConsoleTest, EditLineStopsAtItsLimitAndEndsAtOnceOnCr) {
  openLine();
  line.type("123456\r");
  EXPECT_EQ(editLine(kit, "", 5).str(), "12345");
  line.sent.clear();
  line.type("\r");
  EXPECT_EQ(editLine(kit, "", 5).str(), "");
  EXPECT_EQ(line.sent, "\n\r");
}

// --- More prompt ---------------------------------------------------------

TEST_F(ConsoleTest, AskMoreShowsErasesAndRestores) {
  openLine();
  writeBoth(kit, colourCode(kit, 10, 1));
  // Drops the colour code just sent, so the comparison below starts with the prompt's own colour.
  line.sent.clear();
  line.type("n");
  EXPECT_EQ(askMore(kit), 'n');
  std::string erase;
  // The default prompt is 16 characters long, and the answer is not echoed, so 16 erasures clear
  // it.
  for (int i = 0; i < 16; ++i) erase += kErase;
  EXPECT_EQ(line.sent, kEsc + "[1;35;40m" + "More ? [Y/n/=] :" + erase + kEsc + "[1;32;44m");
  EXPECT_EQ(kit.screen.attribute(), 0x1A);
}

TEST_F(ConsoleTest, AskMoreErasesAsManyCharactersAsTheBbsPromptHas) {
  openLine();
  kit.console.morePromptText = "More?";
  line.type("\r");
  EXPECT_EQ(askMore(kit), '\r');
  std::size_t erasures = 0;
  for (std::size_t p = line.sent.find(kErase); p != std::string::npos;
       p = line.sent.find(kErase, p + 3))
    ++erasures;
  EXPECT_EQ(erasures, 5u);
}

TEST_F(ConsoleTest, AskMoreRestoresItsColourEvenWhenAWarningComesInside) {
  openLine();
  // The tick at 60 seconds takes 3 down to 2, which sets off the warning before the key arrives at
  // 61 seconds.
  kit.time.minutesLeft = 3;
  writeBoth(kit, colourCode(kit, 10, 1));
  // The key comes after a minute boundary, which shows the two-minute
  // warning inside the prompt's wait.
  line.typeAt(61000, "y");
  EXPECT_EQ(askMore(kit), 'y');
  EXPECT_NE(line.sent.find("  WARNING -- Only 2 minute(s) remaining for this call!"),
            std::string::npos);
  // 0x1A is foreground 10 plus 16 times background 1, the colour set before the prompt. The
  // warning's output in between must not change what gets restored.
  EXPECT_EQ(kit.screen.attribute(), 0x1A) << "back to light green on blue";
}

// --- defaults ------------------------------------------------------------

TEST_F(ConsoleTest, InitDoorKitSetsTheDefaults) {
  // Each field first gets a value other than its default, so one that initDoorKit failed to set
  // would show up below.
  kit.console.localMode = false;
  kit.console.ansiEnabled = false;
  kit.console.avatarEnabled = true;
  kit.console.pageLength = 50;
  kit.console.morePromptText = "x";
  kit.fossil.port = 3;
  kit.time.minutesLeft = 5;
  kit.time.minutesSpent = 7;
  kit.time.timeFrozen = true;
  kit.ra.keepTimeFields = true;
  kit.ra.nodeNumber = 9;
  kit.ra.raDirectory = "C:\\RA\\";
  kit.sysop.sysopKeysEnabled = false;
  kit.exit.kitExitCode = 1;
  kit.display.menuChoice = "Q";
  initDoorKit(kit);
  EXPECT_TRUE(kit.console.localMode);
  EXPECT_TRUE(kit.console.ansiEnabled);
  EXPECT_FALSE(kit.console.avatarEnabled);
  EXPECT_EQ(kit.console.pageLength, 24);
  // The page length and the More text are each held in two places, and both copies have to start
  // out equal.
  EXPECT_EQ(kit.ra.exitInfo.screenLength(), 24);
  EXPECT_EQ(kit.console.morePromptText, "More ? [Y/n/=] :");
  EXPECT_EQ(kit.ra.raConfig.morePrompt(), "More ? [Y/n/=] :");
  EXPECT_EQ(kit.fossil.port, 0);
  EXPECT_EQ(kit.time.minutesLeft, 60);
  EXPECT_EQ(kit.time.minutesSpent, 0);
  EXPECT_FALSE(kit.time.timeFrozen);
  EXPECT_FALSE(kit.ra.keepTimeFields);
  EXPECT_EQ(kit.ra.nodeNumber, 1);
  EXPECT_TRUE(kit.ra.raDirectory.empty());
  EXPECT_TRUE(kit.sysop.sysopKeysEnabled);
  EXPECT_EQ(kit.exit.kitExitCode, 0);
  EXPECT_TRUE(kit.display.menuChoice.empty());
  // The per-minute callback is minuteTick.
  clock.advanceSeconds(60);
  kit.clock.clockTick();
  EXPECT_EQ(kit.time.minutesLeft, 59);
}

}  // namespace
}  // namespace kivo
