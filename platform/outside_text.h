// Text from outside made safe before it reaches a terminal or a log.
//
// Names and places from a drop file, names and descriptions from a results
// file, catalogue lines, the transfer program's messages, a caller's typing
// that is logged: none of it may move a cursor, retitle a window, program a
// key or end a line where a log reader expects a field. Every such text goes
// through cleanOutsideText before the caller's line, the local screen or a
// log, and through quoteOutsideText inside an error message (stderr, the
// journal). A file the BBS shows on purpose (its text files, the door's
// menu) is not outside text in this sense and keeps its ANSI.
//
// The text is CP437 bytes, as everything inside the door is: the bytes
// 0x80-0xFF are characters (0x9B is the cent sign, not a CSI) and stay. A
// text that comes from a UTF-8 source is turned into CP437 by its reader
// first (Utf8ToCp437); the C1 controls U+0080-U+009F have no CP437 character
// and are dropped there, so they never turn into the CP437 letters 0x80-0x9F.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kivo {

// The text without escape sequences and control bytes: every sequence is
// removed whole (ECMA-48 CSI with its parameters, intermediates and final
// byte; the OSC, DCS, SOS, PM and APC strings up to BEL or ST; the two- and
// three-byte ESC sequences), then every remaining C0 byte (NUL, BEL, TAB,
// CR, LF, ...) and DEL. CAN and SUB cancel a sequence as a terminal has it.
// A string never ended takes the rest of the text with it, as it would on a
// terminal. The result holds only the bytes 0x20-0x7E and 0x80-0xFF.
std::string cleanOutsideText(std::string_view text);

// Text in the host's character set (most often UTF-8: host file names, the
// transfer programs' messages) for the sysop's terminal or the journal:
// cleanOutsideText, and the two-byte UTF-8 forms of the C1 controls
// (C2 80 to C2 9F) taken out too, which a UTF-8 terminal may obey.
std::string cleanHostText(std::string_view text);

// The text for an error message: at most maxChars of its characters, each
// printable ASCII character as itself, a backslash as "\\", every other
// byte as "\xNN" (lower-case hex), and "..." after a cut. The result is
// plain ASCII, so it is safe on any terminal whatever its character set
// (CP437 bytes written raw to a UTF-8 terminal could form its C1 controls).
std::string quoteOutsideText(std::string_view text, std::size_t maxChars);

}  // namespace kivo
