// The monitor protocol: frames both ways, fed whole, byte by byte and split
// at every offset; what the door's reader refuses and what it makes of keys.
#include "platform/monitor/monitor_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keyboard.h"

namespace kivo::monitor {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The parts keep their order, and an empty part adds nothing, so a case can join frames and loose
// bytes into one stream.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Columns and rows count from 1. The column runs on with no wrap to the next row, so the text must
// end by the last column.
void writeAt(Screen& s, int column, int row, std::string_view text, std::uint8_t attr) {
  for (char c : text) s.setCell(column++, row, Cell{static_cast<std::uint8_t>(c), attr});
}

// A screen with text, colours, a moved cursor and a block cursor shape.
Screen sampleScreen() {
  Screen s;
  writeAt(s, 1, 1, "KIVO - Quorlink v1.33", 0x1F);
  // The last cell of the screen, opposite the 1,1 above. Bytes such as 0xDB are negative where
  // char is signed, and the cast in writeAt brings them back to 0xDB.
  writeAt(s, 80, 25, "\xDB", 0x8C);
  writeAt(s, 30, 12, "\xC9\xCD\xCD\xBB", 0x4E);
  s.gotoXY(17, 9);
  s.setCursorShape(CursorShape::Block);
  return s;
}

// The whole stream fed in every way a socket could cut it: whole, byte by
// byte and at every split point.
template <typename Check>
void feedEveryWay(const Bytes& stream, Check check) {
  {
    // Each way of feeding starts a new view, because a view keeps its hello, screen and bells. The
    // ASSERTs return from this function only, not from the calling test.
    DoorView v;
    ASSERT_EQ(v.feed(stream), DoorView::Result::Ok) << v.fault();
    check(v, "whole");
  }
  {
    DoorView v;
    // A frame that is still incomplete must count as Ok, or the very first byte would end this
    // loop.
    for (std::uint8_t b : stream) ASSERT_EQ(v.feed(b), DoorView::Result::Ok) << v.fault();
    check(v, "byte by byte");
  }
  // The cuts fall at offsets 1, 98, 195 and so on, and each replays the whole stream into a view
  // of its own.
  for (std::size_t cut = 1; cut < stream.size(); cut += 97) {
    DoorView v;
    std::span<const std::uint8_t> all(stream);
    ASSERT_EQ(v.feed(all.first(cut)), DoorView::Result::Ok) << v.fault();
    ASSERT_EQ(v.feed(all.subspan(cut)), DoorView::Result::Ok) << v.fault();
    check(v, "split at " + std::to_string(cut));
  }
}

// Compares what a viewer would see: characters and attributes, and the cursor's place and shape.
bool sameShown(const Screen& a, const Screen& b) {
  return a.videoMemory() == b.videoMemory() && a.cursorColumn() == b.cursorColumn() &&
         a.cursorRow() == b.cursorRow() && a.cursorShape() == b.cursorShape();
}

TEST(MonitorProtocol, TheDoorsStreamRebuildsItsScreenHowEverItIsCut) {
  DoorHello hello{kVersion, 7, 42, "John Smith"};
  Screen first = sampleScreen();
  Screen second = first;
  writeAt(second, 5, 3, "Start chatmode:", 0x0F);
  writeAt(second, 1, 25, "x", 0x07);
  second.gotoXY(1, 4);
  second.setCursorShape(CursorShape::Underline);
  Screen third = second;
  third.gotoXY(2, 4);  // the cursor alone moves

  // The order matters. Changes only describe the step from one screen to the next, so the whole
  // first screen must come before them and each step must start where the last one ended. One bell
  // lies between frames and one ends the stream.
  Bytes stream = cat({encodeDoorHello(hello), encodeScreen(first), encodeBell(),
                      encodeChanges(first, second), encodeChanges(second, third), encodeBell()});
  feedEveryWay(stream, [&](DoorView& v, const std::string& how) {
    // hello() is dereferenced on the next line, so this has to stop the lambda when there is none.
    ASSERT_TRUE(v.hello()) << how;
    EXPECT_EQ(*v.hello(), hello) << how;
    ASSERT_TRUE(v.hasScreen()) << how;
    EXPECT_TRUE(sameShown(v.screen(), third)) << how << "\n" << v.screen().dump();
    EXPECT_EQ(v.takeBells(), 2) << how;
    // Taking the bells also resets their count, so a second call finds none.
    EXPECT_EQ(v.takeBells(), 0) << how;
  });
}

TEST(MonitorProtocol, ChangesCarryOnlyWhatDiffers) {
  Screen a = sampleScreen();
  // Equal screens give no bytes at all, not a frame without runs.
  EXPECT_TRUE(encodeChanges(a, a).empty());

  Screen cursorMoved = a;
  // The sample's cursor stands at 17,9, so this moves it by one column and touches no cell.
  cursorMoved.gotoXY(18, 9);
  // Header, cursor, no runs.
  EXPECT_EQ(encodeChanges(a, cursorMoved).size(), kHeaderBytes + 3);

  Screen shapeChanged = a;
  shapeChanged.setCursorShape(CursorShape::Hidden);
  // The 3 bytes are the cursor's place and shape, and they lead the payload whether or not any
  // cell changed.
  EXPECT_EQ(encodeChanges(a, shapeChanged).size(), kHeaderBytes + 3);

  // Two cells apart are two runs; two cells side by side are one.
  Screen twoApart = a;
  writeAt(twoApart, 10, 5, "a", 0x07);
  writeAt(twoApart, 12, 5, "b", 0x07);
  // A run is row, column and count, then two bytes for each cell. Two runs of one cell make 3 + 2
  // * 5 = 13 bytes of payload; the unchanged column 11 between them is not sent.
  EXPECT_EQ(encodeChanges(a, twoApart).size(), kHeaderBytes + 3 + 2 * (3 + 2));
  Screen sideBySide = a;
  writeAt(sideBySide, 10, 5, "ab", 0x07);
  // One run header serves both cells, so the payload is 3 + 3 + 4 = 10 bytes, 3 less than for the
  // two runs above.
  EXPECT_EQ(encodeChanges(a, sideBySide).size(), kHeaderBytes + 3 + 3 + 2 * 2);

  // An attribute alone is a change.
  Screen recoloured = a;
  // The character stays the same and only the attribute goes from 0x1F to 0x2F.
  recoloured.setCell(1, 1, Cell{a.cell(1, 1).ch, 0x2F});
  EXPECT_EQ(encodeChanges(a, recoloured).size(), kHeaderBytes + 3 + 3 + 2);
}

TEST(MonitorProtocol, TheWorstChangesStillFitADoorFrame) {
  // Every other cell changed: the most runs a screen can have.
  Screen a, b;
  // The unchanged even columns keep the runs apart. On 80 by 25 cells that is 40 runs a row and
  // 1000 in all, so the payload is 3 + 1000 * 5 = 5003 bytes.
  for (int row = 1; row <= Screen::kRows; ++row)
    for (int column = 1; column <= Screen::kColumns; column += 2)
      b.setCell(column, row, Cell{'#', 0x07});
  Bytes frame = encodeChanges(a, b);
  // The limit is on the payload alone, so the header is taken off first.
  ASSERT_LE(frame.size() - kHeaderBytes, kMaxDoorPayload);
  DoorView v;
  // A view accepts changes only after a hello and a whole screen, so both go ahead of the frame.
  ASSERT_EQ(v.feed(cat({encodeDoorHello({}), encodeScreen(a), frame})), DoorView::Result::Ok)
      << v.fault();
  EXPECT_TRUE(sameShown(v.screen(), b));
}

TEST(MonitorProtocol, TheCallersNameIsCutAtThirtyFiveBytes) {
  DoorHello hello{kVersion, 1, 5, std::string(50, 'n')};
  DoorView v;
  // 50 bytes go in and 35 come out with no fault on the way: a long name is shortened, not
  // refused.
  ASSERT_EQ(v.feed(encodeDoorHello(hello)), DoorView::Result::Ok) << v.fault();
  EXPECT_EQ(v.hello()->caller, std::string(35, 'n'));
}

TEST(MonitorProtocol, WhatTheNodeIsDoingTravelsInTheHello) {
  DoorHello hello{kVersion, 2, 30, "Jane", "transfer GAME.ZIP 45%"};
  std::optional<DoorHello> back = decodeDoorHello(
      std::span<const std::uint8_t>(encodeDoorHello(hello)).subspan(3));  // the payload
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, hello);
  // Cut at 60 bytes.
  hello.activity = std::string(80, 'a');
  back = decodeDoorHello(std::span<const std::uint8_t>(encodeDoorHello(hello)).subspan(3));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->activity, std::string(60, 'a'));
  // A Hello without it (as the first doors sent) has none; a length that
  // does not fit the payload is no Hello.
  Bytes old = {'K', 'I', 'V', 'O', kVersion, 1, 0, 5, 0, 0, 0, 2, 'J', 'o'};
  back = decodeDoorHello(old);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->caller, "Jo");
  EXPECT_EQ(back->activity, "");
  Bytes bad = old;
  bad.push_back(5);
  bad.push_back('m');
  EXPECT_FALSE(decodeDoorHello(bad).has_value());
}

TEST(MonitorProtocol, NegativeMinutesSurviveTheTrip) {
  DoorView v;
  // 65535 is the largest number two bytes can hold, and -3 comes back wrong if the sign is lost.
  // The empty caller is valid too.
  ASSERT_EQ(v.feed(encodeDoorHello({kVersion, 65535, -3, ""})), DoorView::Result::Ok);
  EXPECT_EQ(v.hello()->minutesLeft, -3);
  EXPECT_EQ(v.hello()->node, 65535);
}

struct KeysCase {
  // Becomes part of the test's name through the lambda at the end of the table, so it must be
  // unique and made of characters GoogleTest allows there.
  const char* name;
  Bytes keys;
  std::vector<std::size_t> messageSizes;  // payload sizes
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// KeysCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const KeysCase& c, std::ostream* os) { *os << c.name; }

class EncodeKeys : public ::testing::TestWithParam<KeysCase> {};

TEST_P(EncodeKeys, CutsIntoMessagesThatKeepExtendedKeysWhole) {
  const KeysCase& c = GetParam();
  Bytes stream = encodeKeys(c.keys);
  FrameReader reader(kMaxMonitorPayload);
  std::vector<std::size_t> sizes;
  Bytes joined;
  // Feeding single bytes lets the loop see every frame as it completes, before the next one
  // begins.
  for (std::uint8_t b : stream) {
    auto r = reader.feed(b);
    ASSERT_NE(r, FrameReader::Result::Fault);
    if (r != FrameReader::Result::Frame) continue;
    ASSERT_EQ(reader.frame().type, MessageType::Keys);
    const Bytes& p = reader.frame().payload;
    sizes.push_back(p.size());
    // No message ends on the 0 of an extended key.
    std::size_t i = 0;
    while (i < p.size()) i += p[i] == 0 ? 2 : 1;
    // The walk steps 2 for a 0 and 1 for another key. A payload of 'a', 0 would go 1, 3 and
    // overshoot its size of 2.
    EXPECT_EQ(i, p.size());
    joined.insert(joined.end(), p.begin(), p.end());
  }
  EXPECT_EQ(sizes, c.messageSizes);
  Bytes expected = c.keys;
  // A lone 0 at the very end has no scan code and is left out.
  std::size_t i = 0;
  while (i < expected.size()) i += expected[i] == 0 ? 2 : 1;
  // The same walk finds a lone 0: 'a', 'b', 0 goes 1, 2, 4, which is past 3, so the 0 is dropped.
  // A complete pair at the end lands exactly on the size.
  if (i > expected.size()) expected.pop_back();
  EXPECT_EQ(joined, expected);
}

// The parentheses matter: with braces this would be a list of the two bytes n and b.
Bytes repeated(std::size_t n, std::uint8_t b) { return Bytes(n, b); }

// The sizes lie around the limit of 64 bytes: 64 plain keys fill one message, 65 leave one over,
// and 62 with an extended key make exactly 64. Where no key is left to send there is no message,
// since the door's reader refuses an empty one.
INSTANTIATE_TEST_SUITE_P(
    Table, EncodeKeys,
    ::testing::Values(
        KeysCase{"Nothing", {}, {}}, KeysCase{"OneKey", {'a'}, {1}},
        KeysCase{"AltC", {0, scan::AltC}, {2}},
        KeysCase{"SixtyFourPlainKeys", repeated(64, 'x'), {64}},
        KeysCase{"SixtyFivePlainKeys", repeated(65, 'x'), {64, 1}},
        // 63 plain keys and an extended key: the pair goes to the next
        // message instead of being cut.
        KeysCase{"ExtendedKeyAtTheCut", cat({repeated(63, 'x'), {0, scan::AltH}}), {63, 2}},
        KeysCase{"ExtendedKeyJustFits", cat({repeated(62, 'x'), {0, scan::AltH}}), {64}},
        KeysCase{"LoneZeroAtTheEnd", {'a', 'b', 0}, {2}}, KeysCase{"OnlyALoneZero", {0}, {}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// --- The door's reader ----------------------------------------------------

TEST(MonitorInput, KeysAfterTheHelloAndAltJTakenOut) {
  MonitorInput in;
  Bytes keys;
  Bytes stream = cat({encodeMonitorHello(), encodeKeys(bytesOf("ab")),
                      encodeKeys(Bytes{0, scan::AltC, 'x', 0, scan::AltJ, 'y', 0, scan::AltH})});
  // Both ends are included, so one of the two parts is empty at the first and last cut. The cuts
  // in between also fall inside headers and between a 0 and its scan code.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    MonitorInput split;
    Bytes got;
    std::span<const std::uint8_t> all(stream);
    ASSERT_EQ(split.feed(all.first(cut), got), MonitorInput::Result::Ok) << cut;
    ASSERT_EQ(split.feed(all.subspan(cut), got), MonitorInput::Result::Ok) << cut;
    // Both feeds add to the same vector. Alt-J goes together with its 0, and the keys around it
    // keep their order.
    EXPECT_EQ(got, (Bytes{'a', 'b', 0, scan::AltC, 'x', 'y', 0, scan::AltH})) << "split at " << cut;
  }
  ASSERT_EQ(in.feed(encodeMonitorHello(), keys), MonitorInput::Result::Ok);
  // The hello alone is enough; no key has to follow it.
  EXPECT_TRUE(in.greeted());
}

struct BadInput {
  const char* name;
  Bytes stream;
  std::string fault;  // a word of the reason
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class MonitorInputFaults : public ::testing::TestWithParam<BadInput> {};

TEST_P(MonitorInputFaults, CloseTheMonitor) {
  const BadInput& c = GetParam();
  MonitorInput in;
  Bytes keys;
  EXPECT_EQ(in.feed(c.stream, keys), MonitorInput::Result::Fault);
  EXPECT_NE(in.fault().find(c.fault), std::string::npos) << in.fault();
  // Once at fault, nothing more is taken.
  EXPECT_EQ(in.feed(encodeKeys(bytesOf("z")), keys), MonitorInput::Result::Fault);
  // Looks for 'z' only, so it leaves open whether keys that came ahead of the fault stay in the
  // vector.
  EXPECT_EQ(std::find(keys.begin(), keys.end(), 'z'), keys.end());
}

Bytes hello() { return encodeMonitorHello(); }
Bytes frame(MessageType t, Bytes payload) { return encodeFrame(t, payload); }
// Writes the header by hand: the type, then the length with its low byte first. So 65 keys of type
// 5 start 5, 65, 0, and a case can use type numbers that MessageType does not name.
Bytes rawFrame(std::uint8_t type, Bytes payload) {
  return cat({{type, static_cast<std::uint8_t>(payload.size()),
               static_cast<std::uint8_t>(payload.size() >> 8)},
              payload});
}

// A length beyond the limit faults on the header alone: in AHugeLength no payload byte follows.
// TypeZero comes with no hello before it, yet the reason names the type and not the missing hello.
INSTANTIATE_TEST_SUITE_P(
    Table, MonitorInputFaults,
    ::testing::Values(
        BadInput{"KeysBeforeTheHello", encodeKeys(bytesOf("a")), "before the hello"},
        BadInput{"ASecondHello", cat({hello(), hello()}), "second hello"},
        BadInput{"AnotherVersion", encodeMonitorHello(2), "version 2"},
        BadInput{"AHelloWithoutTheMagic", frame(MessageType::Hello, bytesOf("KIVX\x01")),
                 "not a monitor's hello"},
        BadInput{"AHelloTooLong", frame(MessageType::Hello, bytesOf("KIVO\x01x")),
                 "not a monitor's hello"},
        BadInput{"EmptyKeys", cat({hello(), frame(MessageType::Keys, {})}), "empty"},
        BadInput{"ALoneZero", cat({hello(), frame(MessageType::Keys, {'a', 0})}),
                 "without its scan code"},
        // Length 65: one byte more than keys may have, refused at the header.
        BadInput{"SixtyFiveKeys", cat({hello(), rawFrame(5, repeated(65, 'x'))}), "longer"},
        BadInput{"AHugeLength", cat({hello(), Bytes{5, 0xFF, 0xFF}}), "longer"},
        BadInput{"ADoorsScreen", cat({hello(), frame(MessageType::Screen, {1})}), "type 2"},
        BadInput{"ABell", cat({hello(), frame(MessageType::Bell, {})}), "type 4"},
        BadInput{"AnUnknownType", cat({hello(), rawFrame(0xEE, {1, 2})}), "type 238"},
        BadInput{"TypeZero", rawFrame(0, {}), "type 0"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// --- The monitor's reader -------------------------------------------------

class DoorViewFaults : public ::testing::TestWithParam<BadInput> {};

TEST_P(DoorViewFaults, EndTheView) {
  const BadInput& c = GetParam();
  DoorView v;
  EXPECT_EQ(v.feed(c.stream), DoorView::Result::Fault);
  EXPECT_NE(v.fault().find(c.fault), std::string::npos) << v.fault();
}

Bytes doorHello() { return encodeDoorHello({kVersion, 1, 60, "John Smith"}); }
Bytes blankScreen() { return encodeScreen(Screen{}); }
// Puts a valid cursor ahead of the runs, so that a fault can only come from the runs. The cases
// with a bad cursor build their frame directly.
Bytes cells(Bytes runs) { return frame(MessageType::Cells, cat({{1, 1, 0}, runs})); }

INSTANTIATE_TEST_SUITE_P(
    Table, DoorViewFaults,
    ::testing::Values(
        BadInput{"AScreenBeforeTheHello", blankScreen(), "no hello"},
        BadInput{"AnotherVersion", encodeDoorHello({2, 1, 1, ""}), "version 2"},
        BadInput{
            "ANameLongerThanItsLength",
            frame(MessageType::Hello, Bytes{'K', 'I', 'V', 'O', 1, 1, 0, 0, 0, 0, 0, 1, 'a', 'b'}),
            "not a door's hello"},
        BadInput{"ChangesBeforeTheScreen", cat({doorHello(), cells({})}), "before the screen"},
        BadInput{"AShortScreen", cat({doorHello(), frame(MessageType::Screen, repeated(4000, 7))}),
                 "wrong size"},
        BadInput{"ACursorOffTheScreen",
                 cat({doorHello(), blankScreen(), frame(MessageType::Cells, {81, 1, 0})}),
                 "cursor off"},
        BadInput{"ACursorOfNoShape",
                 cat({doorHello(), blankScreen(), frame(MessageType::Cells, {1, 1, 3})}),
                 "cursor off"},
        BadInput{"ARunPastTheLastColumn",
                 cat({doorHello(), blankScreen(), cells({1, 80, 2, 'a', 7, 'b', 7})}),
                 "off the screen"},
        BadInput{"ARowZero", cat({doorHello(), blankScreen(), cells({0, 1, 1, 'a', 7})}),
                 "off the screen"},
        BadInput{"ACutRun", cat({doorHello(), blankScreen(), cells({1, 1, 2, 'a', 7})}), "cut run"},
        BadInput{"ACutRunHeader", cat({doorHello(), blankScreen(), cells({1, 1})}), "cut run"},
        BadInput{"ABellWithAPayload", cat({doorHello(), frame(MessageType::Bell, {1})}), "payload"},
        BadInput{"KeysFromTheDoor", cat({doorHello(), frame(MessageType::Keys, {1})}), "type 5"},
        // A refusal ends the view; its text is shown quoted, cut at 80.
        BadInput{"ARefusal", cat({doorHello(), encodeRefused("node full")}),
                 "turned this monitor away: node full"},
        BadInput{"ARefusalWithEscapes",
                 cat({doorHello(), frame(MessageType::Refused, bytesOf("a\x1b]0;x\x07"))}),
                 "away: a\\x1b]0;x\\x07"},
        BadInput{"ALongRefusal",
                 cat({doorHello(), frame(MessageType::Refused, repeated(300, 'r'))}),
                 "away: " + std::string(80, 'r') + "..."},
        BadInput{"ARefusalBeforeTheHello", encodeRefused("x"), "no hello"},
        BadInput{"AFrameTooLong", cat({doorHello(), Bytes{3, 0xFF, 0xFF}}), "longer"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(DoorView, AFaultyChangeLeavesTheScreenAsItWas) {
  Screen before = sampleScreen();
  DoorView v;
  ASSERT_EQ(v.feed(cat({doorHello(), encodeScreen(before)})), DoorView::Result::Ok);
  // A good run and then a run off the screen in the same frame.
  EXPECT_EQ(v.feed(cells({2, 1, 1, 'Z', 7, 3, 80, 2, 'a', 7, 'b', 7})), DoorView::Result::Fault);
  // Nothing of the frame may show: not the 'Z' of the good run, nor the cursor at 1,1, which the
  // sample has at 17,9. The runs therefore cannot be drawn one by one as they are checked.
  EXPECT_TRUE(sameShown(v.screen(), before));
}

}  // namespace
}  // namespace kivo::monitor
