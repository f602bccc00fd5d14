// The console: everything the door shows and every key it reads.
//
// Output for the caller goes byte by byte first to the line, then to the
// local terminal, and after each byte the carrier is tested (a lost carrier
// ends the call through terminateCall). Local-only output goes to the local
// terminal. Lines end LF CR.
//
// Every ESC [ 2 J that reaches an ANSI caller (not AVATAR), from the console
// or from a text file, is followed on the line by ESC [ H: the local PC
// screen homes its cursor on the erase, a VT-style terminal does not, and
// without it each screen would start where the last one ended.
//
// Every key wait sleeps in the kit's event wait (at most 250 ms at a time)
// and ticks the clock on each pass, so the minute accounting, the carrier
// watch and the sysop keys run inside any prompt. Local keys come only from
// the local keyboard seam, never from the line.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "doorkit/kit.h"
#include "platform/pstring.h"

namespace kivo {

namespace ctl {
constexpr std::uint8_t kBel = 7, kBs = 8, kLf = 10, kFf = 12, kCr = 13, kEsc = 27, kDel = 127;
}  // namespace ctl

// Output. An empty text sends nothing.
void writeLocal(DoorKit& kit, std::string_view text);
void writeLocalLine(DoorKit& kit, std::string_view text);
void writeBoth(DoorKit& kit, std::string_view text);
void writeBothByte(DoorKit& kit, std::uint8_t b);
// writeBoth of text and LF CR, then one clock tick.
void writeBothLine(DoorKit& kit, std::string_view text);
// LF CR to both sides unless the local cursor is in column 1.
void freshLine(DoorKit& kit);

// Colour codes for the caller's terminal: AVATAR, ANSI or nothing.
PString colourCode(const DoorKit& kit, std::uint8_t foreground, std::uint8_t background);
PString colourCodeOfAttribute(const DoorKit& kit, std::uint8_t attribute);
// Stores the local terminal's current colours in savedForeground/Background.
void saveColour(DoorKit& kit);
// Cyan on black.
void sendDefaultColour(DoorKit& kit);
// By the caller's clear-screen flag: ESC [2J, form feed, or only LF CR.
// An ANSI caller's ESC [2J is followed by ESC [H (see below).
void clearScreen(DoorKit& kit);

// Waits until a key or a line byte is waiting, the deadline is reached or
// (on a line) the carrier is gone. Consumes nothing. No deadline: waits for
// input or carrier loss only.
void waitForInput(DoorKit& kit, std::optional<Deadline> deadline);
// The caller's keys: the line's bytes through the console's CallerInput,
// so a terminal's escape sequences never reach a prompt. True when a key
// from the caller is waiting (false in local mode); pasted text counts only
// while an edited line is read. Reads the line up to the end of one key.
bool callerKeyWaiting(DoorKit& kit);
// The waiting caller key; only after callerKeyWaiting gave true.
std::uint8_t takeCallerKey(DoorKit& kit);
// Forgets every caller key waiting and any sequence half read (the line
// was given to another program).
void resetCallerInput(DoorKit& kit);

// One key under the inactivity rules. A local extended key goes to the
// sysop-key handler and gives 0; a caller key comes as callerKeyWaiting
// announced it.
std::uint8_t getKey(DoorKit& kit);
// The getKey pattern of the prompts: getKey until a key that is not 0,
// calling the sysop-key handler once more after each 0.
std::uint8_t getKeyPattern(DoorKit& kit);
// Calls the sysop-key handler hook (or its fallback, see KitHooks).
std::uint8_t callSysopKeyHandler(DoorKit& kit);

// An edited line: allowed (when not empty) limits the keys, BS, DEL and CR
// always allowed; BS and DEL delete, CR ends once minLength is reached.
// Pasted text is typed in, its control bytes dropped.
PString inputLine(DoorKit& kit, const PString& allowed, int minLength, int maxLength);
// Shows initial and edits it; CR ends at once.
PString editLine(DoorKit& kit, const PString& initial, int maxLength);
// The More prompt; returns the key (the caller gives it its meaning).
std::uint8_t askMore(DoorKit& kit);

}  // namespace kivo
