// Every prompt of the kit with a terminal's escape sequences typed into it:
// the sequences of real terminals (terminal_sequences.h), whole, byte by
// byte and split across two reads, change nothing a prompt does or sends.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "doorkit/console.h"
#include "doorkit/fossil.h"
#include "doorkit/kit.h"
#include "doorkit/sysop_keys.h"
#include "doorkit/terminal_sequences.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_event_wait.h"
#include "fakes/fake_keyboard.h"
#include "fakes/fake_line.h"
#include "fakes/fake_speaker.h"

namespace kivo {
namespace {

// A fresh kit on a line, one per run.
struct Rig {
  FakeClock clock;
  FakeLine line{&clock};
  FakeKeyboard keys{&clock};
  FakeSpeaker speaker{&clock};
  FakeEventWait events{clock};
  DoorKit kit{clock, line, keys, speaker, events};
  Rig() {
    kit.ra.raConfig.setInactivitySeconds(600);
    installSysopKeys(kit);
    kit.hooks.environment = [](std::string_view) { return std::optional<std::string>(); };
    startLine(kit, 38400);
  }
};

struct Prompt {
  const char* name;
  std::string before, after;                 // what the caller types around the sequence
  std::function<std::string(DoorKit&)> run;  // what the prompt gave
};

const std::vector<Prompt>& prompts() {
  static const std::vector<Prompt> table = {
      {"a hot key (the menu's getKey pattern)", "", "5",
       [](DoorKit& kit) { return std::string(1, static_cast<char>(getKeyPattern(kit))); }},
      {"a file name (inputLine with its set)", "ab", "c\r",
       [](DoorKit& kit) {
         return inputLine(kit, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.*?",
                          0, 77)
             .str();
       }},
      {"an upload description (printable set, DEL deletes)", "abX\x7f", "c d\r",
       [](DoorKit& kit) {
         PString allowed;
         for (int c = 32; c <= 254; ++c)
           if (c != 127) allowed += static_cast<char>(c);
         return inputLine(kit, allowed, 1, 46).str();
       }},
      {"a line with no set", "a", "b\r",
       [](DoorKit& kit) { return inputLine(kit, "", 1, 46).str(); }},
      {"the security level (editLine)", "\x7f", "2\r",
       [](DoorKit& kit) { return editLine(kit, "10", 5).str(); }},
      {"the More prompt", "", "n",
       [](DoorKit& kit) { return std::string(1, static_cast<char>(askMore(kit))); }},
      {"the chat (ESC ends it)", "hi", "there\x1b",
       [](DoorKit& kit) {
         sysopChat(kit);
         return std::string();
       }},
  };
  return table;
}

struct Outcome {
  std::string result, sent;
};

// One run of a prompt with the caller's bytes given in parts, each part
// gapMs after the last.
Outcome runPrompt(const Prompt& p, const std::vector<std::string>& parts, int gapMs) {
  Rig rig;
  std::int64_t t = rig.clock.monotonicMs();
  for (const std::string& part : parts) {
    rig.line.typeAt(t, part);
    t += gapMs;
  }
  Outcome o;
  o.result = p.run(rig.kit);
  o.sent = rig.line.sent;
  return o;
}

TEST(TerminalKeys, NoSequenceChangesWhatAnyPromptDoes) {
  for (const Prompt& p : prompts()) {
    SCOPED_TRACE(p.name);
    const Outcome plain = runPrompt(p, {p.before + p.after}, 0);
    for (const TerminalSequence& seq : terminalSequences()) {
      SCOPED_TRACE(std::string(seq.terminal) + " " + seq.what);
      const std::string typed = p.before + seq.bytes + p.after;
      Outcome whole = runPrompt(p, {p.before, seq.bytes, p.after}, 0);
      EXPECT_EQ(whole.result, plain.result) << "whole";
      EXPECT_EQ(whole.sent, plain.sent) << "whole";
      std::vector<std::string> bytes;
      for (char c : seq.bytes) bytes.emplace_back(1, c);
      bytes.insert(bytes.begin(), p.before);
      bytes.push_back(p.after);
      Outcome single = runPrompt(p, bytes, 30);
      EXPECT_EQ(single.result, plain.result) << "byte by byte";
      EXPECT_EQ(single.sent, plain.sent) << "byte by byte";
      for (std::size_t cut = 1; cut < seq.bytes.size(); ++cut) {
        Outcome split = runPrompt(
            p, {p.before + seq.bytes.substr(0, cut), seq.bytes.substr(cut) + p.after}, 150);
        EXPECT_EQ(split.result, plain.result) << "split at " << cut;
        EXPECT_EQ(split.sent, plain.sent) << "split at " << cut;
      }
    }
  }
}

TEST(TerminalKeys, TheBaselineIsWhatEachPromptShouldGive) {
  const std::string expected[] = {"5", "abc", "abc d", "ab", "12", "n", ""};
  std::size_t i = 0;
  for (const Prompt& p : prompts()) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(runPrompt(p, {p.before + p.after}, 0).result, expected[i++]);
  }
}

// Pasted text is typed into an edited line (without its line ends), and
// never reaches a hot-key prompt.
TEST(TerminalKeys, PastedTextGoesOnlyIntoAnEditedLine) {
  const std::string paste = "\x1b[200~5 up\r\x1b[201~";
  const Prompt& hotKey = prompts()[0];
  EXPECT_EQ(runPrompt(hotKey, {paste + "x"}, 0).result, "x");
  const Prompt& noSet = prompts()[3];
  EXPECT_EQ(runPrompt(noSet, {"a" + paste + "b\r"}, 0).result, "a5 upb");
  const Prompt& fileName = prompts()[1];
  EXPECT_EQ(runPrompt(fileName, {paste + "\r"}, 0).result, "5up") << "the set still holds";
}

// A lone ESC is still the key that ends the chat, and a caller's ESC at a
// prompt still comes as ESC.
TEST(TerminalKeys, ALoneEscIsStillEsc) {
  Rig rig;
  rig.line.type("\x1b");
  EXPECT_EQ(getKeyPattern(rig.kit), 0x1b);
  EXPECT_GE(rig.clock.elapsedMs(), CallerInput::kEscapeDelayMs);
  EXPECT_LT(rig.clock.elapsedMs(), CallerInput::kEscapeDelayMs + 300);
}

}  // namespace
}  // namespace kivo
