/*
 * Feeds terminal bytes with made-up millisecond times into KeyDecoder and compares the BIOS key
 * bytes that come out. A table of inputs and results runs twice, once with all bytes at one
 * instant and once spread out in time; the tests after it pin the escape delay, the UTF-8 option
 * and the full queue. Time moves only through the numbers given to feed and tick, so nothing here
 * sleeps. An unfinished sequence stays hidden from hasKey until a further byte, a tick at the
 * deadline or finish settles it, so the tests settle their input before they compare the keys.
 */
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keyboard.h"

namespace kivo {
namespace {

using Bytes = std::vector<int>;

// Feeds every byte at time 0, then lets the delay run out; returns the BIOS
// bytes in order.
Bytes decodeAll(const std::string& in, KeyDecoder::Options options = {}) {
  KeyDecoder d(options);
  for (char ch : in) d.feed(static_cast<std::uint8_t>(ch), 0);
  // All bytes came at time 0, so a tick at exactly the delay is the earliest one that settles a
  // pending sequence.
  d.tick(options.escapeDelayMs);
  Bytes out;
  while (d.hasKey()) out.push_back(d.take());
  return out;
}

std::string show(const Bytes& b) {
  std::string s;
  for (int v : b) s += std::to_string(v) + " ";
  return s;
}

struct Case {
  const char* name;
  std::string in;
  Bytes out;
};

// GoogleTest finds this by argument type and prints the row's name for a failing parameter, in
// place of a dump of the raw structure.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Decode : public ::testing::TestWithParam<Case> {};

TEST_P(Decode, GivesTheBiosBytes) {
  const Case& c = GetParam();
  // The second decodeAll starts with a fresh decoder, so the bytes shown on failure are the ones
  // that were compared.
  EXPECT_EQ(decodeAll(c.in), c.out) << c.name << ": got " << show(decodeAll(c.in));
}

// The same bytes fed one at a time with a gap under the delay between them
// decode the same: a sequence that arrives slowly is still one key.
TEST_P(Decode, SameWhenBytesTrickleInUnderTheDelay) {
  const Case& c = GetParam();
  KeyDecoder d;
  std::int64_t t = 0;
  // The times add up: the bytes arrive at 49, 98, 147 and so on. A sequence of three or more bytes
  // therefore lasts longer than 50 ms in total, and decodes as one key only if the delay is
  // counted from the latest byte and not from the first.
  for (char ch : c.in) d.feed(static_cast<std::uint8_t>(ch), t += 49);
  // finish settles what is pending without being given a time, as at the end of the input.
  d.finish();
  Bytes out;
  while (d.hasKey()) out.push_back(d.take());
  EXPECT_EQ(out, c.out) << c.name;
}

// An ordinary key gives one byte, an extended key 0 and then its scan code, dropped input nothing.
// The xterm modifier number is 1 plus shift 1, alt 2 and ctrl 4, so the 7 in ESC [3;7~ is alt with
// ctrl and gives alt's 163. A meta byte is the key plus 0x80: 0xE3 less 0x80 is 0x63, 'c'.
// Literals are split where a hex digit follows an escape, because "\x1bc" unbroken would be read
// as one number. The NUL row gives a length, as a C string would end before it.
const Case kCases[] = {
    // Plain keys
    {"letter", "a", {'a'}},
    {"enter", "\r", {13}},
    {"ctrl-c is a key, not a signal", "\x03", {3}},
    {"DEL is backspace", "\x7f", {8}},
    {"BS stays backspace", "\x08", {8}},
    {"NUL is the PC's Ctrl-@", std::string("\0", 1), {0, 3}},
    {"lone ESC", "\x1b", {27}},
    {"ESC ESC", "\x1b\x1b", {27, 27}},

    // xterm / VT function keys
    {"F1 SS3", "\x1bOP", {0, scan::F1}},
    {"F2 SS3", "\x1bOQ", {0, 60}},
    {"F3 SS3", "\x1bOR", {0, 61}},
    {"F4 SS3", "\x1bOS", {0, 62}},
    {"F1 VT220", "\x1b[11~", {0, scan::F1}},
    {"F5", "\x1b[15~", {0, 63}},
    {"F6", "\x1b[17~", {0, 64}},
    {"F9", "\x1b[20~", {0, 67}},
    {"F10", "\x1b[21~", {0, scan::F10}},
    {"F11", "\x1b[23~", {0, 133}},
    {"F12", "\x1b[24~", {0, 134}},
    // Linux console
    {"F1 console", "\x1b[[A", {0, scan::F1}},
    {"F5 console", "\x1b[[E", {0, 63}},
    {"console bracket with other final", "\x1b[[Z", {}},

    // Cursor and editing keys, normal and application mode
    {"up", "\x1b[A", {0, scan::Up}},
    {"down", "\x1b[B", {0, scan::Down}},
    {"right", "\x1b[C", {0, scan::Right}},
    {"left", "\x1b[D", {0, scan::Left}},
    {"up app mode", "\x1bOA", {0, scan::Up}},
    {"left app mode", "\x1bOD", {0, scan::Left}},
    {"home xterm", "\x1b[H", {0, scan::Home}},
    {"end xterm", "\x1b[F", {0, scan::End}},
    {"home app", "\x1bOH", {0, scan::Home}},
    {"end app", "\x1bOF", {0, scan::End}},
    {"home vt220", "\x1b[1~", {0, scan::Home}},
    {"end vt220", "\x1b[4~", {0, scan::End}},
    {"home rxvt", "\x1b[7~", {0, scan::Home}},
    {"end rxvt", "\x1b[8~", {0, scan::End}},
    {"ins", "\x1b[2~", {0, scan::Ins}},
    {"del", "\x1b[3~", {0, scan::Del}},
    {"pgup", "\x1b[5~", {0, scan::PgUp}},
    {"pgdn", "\x1b[6~", {0, scan::PgDn}},
    {"shift-tab", "\x1b[Z", {0, 15}},

    // Modifiers
    {"shift-F1 xterm", "\x1b[1;2P", {0, 84}},
    {"ctrl-F10", "\x1b[21;5~", {0, 103}},
    {"alt-F10", "\x1b[21;3~", {0, 113}},
    {"shift-F10", "\x1b[21;2~", {0, 93}},
    {"ctrl-right", "\x1b[1;5C", {0, 116}},
    {"ctrl-left", "\x1b[1;5D", {0, 115}},
    {"alt-up", "\x1b[1;3A", {0, 152}},
    {"ctrl-pgup", "\x1b[5;5~", {0, 132}},
    {"shift-up is up", "\x1b[1;2A", {0, scan::Up}},
    {"ctrl+alt-del: alt wins", "\x1b[3;7~", {0, 163}},
    {"old xterm shift-F1", "\x1bO2P", {0, 84}},
    {"rxvt ctrl-left", "\x1bOd", {0, 115}},
    {"rxvt shift-right", "\x1b[c", {0, scan::Right}},
    {"rxvt ctrl-del", "\x1b[3^", {0, 147}},

    // Keypad in application mode
    {"keypad enter", "\x1bOM", {13}},
    {"keypad 7", "\x1bOw", {'7'}},
    {"keypad minus", "\x1bOm", {'-'}},

    // Alt via ESC
    {"alt-c",
     "\x1b"
     "c",
     {0, scan::AltC}},
    {"alt-h", "\x1bh", {0, scan::AltH}},
    {"alt-d upper",
     "\x1b"
     "D",
     {0, scan::AltD}},
    {"alt-1",
     "\x1b"
     "1",
     {0, 120}},
    {"alt-0",
     "\x1b"
     "0",
     {0, 129}},
    {"alt-=", "\x1b=", {0, 131}},
    {"ESC [ alone is alt-[", "\x1b[", {0, 26}},
    {"ESC O alone is alt-O", "\x1bO", {0, scan::AltO}},
    {"ESC then a control key", "\x1b\r", {27, 13}},
    {"ESC then a key without alt code", "\x1b!", {27, '!'}},
    {"ESC ESC [A: ESC then up", "\x1b\x1b[A", {27, 0, scan::Up}},

    // Alt via the meta bit
    {"meta c", "\xe3x", {0, scan::AltC, 'x'}},
    {"meta h", "\xe8", {0, scan::AltH}},
    {"meta D", "\xc4z", {0, scan::AltD, 'z'}},
    {"meta then a letter",
     "\xe1"
     "a",
     {0, scan::AltA, 'a'}},

    // UTF-8 to CP437
    {"e acute", "\xc3\xa9", {0x82}},
    {"box double top left", "\xe2\x95\x94", {0xC9}},
    {"pound", "\xc2\xa3", {0x9C}},
    {"not in cp437 dropped", "\xe2\x82\xac", {}},
    {"smiley glyph is not ctrl-a", "\xe2\x98\xba", {}},
    // A surrogate is no character: each byte is read alone, 0xED as meta m.
    {"surrogate is not utf-8", "\xed\xa0\x80", {0, scan::AltM, 0xA0, 0x80}},
    {"lone continuation byte stays", "\x82", {0x82}},

    // Unknown and broken sequences
    {"unknown csi dropped", "\x1b[99~x", {'x'}},
    {"private csi dropped", "\x1b[?1;2cx", {'x'}},
    {"focus event dropped", "\x1b[Ix", {'x'}},
    {"bracketed paste marks dropped", "\x1b[200~hi\x1b[201~", {'h', 'i'}},
    {"cut by a control byte", "\x1b[1\r", {27, '[', '1', 13}},
    {"cut by ESC", "\x1b[2\x1b[A", {27, '[', '2', 0, scan::Up}},
    {"overlong sequence dropped", "\x1b[" + std::string(100, '1') + "~k", {'k'}},
};

INSTANTIATE_TEST_SUITE_P(Keys, Decode, ::testing::ValuesIn(kCases));

TEST(KeyDecoderTiming, LoneEscWaitsForTheDelayThenStaysEsc) {
  KeyDecoder d({.escapeDelayMs = 50});
  d.feed(27, 1000);
  EXPECT_FALSE(d.hasKey());
  // The deadline is an absolute time, 1000 + 50, on the same scale as the times given to feed and
  // tick. It is -1 once nothing is pending.
  EXPECT_EQ(d.deadline(), 1050);
  d.tick(1049);
  EXPECT_FALSE(d.hasKey()) << "resolved a millisecond early";
  d.tick(1050);
  ASSERT_TRUE(d.hasKey());
  EXPECT_EQ(d.take(), 27);
  EXPECT_FALSE(d.hasKey());
  EXPECT_EQ(d.deadline(), -1);
}

TEST(KeyDecoderTiming, EscThenLetterAfterTheDelayIsEscAndTheLetter) {
  KeyDecoder d({.escapeDelayMs = 50});
  d.feed(27, 0);
  // No tick comes between the two bytes, so feed itself has to notice that the ESC ran out at 50
  // before it looks at the letter.
  d.feed('c', 50);
  Bytes out;
  while (d.hasKey()) out.push_back(d.take());
  EXPECT_EQ(out, (Bytes{27, 'c'}));
}

TEST(KeyDecoderTiming, EscThenLetterJustInsideTheDelayIsAlt) {
  KeyDecoder d({.escapeDelayMs = 50});
  d.feed(27, 0);
  d.feed('c', 49);
  Bytes out;
  while (d.hasKey()) out.push_back(d.take());
  EXPECT_EQ(out, (Bytes{0, scan::AltC}));
}

TEST(KeyDecoderTiming, SequenceCutByTheDelayComesOutAsItsBytes) {
  KeyDecoder d({.escapeDelayMs = 50});
  d.feed(27, 0);
  d.feed('[', 10);
  d.feed('2', 20);
  // Each byte moves the deadline: the '[' at 10 set it to 60 and the '2' at 20 to 70, so 69 is
  // still too early.
  d.tick(69);
  EXPECT_FALSE(d.hasKey());
  d.tick(70);  // 50 ms after the last byte
  Bytes out;
  while (d.hasKey()) out.push_back(d.take());
  EXPECT_EQ(out, (Bytes{27, '[', '2'}));
}

TEST(KeyDecoderTiming, MetaLeadByteAloneResolvesAsAlt) {
  KeyDecoder d({.escapeDelayMs = 50});
  // 0xE3 opens a three-byte UTF-8 character, so it has to wait like an ESC does; when the delay
  // ends it is read as 0x80 plus 'c'.
  d.feed(0xE3, 0);  // could begin UTF-8; nothing follows
  EXPECT_FALSE(d.hasKey());
  d.tick(50);
  Bytes out;
  while (d.hasKey()) out.push_back(d.take());
  EXPECT_EQ(out, (Bytes{0, scan::AltC}));
}

TEST(KeyDecoderTiming, ZeroDelayResolvesEscAtOnceOnTick) {
  KeyDecoder d({.escapeDelayMs = 0});
  d.feed(27, 5);
  d.tick(5);
  ASSERT_TRUE(d.hasKey());
  EXPECT_EQ(d.take(), 27);
}

TEST(KeyDecoderOptions, WithoutUtf8EveryHighByteIsMetaOrCp437) {
  KeyDecoder::Options o;
  // With the default options the same two bytes are one e acute, 0x82, as the table above has it.
  o.utf8 = false;
  // 0xC3 is meta C; 0xA9 would be meta ")", which has no Alt code, so it
  // is the CP437 byte as it stands.
  EXPECT_EQ(decodeAll("\xc3\xa9", o), (Bytes{0, scan::AltC, 0xA9}));
}

TEST(KeyDecoderLimits, AFullQueueDropsNewKeysButNeverSplitsOne) {
  KeyDecoder d;
  // Leaves exactly one free place in the queue.
  for (std::size_t i = 0; i + 1 < KeyDecoder::kMaxQueued; ++i) d.feed('x', 0);
  d.feed(27, 0);
  d.feed('[', 0);
  d.feed('A', 0);  // needs two places, one is left
  d.feed('y', 0);  // fits
  EXPECT_EQ(d.queued(), KeyDecoder::kMaxQueued);
  std::uint8_t last = 0;
  while (d.hasKey()) last = d.take();
  // Had the 0 of the up arrow been queued without its scan code, it would have taken the last
  // place, 'y' would have been dropped and the last byte would be 0. A lone 0 would also make a
  // reader take the next key for a scan code.
  EXPECT_EQ(last, 'y');
}

}  // namespace
}  // namespace kivo
