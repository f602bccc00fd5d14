// The caller's character set: KIVO_CALLER_CHARSET and the terminal probe.
//
// Inside the door every text is CP437. A caller whose terminal speaks UTF-8
// gets it translated by the line (Line::setCallerCharset); this module
// decides, once at the start of the call, which caller that is:
//
//   cp437 (or unset, or anything else)  bytes as they are;
//   utf-8                               UTF-8, for an ANSI or plain caller;
//   auto                                asks the caller's terminal.
//
// An AVATAR caller always stays CP437: AVATAR codes carry raw bytes as
// their parameters.
//
// The probe sends, on the line alone, CR, one two-byte UTF-8 character and
// a cursor position request (ESC [ 6 n), and reads the answer ESC [ row ;
// column R for up to kProbeWaitMs. A UTF-8 terminal shows the character in
// one column (column 2), a CP437 one shows two glyphs (column 3); no answer
// counts as CP437. The probe is then erased (CR, spaces, CR). Whatever the
// caller sent meanwhile, the answer included, is read and dropped, never
// taken as keys. The answer goes through the console's CallerInput, so one
// that comes after the wait is dropped there as any escape sequence is.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "doorkit/caller_input.h"
#include "doorkit/kit.h"

namespace kivo {

enum class CharsetSetting : std::uint8_t { Cp437, Utf8, Auto };

// The setting's text, without regard to case ("utf8" is taken for
// "utf-8"); nullopt (which the door treats as cp437) for anything else.
std::optional<CharsetSetting> parseCharsetSetting(std::string_view text);

constexpr int kProbeWaitMs = 1500;

// Sends the probe on the current line and reads the answer: Utf8 for a
// terminal whose cursor went one column on, else Cp437.
CallerCharset probeCallerTerminal(DoorKit& kit);

// At the start of the call, once the line is open: decides the caller's
// character set from KIVO_CALLER_CHARSET (probing for auto) and puts it in
// kit.console.callerCharset and on the line. Nothing in local mode.
void chooseCallerCharset(DoorKit& kit);

}  // namespace kivo
