// What real terminals send besides keys: the escape sequences of their
// cursor and function keys, their replies to the door's or the BBS's
// questions, and the bracketed paste markers. None of it may act at a prompt.
#pragma once

#include <string>
#include <vector>

namespace kivo {

struct TerminalSequence {
  const char* terminal;
  const char* what;
  std::string bytes;
};

inline const std::vector<TerminalSequence>& terminalSequences() {
  static const std::vector<TerminalSequence> table = {
      // xterm (and the VTE, Konsole, GNOME and macOS terminals like it)
      {"xterm", "Up", "\x1b[A"},
      {"xterm", "Left", "\x1b[D"},
      {"xterm", "Home", "\x1b[H"},
      {"xterm", "End", "\x1b[F"},
      {"xterm", "Delete", "\x1b[3~"},
      {"xterm", "PgUp", "\x1b[5~"},
      {"xterm", "F1", "\x1bOP"},
      {"xterm", "F4", "\x1bOS"},
      {"xterm", "F5", "\x1b[15~"},
      {"xterm", "F12", "\x1b[24~"},
      {"xterm", "Ctrl-F5", "\x1b[15;5~"},
      {"xterm", "Ctrl-Home", "\x1b[1;5H"},
      {"xterm", "Shift-Up", "\x1b[1;2A"},
      {"xterm", "Ctrl-Shift-F1 (SS3 with a modifier)", "\x1bO6P"},
      {"xterm", "application-mode Down", "\x1bOB"},
      {"xterm", "Alt-5",
       "\x1b"
       "5"},
      {"xterm", "Alt-x", "\x1bx"},
      {"xterm", "focus in", "\x1b[I"},
      {"xterm", "cursor position report", "\x1b[5;3R"},
      {"xterm", "cursor report of a row of 15", "\x1b[15;5R"},
      {"xterm", "primary device attributes", "\x1b[?1;2c"},
      {"xterm", "secondary device attributes", "\x1b[>41;390;0c"},
      {"xterm", "mode report", "\x1b[?2004;2$y"},
      {"xterm", "status report", "\x1b[0n"},
      {"xterm", "version (DCS)", "\x1bP>|XTerm(390)\x1b\\"},
      {"xterm", "colour reply (OSC, BEL)", "\x1b]11;rgb:0000/0000/0000\x07"},
      {"xterm", "title reply (OSC, ST)", "\x1b]l5 files\x1b\\"},
      {"xterm", "setting reply (DCS)", "\x1bP1$r0;1m\x1b\\"},
      {"kitty", "graphics reply (APC)", "\x1b_Gi=31;OK\x1b\\"},
      // VT220
      {"VT220", "Find", "\x1b[1~"},
      {"VT220", "Select", "\x1b[4~"},
      {"VT220", "F6", "\x1b[17~"},
      {"VT220", "F11", "\x1b[23~"},
      {"VT220", "PF1", "\x1bOP"},
      {"VT220", "keypad 5 (application)", "\x1bOu"},
      {"VT220", "device attributes", "\x1b[?62;1;2;6;8;9;15c"},
      // SyncTERM and other ANSI-BBS terminals
      {"SyncTERM", "Insert", "\x1b[@"},
      {"SyncTERM", "End", "\x1b[K"},
      {"SyncTERM", "Home", "\x1b[H"},
      {"SyncTERM", "F1", "\x1bOP"},
      {"SyncTERM", "CTerm device attributes", "\x1b[=67;84;101;114;109;1;316c"},
      {"SyncTERM", "cursor position report", "\x1b[25;80R"},
      // PuTTY
      {"PuTTY", "F1 (ESC[n~ mode)", "\x1b[11~"},
      {"PuTTY", "F4 (ESC[n~ mode)", "\x1b[14~"},
      {"PuTTY", "F1 (Linux console mode)", "\x1b[[A"},
      {"PuTTY", "F5 (Linux console mode)", "\x1b[[E"},
      {"PuTTY", "F1 (SCO mode)", "\x1b[M"},
      {"PuTTY", "Ctrl-Left", "\x1bOD"},
      // Bracketed paste, its markers around nothing (a paste of text is
      // tested on its own: it is text for an edited line).
      {"xterm", "empty bracketed paste", "\x1b[200~\x1b[201~"},
  };
  return table;
}

}  // namespace kivo
