// The caller's input decoder: real terminals' sequences fed whole, byte by
// byte and split at every offset give no key; lone ESC, paste, bounds and
// the cursor report.
#include "doorkit/caller_input.h"

#include <gtest/gtest.h>

#include <string>

#include "doorkit/terminal_sequences.h"

namespace kivo {
namespace {

// Bytes fed in chunks, each chunk gapMs after the last; then the time runs
// on past every delay. Returns the keys (pasted ones in brackets).
std::string decode(const std::vector<std::string>& chunks, int gapMs = 0) {
  CallerInput in;
  std::int64_t t = 1000;
  for (const std::string& chunk : chunks) {
    for (char c : chunk) in.feed(static_cast<std::uint8_t>(c), t);
    t += gapMs;
  }
  in.tick(t + CallerInput::kSequenceIdleMs);
  std::string keys;
  while (in.hasKey()) {
    CallerKey k = in.take();
    if (k.pasted) keys += '[';
    keys += static_cast<char>(k.byte);
    if (k.pasted) keys += ']';
  }
  return keys;
}

std::vector<std::string> byteByByte(const std::string& s) {
  std::vector<std::string> out;
  for (char c : s) out.emplace_back(1, c);
  return out;
}

TEST(CallerInput, TerminalSequencesGiveNoKeyHoweverTheyArrive) {
  for (const TerminalSequence& seq : terminalSequences()) {
    SCOPED_TRACE(std::string(seq.terminal) + " " + seq.what);
    const std::string in = "a" + seq.bytes + "b";
    EXPECT_EQ(decode({in}), "ab") << "whole";
    EXPECT_EQ(decode(byteByByte(in), 20), "ab") << "byte by byte";
    for (std::size_t cut = 1; cut < in.size(); ++cut) {
      // Two reads, the second under the lone-ESC delay after the first.
      EXPECT_EQ(decode({in.substr(0, cut), in.substr(cut)}, CallerInput::kEscapeDelayMs - 1), "ab")
          << "split at " << cut;
    }
  }
}

TEST(CallerInput, KeysAndControlBytesPassAsTheyAre) {
  std::string all;
  for (int b = 0; b < 256; ++b)
    if (b != 0x1b) all += static_cast<char>(b);
  EXPECT_EQ(decode({all}), all);
  EXPECT_EQ(decode(byteByByte(all), 500), all);
}

TEST(CallerInput, ALoneEscIsEscOnceTheDelayIsOver) {
  CallerInput in;
  in.feed(0x1b, 1000);
  EXPECT_EQ(in.deadline(), 1000 + CallerInput::kEscapeDelayMs);
  in.tick(1000 + CallerInput::kEscapeDelayMs - 1);
  EXPECT_FALSE(in.hasKey());
  in.tick(1000 + CallerInput::kEscapeDelayMs);
  ASSERT_TRUE(in.hasKey());
  EXPECT_EQ(in.take().byte, 0x1b);
  EXPECT_EQ(in.deadline(), -1);
  EXPECT_FALSE(in.pending());
}

TEST(CallerInput, EscBeforeWhatStartsNoSequenceIsEscAtOnce) {
  struct Case {
    const char* name;
    std::string in, keys;
  };
  const Case cases[] = {
      {"ESC ESC, then the delay", "\x1b\x1b", "\x1b\x1b"},
      {"ESC CR", "\x1b\r", "\x1b\r"},
      {"ESC BS", "\x1b\b", "\x1b\b"},
      {"ESC DEL", "\x1b\x7f", "\x1b\x7f"},
      {"ESC and a CP437 letter", "\x1b\x84", "\x1b\x84"},
      {"ESC ESC [ A: the first stood alone", "\x1b\x1b[Ax", "\x1bx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode({c.in}), c.keys);
  }
  // Without any time passing, ESC CR gives both keys.
  CallerInput in;
  in.feed(0x1b, 0);
  in.feed('\r', 0);
  ASSERT_TRUE(in.hasKey());
  EXPECT_EQ(in.take().byte, 0x1b);
  EXPECT_EQ(in.take().byte, '\r');
}

TEST(CallerInput, EscThenAKeyAfterTheDelayAreTwoKeys) {
  EXPECT_EQ(decode({"\x1b", "[A"}, CallerInput::kEscapeDelayMs), "\x1b[A");
  EXPECT_EQ(decode({"\x1b", "x"}, CallerInput::kEscapeDelayMs + 100), "\x1bx");
}

// A byte the console finds waiting may have come right after the ESC: only
// a look at an empty line lets the ESC stand alone.
TEST(CallerInput, BytesFoundWaitingBelongToTheHeldEsc) {
  CallerInput in;
  in.feed(0x1b, 0);
  in.feedWaiting('[', 600);
  in.feedWaiting('A', 600);
  in.tick(5000);
  EXPECT_FALSE(in.hasKey());
  // Older than the sequence bound, the ESC stood alone after all.
  in.feed(0x1b, 6000);
  in.feedWaiting('x', 6000 + CallerInput::kSequenceIdleMs);
  ASSERT_TRUE(in.hasKey());
  EXPECT_EQ(in.take().byte, 0x1b);
  EXPECT_EQ(in.take().byte, 'x');
}

TEST(CallerInput, ASequenceLeftUnfinishedIsGivenUpAfterASecond) {
  struct Case {
    const char* name;
    std::string start;
  };
  const Case cases[] = {
      {"CSI", "\x1b[1;"},
      {"SS3", "\x1bO"},
      {"OSC", "\x1b]0;title"},
      {"DCS", "\x1bP1$r"},
      {"ESC intermediate", "\x1b("},
      {"Linux F-key", "\x1b[["},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode({c.start, "5x"}, CallerInput::kSequenceIdleMs), "5x");
    // Under the limit the bytes still belong to it: "5" and "x" end or go
    // into the sequence, nothing of it is a key but what follows its end.
    EXPECT_EQ(decode({c.start,
                      "\x18"
                      "5"},
                     CallerInput::kSequenceIdleMs - 1),
              "5")
        << "CAN";
  }
}

TEST(CallerInput, CanAndSubAbandonASequence) {
  EXPECT_EQ(decode({"\x1b[15\x18x"}), "x");
  EXPECT_EQ(decode({"\x1b]0;t\x1ax"}), "x");
  EXPECT_EQ(decode({"\x1bO\x18x"}), "x");
}

TEST(CallerInput, AControlByteInsideACsiIsStillAKey) { EXPECT_EQ(decode({"\x1b[1\r;5R"}), "\r"); }

TEST(CallerInput, AnEscInsideAStringEndsItAndStartsAnew) {
  EXPECT_EQ(decode({"\x1b]0;t\x1b[Ax"}), "x");
  EXPECT_EQ(decode({"\x1b]0;t\x1b"
                    "x"
                    "y"}),
            "y");
}

TEST(CallerInput, PastedTextIsMarked) {
  EXPECT_EQ(decode({"a\x1b[200~5\r\x1b[201~b"}), "a[5][\r]b");
  // Split inside both markers.
  EXPECT_EQ(decode({"\x1b[20", "0~xy\x1b[2", "01~z"}, 10), "[x][y]z");
  // A paste whose end marker never comes ends a second after its last byte.
  EXPECT_EQ(decode({"\x1b[200~p", "q"}, CallerInput::kSequenceIdleMs), "[p]q");
}

TEST(CallerInput, CursorReportsAreKeptForTheProbe) {
  CallerInput in;
  for (char c : std::string("\x1b[12;34R5")) in.feed(static_cast<std::uint8_t>(c), 0);
  std::optional<CursorReport> r = in.takeCursorReport();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->row, 12);
  EXPECT_EQ(r->column, 34);
  EXPECT_FALSE(in.takeCursorReport().has_value()) << "taken out";
  ASSERT_TRUE(in.hasKey());
  EXPECT_EQ(in.take().byte, '5');
  // Not a report: a private marker, an intermediate, a missing column.
  for (const char* notReport : {"\x1b[?1;2R", "\x1b[1;2 R", "\x1b[1R", "\x1b[;5R"}) {
    CallerInput other;
    for (const char* p = notReport; *p != 0; ++p) other.feed(static_cast<std::uint8_t>(*p), 0);
    EXPECT_FALSE(other.takeCursorReport().has_value()) << notReport + 1;
    EXPECT_FALSE(other.hasKey());
  }
}

TEST(CallerInput, LongSequencesAndFloodsStayBounded) {
  // A CSI with ten thousand parameter bytes is still one sequence.
  EXPECT_EQ(decode({"\x1b[" + std::string(10000, '1') + "~x"}), "x");
  // Keys beyond the queue's bound are dropped.
  CallerInput in;
  for (std::size_t i = 0; i < CallerInput::kMaxQueued + 100; ++i) in.feed('k', 0);
  std::size_t n = 0;
  while (in.hasKey()) {
    in.take();
    ++n;
  }
  EXPECT_EQ(n, CallerInput::kMaxQueued);
}

TEST(CallerInput, DropKeysKeepsTheSequenceBeingRead) {
  CallerInput in;
  for (char c : std::string("ab\x1b[5;")) in.feed(static_cast<std::uint8_t>(c), 0);
  in.dropKeys();
  EXPECT_FALSE(in.hasKey());
  for (char c : std::string("3Rc")) in.feed(static_cast<std::uint8_t>(c), 10);
  ASSERT_TRUE(in.hasKey());
  EXPECT_EQ(in.take().byte, 'c');
  EXPECT_TRUE(in.takeCursorReport().has_value());
}

}  // namespace
}  // namespace kivo
