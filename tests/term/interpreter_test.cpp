// Interpreter scripts: bytes to push, then the expected screen.
//
// Each case below is run whole, byte by byte, and split in two at every
// offset (each half copied into a buffer of its own and fed by a separate
// call), and every way must leave the same screen, state and sounds.
//
// Script lines:
//   case NAME                 starts a case
//   mono | quiet              localMonochrome / bellQuiet
//   window X1 Y1 X2 Y2        screen.setWindow before the bytes
//   goto X Y                  screen.gotoXY (window-relative) before the bytes
//   setattr HH                screen attribute before the bytes
//   fill C                    every cell holds the character C first
//   push "BYTES"              bytes to interpret: \e ESC, \^V control-V,
//                             \xHH, \r \n \t \b \\ \"
//   pushn N "BYTES"           the same bytes N times
//   row R = "TEXT" [C]        screen row R is TEXT padded with spaces (or C)
//   attr X Y = HH             attribute of one cell (whole-screen position)
//   attrs Y X1 X2 = HH        attribute of a run of cells in row Y
//   cursor X Y                cursor, whole-screen position
//   curattr HH                current attribute
//   saved X Y                 savedColumn, savedRow
//   reverse 0|1, pending 0|1  reverseVideo, inSequence()
//   tones HZ ...              the frequencies the speaker was told, in order
//   tonecount N               how many tones the speaker was told
#include "term/interpreter.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/fake_clock.h"
#include "fakes/fake_speaker.h"

namespace kivo {
namespace {

// This is a raw string, so backslashes reach unquote() as written. Some expected values follow
// from limits on the numbers. In "\e[65567m" the parameter wraps to 65567 - 65536 = 31, which is
// red. In "\e[261;263H" the low eight bits give row 5, column 7. An eleventh parameter replaces
// the tenth, so the 44 takes the place of the 31 and the foreground stays bright white. Case names
// also become test names, so they must be unique and use just letters, digits and underscores.
const char* const kScript = R"(
# ---- set graphic rendition
case sgr_bright_yellow_on_blue
push "\e[1;33;44mX"
attr 1 1 = 1e
curattr 1e

case sgr_monochrome_changes_nothing
mono
push "\e[1;33;44mX\e[7m"
attr 1 1 = 07
reverse 0

case sgr_reverse_keeps_through_colour
push "\e[7m\e[31mX"
attr 1 1 = 40
reverse 1

case sgr_reverse_alone_swaps
push "\e[7mX"
attr 1 1 = 70

case sgr_reverse_off_and_reset
push "\e[7;1m\e[27mA\e[7;44m\e[0mB\e[1;7m\e[mC"
attr 1 1 = 0f
attr 2 1 = 07
attr 3 1 = 07
reverse 0

case sgr_each_code
push "\e[1mA\e[2mB\e[1;22mC\e[4mD\e[5mE\e[25mF\e[24mG\e[36mH\e[47mI\e[9;3;99mJ"
attrs 1 1 1 = 0f
attr 2 1 = 07
attr 3 1 = 07
attr 4 1 = 01
attr 5 1 = 81
attr 6 1 = 01
attr 7 1 = 04
attr 8 1 = 03
attr 9 1 = 73
attr 10 1 = 73

case sgr_colour_keeps_bright_and_blink
push "\e[1;5;32mA"
attr 1 1 = 8a

case sgr_empty_parameter_is_zero
push "\e[1;33m\e[44;;1mA\e[1;mB"
attr 1 1 = 0f
attr 2 1 = 07

case sgr_eleventh_parameter_overwrites_tenth
push "\e[1;1;1;1;1;1;1;1;1;31;44mA"
attr 1 1 = 1f

case sgr_ten_parameters_all_apply
push "\e[1;1;1;1;1;1;1;1;31;44mA"
attr 1 1 = 1c

case sgr_number_wraps_in_16_bits
push "\e[65567mA"
attr 1 1 = 04

# ---- cursor movement
case cuu_stops_at_row_one
goto 7 3
push "\e[5A"
cursor 7 1

case cuf_stops_at_last_column
push "\e[99C"
cursor 80 1

case moves_zero_means_one
goto 10 10
push "\e[A\e[0C\e[B\e[0D\e[0D"
cursor 9 10

case cud_stops_at_window_bottom
window 10 5 20 10
push "\e[99B\e[3D\e[2C"
cursor 12 10

case cup_row_and_column
push "\e[5;10H"
cursor 10 5

case cup_defaults_and_f
goto 30 20
push "\e[H\e[;5f"
cursor 5 1

case cup_outside_window_is_ignored
window 1 1 40 10
goto 3 3
push "\e[11;5H"
cursor 3 3

case cup_uses_low_eight_bits
push "\e[261;263H"
cursor 7 5

case cup_is_window_relative
window 11 6 30 15
push "\e[2;3HX"
row 7 = "            X"
cursor 14 7

case save_and_restore
push "\e[3;4H\e[sABC\e[uX"
row 3 = "   XBC"
saved 4 3

case restore_outside_window_does_nothing
window 1 1 10 10
push "\e[20;60R\e[2;2H\e[u"
cursor 2 2
saved 60 20

case cursor_position_report_is_stored
push "\e[12;40R"
saved 40 12
cursor 1 1

# ---- erase
case ed2_clears_and_homes
fill x
goto 5 5
setattr 1f
push "\e[2J"
row 1 = ""
row 25 = ""
attr 80 25 = 1f
cursor 1 1

case ed0_clears_to_end_and_keeps_cursor
fill x
goto 5 24
push "\e[0J"
row 23 = "" x
row 24 = "xxxx"
row 25 = ""
cursor 5 24

case ed1_clears_to_cursor_inclusive
fill x
goto 5 2
push "\e[1J"
row 1 = ""
row 2 = "     " x
cursor 5 2

case ed_inside_window_only
fill x
window 3 2 6 4
goto 2 2
push "\e[J"
row 1 = "" x
row 2 = "" x
row 3 = "xxx   " x
row 4 = "xx    " x
row 5 = "" x

case ed_other_value_does_nothing
fill x
push "\e[3J"
row 1 = "" x
row 25 = "" x

case el_three_ways
fill x
goto 4 1
push "\e[K\e[2;4H\e[1K\e[3;4H\e[2K\e[4;4H\e[5K"
row 1 = "xxx"
row 2 = "   " x
row 3 = ""
row 4 = "" x
cursor 4 4

# ---- lines
case il_inserts_at_cursor_row
push "1\r\n2\r\n3\r\n4\e[2;1H\e[2L"
row 1 = "1"
row 2 = ""
row 3 = ""
row 4 = "2"
row 5 = "3"
row 6 = "4"
cursor 1 2

case dl_deletes_at_cursor_row
push "1\r\n2\r\n3\r\n4\e[2;1H\e[2L\e[3M"
row 1 = "1"
row 2 = "3"
row 3 = "4"
row 4 = ""
cursor 1 2

case il_zero_inserts_none_and_huge_is_bounded
push "1\r\n2\e[1;1H\e[0L\e[60000M"
row 1 = ""
row 2 = ""
cursor 1 1

case music_only_directly_after_csi
push "1\r\n2\r\n3\e[1;1H\e[1MX"
row 1 = "X"
row 2 = "3"
tonecount 0

# ---- modes and ignored finals
case text_mode_clears
fill x
window 5 5 10 10
setattr 4e
push "\e[=3h"
row 5 = ""
curattr 07
cursor 1 1

case other_mode_does_nothing
fill x
push "\e[?7h\e[4l"
row 1 = "" x

case ignored_finals
push "\e[5@\e[2P\e[6n\e[1;2pX"
row 1 = "X"

case unknown_final_is_shown
push "\e[5X"
row 1 = "X"
pending 0

case control_final_is_handled
push "AB\e[3\rX\e[\a"
row 1 = "XB"
tones 600 800 1000

case quoted_string_is_skipped
push "\e[\"a;b\";'x'5mY"
attr 1 1 = 87
row 1 = "Y"

case esc_restarts_a_sequence
push "\e[3\e[5CX"
row 1 = "     X"

case esc_other_letter_drops_the_esc
push "\eAB"
row 1 = "AB"

case esc_esc_bracket
push "\e\e[2CZ"
row 1 = "  Z"

case incomplete_sequence_is_pending
push "\e[3"
pending 1

# ---- control handling
case bell
push "\a"
tones 600 800 1000

case bell_quiet
quiet
push "\a\e[MC\x0e"
tonecount 0

case backspace_erases
push "AB\bC\r\b"
row 1 = "AC"
cursor 1 1

case backspace_erases_in_current_attribute
push "AB\e[44m\b"
row 1 = "A"
attr 2 1 = 17
cursor 2 1

case tab_from_68_to_73
goto 68 1
push "\t"
cursor 73 1

case tab_from_column_1
push "\t\t"
cursor 17 1

case tab_from_a_stop_to_the_next
goto 9 1
push "\t"
cursor 17 1

case tab_beyond_column_70_does_nothing
goto 71 2
push "\t"
cursor 71 2

case tab_stops_at_window_edge
window 1 1 12 5
goto 10 1
push "\t"
cursor 12 1

case form_feed_cyan_and_clear
fill x
setattr 1c
push "\fA"
row 1 = "A"
attr 1 1 = 1b
attr 80 25 = 1b
cursor 2 1

case form_feed_keeps_bright
setattr 8e
push "\f"
curattr 8b

case form_feed_monochrome_only_clears
mono
fill x
setattr 0e
push "\f"
row 1 = ""
curattr 0e

case other_controls_are_glyphs
push "\x01\x1b\x03\x00"
row 1 = "\x01\x03\x00"

# ---- ^Y repeat
case repeat_char
push "\^Y*\x05"
row 1 = "*****"
pending 0

case repeat_bell
push "\^Y\a\x03"
tones 600 800 1000 600 800 1000 600 800 1000

case repeat_bell_255_times
push "\^Y\a\xff"
tonecount 765

# A pattern of 85 bell repeats would ring 21675 bells (43 minutes): one byte
# from outside rings at most as many as a single repeat can.
case avatar_pattern_of_bell_repeats_is_bounded
push "\^V\^Y\x03\^Y\a\xff\xff"
tonecount 765

case repeat_zero_times
push "\^YA\x00B"
row 1 = "B"

case repeat_starters_are_data
push "\^Y\e\x02\^Y\^V\x01\^Y\^Y\x01"
row 1 = "\x1b\x1b\x16\x19"

case repeat_line_feeds_scroll
push "top\e[24;1Hbottom\^Y\n\x02X"
row 1 = ""
row 23 = "bottom"
row 24 = ""
row 25 = "      X"

case repeat_line_feeds_past_the_window_height
window 1 3 80 5
push "a\r\nb\r\nc\e[2;1H\^Y\n\xffZ"
row 3 = ""
row 4 = ""
row 5 = "Z"

case repeat_form_feed
setattr 1c
push "A\^Y\f\x05B"
row 1 = "B"
attr 1 1 = 1b
curattr 1b

case repeat_uses_control_handling
goto 3 1
push "\^Y\b\x02"
row 1 = ""
cursor 1 1

# ---- AVATAR
case avatar_attribute
push "\^V\x01\x4fA"
attr 1 1 = 4f

case avatar_attribute_monochrome
mono
push "\^V\x01\x4fA"
attr 1 1 = 07
pending 0

case avatar_attribute_takes_esc_as_data
push "\^V\x01\eA"
attr 1 1 = 1b

case avatar_blink
push "\^V\x02A"
attr 1 1 = 87

case avatar_moves
goto 5 5
push "\^V\x03\^V\x03\^V\x06\^V\x04\^V\x05\^V\x05"
cursor 4 4

case avatar_moves_stop_at_top_left
window 5 5 7 7
push "\^V\x03\^V\x05"
cursor 5 5

case avatar_moves_stop_at_bottom_right
window 5 5 7 7
push "\e[3;3H\^V\x04\^V\x06"
cursor 7 7

case avatar_clear_to_eol
fill x
goto 4 1
push "\^V\x07"
row 1 = "xxx"
row 2 = "" x
cursor 4 1

case avatar_position
push "\^V\x08\x05\x0a"
cursor 10 5
pending 0

case avatar_position_outside_is_ignored
goto 2 2
push "\^V\x08\x1b\x05"
cursor 2 2

case avatar_unsupported
push "\^V\x09A\^V\x0cB\^V\x0eC\^V\x0aD\^V\x0bE"
row 1 = "ABCDE"

case avatar_other_byte_is_ansi_final
push "\e[5;44m\^VHA\^V\x01\x07\^VmB"
row 5 = "                                           AB"
attr 44 5 = 97
attr 45 5 = 97
cursor 46 5

case avatar_ctrl_v_twice_is_a_glyph
push "\^V\^V"
row 1 = "\x16"

case avatar_esc_abandons
push "\^V\e[2CX"
row 1 = "  X"

case avatar_area_fill
fill .
goto 3 2
push "\^V\r\x1e#\x02\x03"
row 1 = "" .
row 2 = "..###" .
row 3 = "..###" .
row 4 = "" .
attr 4 3 = 1e
attr 6 3 = 07
cursor 3 2
curattr 1e

case avatar_area_clipped_to_window
window 2 2 5 4
goto 3 2
push "\^V\r\x1e#\x09\x09"
row 2 = ""
row 3 = "   ##"
row 4 = "   ##"
row 5 = ""
cursor 4 3

case avatar_area_monochrome
mono
push "\^V\r\x1e#\x01\x02"
row 1 = "##"
attr 1 1 = 07

case avatar_area_zero
push "\^V\r\x1e#\x00\x05X"
row 1 = "X"

case avatar_pattern
push "\^V\^Y\x02ab\x03"
row 1 = "ababab"
pending 0

case avatar_pattern_zero_length
push "\^V\^Y\x00\x05X"
row 1 = "X"

case avatar_pattern_cut_at_255
push "\^V\^Y\x03abc\xff"
row 1 = "abcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcab"
row 2 = "cabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabca"
row 3 = "bcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabc"
row 4 = "abcabcabcabcabc"

case avatar_pattern_data_bytes_are_data
push "\^V\^Y\x03\e\^V\^Y\x01"
row 1 = ""
pending 1

case avatar_pattern_leaves_its_state_to_later_bytes
push "\^V\^Y\x03\e\^V\^Y\x01\x01Q\x02"
row 1 = "QQ"
pending 0

case avatar_pattern_with_sequences
push "\^V\^Y\x04\e[C*\x02"
row 1 = " * *"

case avatar_pattern_nested
push "\^V\^Y\x05\^V\^Y\x01A\x02\x03B"
row 1 = "AAAAAAB"

# The pattern "A ^V ^Y 4" three times: a round shows an A, then reads a
# ^V ^Y code that expands to the same rounds again (65 times, cut at 255
# bytes), so without a bound it never ends. Four nested rounds are
# expanded, each after its A; the 255 bytes queued by the last show one more
# A and are then read as codes whose expansions are dropped. The queue ends
# inside a pattern, which waits for bytes from outside.
case avatar_pattern_self_reproducing_ends
push "\^V\^Y\x04A\^V\^Y\x04\x03"
row 1 = "AAAAA"
cursor 6 1
pending 1

case avatar_pattern_split_sequence_continues_after
push "\^V\^Y\x02\e[\x01" "5CX"
row 1 = "     X"

# ---- music
case music_plays_at_end_mark
push "\e[MC\x0e"
tones 523
pending 0

case music_ends_with_ctrl_c
push "\e[MD\x03X"
tones 587
row 1 = "X"

case music_pending_until_end
push "\e[MCDE"
tonecount 0
pending 1

case music_esc_abandons
push "\e[MCD\e[2CX\x0e"
tonecount 0
row 1 = "  X\x0e"

case music_buffer_stops_at_255
push "\e[M"
pushn 300 "N34"
push "\x0e"
tonecount 85
)";

// ---------------------------------------------------------------------------

std::vector<std::string> tokens(const std::string& line) {
  // Splits a script line at spaces but keeps a quoted string as one token, spaces included. The
  // quotes stay on the token, because unquote() expects them there.
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      ++i;
    } else if (line[i] == '"') {
      // The scan below moves two characters at a backslash, so an escaped quote does not end the
      // string.
      std::size_t j = i + 1;
      while (j < line.size() && line[j] != '"') j += line[j] == '\\' ? 2 : 1;
      // The length includes both quotes, so an empty string still gives the two-character token ""
      // and holds its place among the tokens.
      out.push_back(line.substr(i, j + 1 - i));
      i = j + 1;
    } else {
      std::size_t j = line.find(' ', i);
      // The last word on a line has no space after it.
      if (j == std::string::npos) j = line.size();
      out.push_back(line.substr(i, j - i));
      i = j;
    }
  }
  return out;
}

// A quoted script string to bytes.
std::string unquote(const std::string& q) {
  std::string out;
  // Starts after the opening quote and stops before the closing one. For the token "" the
  // condition fails at once and the result is empty.
  for (std::size_t i = 1; i + 1 < q.size(); ++i) {
    char c = q[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    // Moves on to the letter after the backslash, so the loop's own step then passes it.
    char e = q[++i];
    switch (e) {
      case 'e':
        out += '\x1b';
        break;
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'b':
        out += '\b';
        break;
      case 'a':
        out += '\a';
        break;
      case 'f':
        out += '\f';
        break;
      case '^':
        // Keeps the low five bits, which turns a letter into its control code: V is 0x56 and gives
        // 0x16, Y is 0x59 and gives 0x19.
        out += static_cast<char>(q[++i] & 0x1F);
        break;
      case 'x':
        // Takes exactly two hex digits, unlike a C++ literal. "\x4fA" is therefore the byte 0x4f
        // followed by the letter A.
        out += static_cast<char>(std::stoi(q.substr(i + 1, 2), nullptr, 16));
        // Stops on the second digit, and the loop's step then moves past it.
        i += 2;
        break;
      default:
        out += e;
        break;
    }
  }
  return out;
}

// One script case. The setup and expect lines stay as tokens and are interpreted later, by Rig and
// by checkExpectations(). The bytes are already decoded and joined, so they can be cut at any
// offset.
struct Case {
  std::string name;
  std::vector<std::vector<std::string>> setup;
  std::string bytes;
  std::vector<std::vector<std::string>> expect;
};

// Turns the script into cases. Each line after a "case" line adds to the newest case, so a "case"
// line must come before the others.
std::vector<Case> parseScript() {
  std::vector<Case> cases;
  std::istringstream in(kScript);
  std::string line;
  while (std::getline(in, line)) {
    // The raw string starts with a line break, so its first line is empty and is skipped here too.
    if (line.empty() || line[0] == '#') continue;
    auto t = tokens(line);
    const std::string& op = t[0];
    if (op == "case") {
      cases.push_back({t[1], {}, {}, {}});
    } else if (op == "push") {
      // Several strings on one line, and several push lines in one case, are joined in order. This
      // lets a script write one sequence in pieces.
      for (std::size_t i = 1; i < t.size(); ++i) cases.back().bytes += unquote(t[i]);
    } else if (op == "pushn") {
      // Used to overfill the music buffer: 300 times "N34" is 900 bytes, of which 255 are kept. At
      // three bytes a note that leaves the 85 tones the script expects.
      for (int n = std::stoi(t[1]); n > 0; --n) cases.back().bytes += unquote(t[2]);
    } else if (op == "mono" || op == "quiet" || op == "window" || op == "goto" || op == "setattr" ||
               op == "fill") {
      // Setup is kept apart from the bytes, so it takes effect before the first byte wherever the
      // line stands in its case.
      cases.back().setup.push_back(t);
    } else {
      // Any other word is kept as an expectation. A misspelled one is not lost, because
      // checkExpectations() reports it as a failure.
      cases.back().expect.push_back(t);
    }
  }
  return cases;
}

int hex(const std::string& s) { return std::stoi(s, nullptr, 16); }

// One fresh interpreter with its screen, speaker and clock.
struct Rig {
  // Members are built in the order declared and destroyed in reverse, so the screen, clock and
  // speaker exist before term is given them and outlive it. Keep term last.
  Screen screen;
  FakeClock clock;
  FakeSpeaker speaker{&clock};
  Interpreter term{screen, speaker, clock};

  explicit Rig(const Case& c) {
    // Lines are applied in script order. As goto is relative to the window, a case that uses both
    // puts its window line first.
    for (const auto& s : c.setup) {
      if (s[0] == "mono") term.localMonochrome = true;
      if (s[0] == "quiet") term.bellQuiet = true;
      if (s[0] == "window")
        screen.setWindow(std::stoi(s[1]), std::stoi(s[2]), std::stoi(s[3]), std::stoi(s[4]));
      if (s[0] == "goto") screen.gotoXY(std::stoi(s[1]), std::stoi(s[2]));
      if (s[0] == "setattr") screen.setAttribute(static_cast<std::uint8_t>(hex(s[1])));
      // Writes the cells directly with attribute 07, whatever setattr has chosen. A cell that
      // later shows another attribute, such as 1f after "\e[2J", must have been written by the
      // bytes under test.
      if (s[0] == "fill")
        for (int r = 1; r <= Screen::kRows; ++r)
          for (int x = 1; x <= Screen::kColumns; ++x)
            screen.setCell(x, r, Cell{static_cast<std::uint8_t>(s[1][0]), 0x07});
    }
  }
  void feed(const std::string& bytes) {
    // A buffer of its own, gone before the next chunk arrives.
    auto copy = std::make_unique<std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    // The copy dies when this call returns. A sequence cut between two chunks can therefore
    // continue only from what the interpreter has stored itself, not from a pointer into the
    // earlier chunk.
    term.putLocal(std::span<const std::uint8_t>(*copy));
  }
  void feedBytewise(const std::string& bytes) {
    // The cast matters because char may be signed: the byte 0xff must arrive as 255, not as -1.
    for (char b : bytes) term.putLocal(static_cast<std::uint8_t>(b));
  }
};

// Everything a script can observe, for comparing two runs.
void expectSameOutcome(const Rig& a, const Rig& b, const std::string& how) {
  // Both screens are printed on failure, since either way of feeding the bytes may be the one that
  // differs from the script.
  EXPECT_EQ(a.screen, b.screen) << how << "\n" << a.screen.dump() << "\n" << b.screen.dump();
  EXPECT_EQ(a.term.savedColumn, b.term.savedColumn) << how;
  EXPECT_EQ(a.term.savedRow, b.term.savedRow) << how;
  EXPECT_EQ(a.term.reverseVideo, b.term.reverseVideo) << how;
  EXPECT_EQ(a.term.inSequence(), b.term.inSequence()) << how;
  // Events hold the time as well as the frequency, so the tones must also fall at the same moments
  // on both clocks.
  EXPECT_EQ(a.speaker.events, b.speaker.events) << how;
}

// Compares the rig with the case's expect lines after the bytes have been fed. The "=" in a script
// line is a token of its own, so the value in "attr X Y = HH" is e[4], not e[3].
void checkExpectations(const Case& c, Rig& rig) {
  const Screen& s = rig.screen;
  for (const auto& e : c.expect) {
    const std::string& op = e[0];
    SCOPED_TRACE(c.name + ": " + op);
    if (op == "row") {
      std::string want = unquote(e[3]);
      // Fills the text up to 80 columns with spaces or with the given character. The whole row is
      // compared, so stray output to the right of the text also fails.
      want.resize(Screen::kColumns, e.size() > 4 ? e[4][0] : ' ');
      EXPECT_EQ(s.rowText(std::stoi(e[1])), want) << s.dump();
    } else if (op == "attr") {
      // The background is in the high digit and the foreground in the low one. After "\e[7m\e[31m"
      // red on black, 04, is shown swapped as 40.
      EXPECT_EQ(s.cell(std::stoi(e[1]), std::stoi(e[2])).attr, hex(e[4])) << s.dump();
    } else if (op == "attrs") {
      // Here the row comes first and then the first and last column, both included.
      for (int x = std::stoi(e[2]); x <= std::stoi(e[3]); ++x)
        EXPECT_EQ(s.cell(x, std::stoi(e[1])).attr, hex(e[5])) << "column " << x;
    } else if (op == "cursor") {
      // These are whole-screen positions, although goto is relative to the window. With the window
      // 10 5 20 10, moving down 99, left 3 and right 2 ends at 12 10: the left move is stopped by
      // column 10.
      EXPECT_EQ(s.cursorColumn(), std::stoi(e[1]));
      EXPECT_EQ(s.cursorRow(), std::stoi(e[2]));
    } else if (op == "curattr") {
      // Checks the attribute for text still to come, not that of a cell. A form feed turns 1c into
      // 1b: the colour's low three bits become cyan, while the bright bit and the background stay.
      EXPECT_EQ(s.attribute(), hex(e[1]));
    } else if (op == "saved") {
      // Column comes first in the script although the sequence sends the row first: "\e[20;60R" is
      // checked as "saved 60 20". That position is stored even when it lies outside the window,
      // and a later restore then does nothing.
      EXPECT_EQ(rig.term.savedColumn, std::stoi(e[1]));
      EXPECT_EQ(rig.term.savedRow, std::stoi(e[2]));
    } else if (op == "reverse") {
      EXPECT_EQ(rig.term.reverseVideo, e[1] == "1");
    } else if (op == "pending") {
      // True while more bytes are needed to finish a code. A pattern can leave this state behind:
      // the pattern ESC ^V ^Y, played once, starts a new pattern. The later bytes 01 Q 02 then
      // give its length, text and count, so "QQ" appears and nothing is pending.
      EXPECT_EQ(rig.term.inSequence(), e[1] == "1");
    } else if (op == "tones" || op == "tonecount") {
      std::vector<int> got;
      for (const auto& ev : rig.speaker.events)
        if (ev.hz != 0) got.push_back(ev.hz);
      if (op == "tonecount") {
        EXPECT_EQ(got.size(), std::stoul(e[1]));
      } else {
        std::vector<int> want;
        for (std::size_t i = 1; i < e.size(); ++i) want.push_back(std::stoi(e[i]));
        EXPECT_EQ(got, want);
      }
      // Applies to a count of 0 as well: whatever was played, the speaker must not be left
      // sounding.
      EXPECT_TRUE(rig.speaker.silentAtEnd());
    } else {
      ADD_FAILURE() << "unknown script line " << op;
    }
  }
}

// GoogleTest finds this by its name and parameter type and prints the case name, not the raw
// contents of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class InterpreterScript : public ::testing::TestWithParam<Case> {};

// Holds the result to the script's expect lines. The next test compares runs only with each other,
// so both are needed.
TEST_P(InterpreterScript, Whole) {
  const Case& c = GetParam();
  Rig rig(c);
  rig.feed(c.bytes);
  checkExpectations(c, rig);
}

TEST_P(InterpreterScript, ByteByByteAndSplitAtEveryOffset) {
  const Case& c = GetParam();
  // Serves as the reference for the comparisons below. It is fed once and then only read.
  Rig whole(c);
  whole.feed(c.bytes);
  Rig bytewise(c);
  bytewise.feedBytewise(c.bytes);
  expectSameOutcome(whole, bytewise, "byte by byte");
  // Starts at 1 and stops before the end, so neither half is empty. A case of one byte has no
  // split to try.
  for (std::size_t at = 1; at < c.bytes.size(); ++at) {
    // A new rig for each offset keeps the screen, music state and clock of one split out of the
    // next.
    Rig split(c);
    split.feed(c.bytes.substr(0, at));
    split.feed(c.bytes.substr(at));
    expectSameOutcome(whole, split, "split at " + std::to_string(at));
    // One fault often breaks many offsets, so the first failure ends the loop. A failed
    // byte-by-byte comparison counts too, and then just one split is tried.
    if (::testing::Test::HasFailure()) break;
  }
}

// parseScript() runs while the tests are being registered, before any of them starts. Each case
// then appears in both tests under its own name.
INSTANTIATE_TEST_SUITE_P(Scripts, InterpreterScript, ::testing::ValuesIn(parseScript()),
                         [](const auto& testInfo) { return testInfo.param.name; });

// ---------------------------------------------------------------------------
// Behaviour that a script cannot show.

TEST(Interpreter, BellTimingThroughTheClock) {
  Screen screen;
  FakeClock clock;
  FakeSpeaker speaker(&clock);
  Interpreter term(screen, speaker, clock);
  // 7 is the bell character.
  term.putLocal(7);
  // Each pair is a frequency and the time in milliseconds. The three tones start 40 ms apart, and
  // the silence at 120 ends the last one. The time comes from the fake clock, so the test does not
  // really wait.
  const std::vector<FakeSpeaker::Event> want = {{0, 0}, {600, 0}, {800, 40}, {1000, 80}, {0, 120}};
  EXPECT_EQ(speaker.events, want);
}

TEST(Interpreter, MusicStateCarriesOverBetweenStrings) {
  Screen screen;
  FakeClock clock;
  FakeSpeaker speaker(&clock);
  Interpreter term(screen, speaker, clock);
  // The first string sets octave 5 and eighth notes but plays nothing. The second has only the
  // note C, so its pitch and length show whether those settings survived the end mark.
  const std::string bytes = "\x1b[MO5L8\x0e\x1b[MC\x0e";
  for (char b : bytes) term.putLocal(static_cast<std::uint8_t>(b));
  ASSERT_EQ(speaker.sounding().size(), 1u);
  // Notes are numbered from 1, with twelve to an octave, so C in octave 5 is 12 * 5 + 1 = 61.
  EXPECT_EQ(speaker.sounding()[0].hz, noteFrequency(12 * 5 + 1));
  // At 120 quarter notes a minute a quarter lasts 500 ms and an eighth 250 ms. Seven eighths of
  // that is 218.75, rounded to 219.
  EXPECT_EQ(speaker.sounding()[0].lengthMs, 219);  // 7/8 of an eighth at 120
  EXPECT_EQ(term.music().octave, 5);
}

TEST(Interpreter, SavedPositionIsWindowRelative) {
  Screen screen;
  FakeClock clock;
  FakeSpeaker speaker(&clock);
  Interpreter term(screen, speaker, clock);
  // The window starts at column 10, row 10, so position 4, 3 inside it is column 13, row 12 of the
  // screen. The two systems give different numbers, and a mix-up would show.
  screen.setWindow(10, 10, 30, 20);
  screen.gotoXY(4, 3);
  for (char b : std::string("\x1b[s")) term.putLocal(static_cast<std::uint8_t>(b));
  // The stored values must be 4 and 3, the same numbers that gotoXY was given.
  EXPECT_EQ(term.savedColumn, 4);
  EXPECT_EQ(term.savedRow, 3);
}

}  // namespace
}  // namespace kivo
