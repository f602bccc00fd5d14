// The sysop's keys: Alt combinations on the local keyboard that act on the
// call from inside any key wait of the kit.
//
//   Alt-C chat          Alt-H hang up          Alt-J shell
//   Alt-L lock out      Alt-N sysop next       Alt-R back to the BBS
//   Alt-S security level
// Function keys, cursor keys and every other scan code do nothing.
//
// handleSysopKey is the kit's sysop-key hook (installSysopKeys puts it in
// KitHooks::handleSysopKey); getKey calls it after reading the byte 0 from
// the local keyboard, and it reads the scan code itself.
//
// The security box and the shell each hold the kit's one saved screen
// (SysopState::screenSaved): while either is active Alt-S and Alt-J are
// refused, so a nested save can neither reuse nor free the outer one. The
// box edits in local mode; Alt-H and Alt-L pressed inside it act on the line
// state saved when it opened, and so does any other end of the call while it
// is open (the time limit, inactivity: terminateCall), so a caller's line is
// drained and hung up.
//
// A chat ends on ESC from either side, or ends the call when the carrier is
// lost while it waits for keys. The shell runs COMSPEC with a command line of
// one space on the sysop's terminal (doorkit/child_run.h). Chat and shell
// freeze the caller's time.
#pragma once

#include <cstdint>

#include "doorkit/kit.h"

namespace kivo {

// Reads one scan code (when the keys are enabled and a key is waiting) and
// acts on it; returns it, or 32 when nothing was read.
std::uint8_t handleSysopKey(DoorKit& kit);
// Makes handleSysopKey the kit's sysop-key hook.
void installSysopKeys(DoorKit& kit);

void sysopChat(DoorKit& kit);
void sysopShell(DoorKit& kit);
void changeSecurity(DoorKit& kit);
[[noreturn]] void lockOut(DoorKit& kit);
void toggleNextOn(DoorKit& kit);

// The security level the box's text gives: a number in 0..65535 is the new
// level, a number outside it keeps `current`, a text that is no number
// gives 0 (the number rules of textToInt: leading spaces, a sign, decimal
// digits or "$" and hexadecimal digits, nothing else).
std::uint16_t securityLevelFromText(const PString& text, std::uint16_t current);

}  // namespace kivo
