// kivo-dropfile's logic: turns the drop file of a BBS that has no
// EXITINFO.BBS of its own (DOOR32.SYS, DOOR.SYS, or DORINFOn.DEF alone)
// into the node's EXITINFO.BBS and DORINFO1.DEF, and names the line the
// door uses. A file is read by what it holds, not by its name
// (dropFormatOf); only a DORINFOn.DEF takes its node from its name.
//
// Everything here is pure: text and record bytes in, text and records out.
// apps/kivo-dropfile.cpp reads the files, checks the inherited descriptor,
// writes the results and starts the door.
//
// DOOR32.SYS, eleven lines (CR LF or LF; lines after the eleventh ignored):
//    1 comm type: 0 local, 1 serial, 2 telnet
//    2 the comm or socket handle: an inherited descriptor number
//    3 the speed in bits per second
//    4 the BBS's name                      (not used: the template names it)
//    5 the user's record number            (checked, not used)
//    6 the user's real name
//    7 the user's alias                    (empty: the real name)
//    8 the security level, 0-65535
//    9 minutes left
//   10 emulation: 0 plain, 1 ANSI, 2 AVATAR, 3 and 4 treated as ANSI
//   11 the node number
//
// DOOR.SYS, the lines used (at least 21 lines; the rest of its 52 lines
// are read when there):
//    1 the port "COMn:", COM0: a local call  15 the security level
//    2 the speed in bits per second          19 minutes left
//    4 the node number                       20 graphics: GR ANSI, NG or 7E plain
//   10 the user's full name                  21 the screen length
//   11 where the caller calls from           26 the user's record number
//                                            36 the alias
// DOOR.SYS names no descriptor: the line comes from --line or KIVO_COMn.
//
// Texts from a drop file are the caller's: UTF-8 (a modern BBS writes
// "José Müller" so) becomes CP437 where CP437 has the character, text that
// is not UTF-8 is taken as CP437, and every escape sequence and control
// byte is removed (cleanOutsideText). An error message quotes at most 60
// characters of the line it names, control bytes shown escaped.
//
// Choices of ours:
// - EXITINFO.BBS holds the speed in 16 bits and reads 0 as a local call. A
//   remote caller with speed 0 is written as 38400 bps, one above 65535 as
//   57600; a serial port keeps the rate the BBS left it at (the line is
//   locked at that rate), so this number only reaches the transfer program.
// - Names longer than EXITINFO.BBS's 35 characters are cut, the location
//   to its 25; a name that is empty once cleaned is an error.
// - Without a location in the drop file the caller has none (not the
//   template's), so the door shows none.
// - Minutes above 65535 are written as 65535.
// - An AVATAR caller gets the AVATAR bit only, as the BBS does; the door
//   then shows the .AVT text files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "records/ra_records.h"

namespace kivo {

// Unnamed: a remote caller on a line the drop file does not name (DOOR.SYS).
enum class CommType { Local, Serial, Telnet, Unnamed };
enum class Emulation { Plain, Ansi, Avatar };

// What a drop file says about the call.
struct DropCaller {
  CommType comm = CommType::Local;
  int handle = -1;          // the inherited descriptor (serial, telnet)
  std::uint32_t speed = 0;  // as the drop file gave it
  std::string realName;
  std::string alias;
  std::uint16_t security = 0;
  std::uint16_t minutes = 0;
  Emulation emulation = Emulation::Plain;
  int node = 1;
  // From a DORINFO1.DEF only: its port (0 for COM0, 1-4), its location.
  int port = 1;
  std::string location;
  // DOOR32.SYS line 5, DOOR.SYS line 26 (0 when not given): with the name,
  // the key of the caller's kept record.
  std::uint32_t userRecord = 0;
  // DOOR.SYS: the screen length; 0 keeps the template's.
  std::uint16_t screenLength = 0;
};

enum class DropFormat { Door32Sys, DoorSys, DorInfo };

// A drop file that cannot be used: the line (1-based) and what is wrong.
struct DropFileError {
  int line = 0;
  std::string message;  // names the line: "line 8 (security level): ..."
};

using DropParse = std::variant<DropCaller, DropFileError>;

inline constexpr int kMaxNodes = 99;
inline constexpr std::size_t kMaxNameLength = 35;
inline constexpr std::size_t kMaxLocationLength = 25;
// How much of an offending line an error message quotes.
inline constexpr std::size_t kQuotedChars = 60;

// The format of a drop file by its contents: DOOR.SYS when line 1 is a
// port ("COM1:"), DORINFOn.DEF when line 4 is one ("COM1"), else
// DOOR32.SYS (whose reader then names the line that is wrong).
DropFormat dropFormatOf(std::string_view text);
// The drop file by its format; a DORINFOn.DEF takes its node from
// fileName, and a name that names no node is an error.
DropParse parseDropFile(std::string_view text, std::string_view fileName);

DropParse parseDoor32Sys(std::string_view text);
DropParse parseDoorSys(std::string_view text);
// A DORINFO1.DEF on its own: port, speed, name, location, graphics,
// security and minutes; the node number comes from the file's name.
DropParse parseDorInfo(std::string_view text, int node);

// The node of a DORINFOn.DEF by its name: DORINFO1.DEF 1, ... DORINFO9.DEF
// 9, DORINFOA.DEF 10 ... DORINFOZ.DEF 35 (any case); nullopt for other
// names.
std::optional<int> dorInfoNode(std::string_view fileName);

// The speed EXITINFO.BBS gets (never 0 for a remote caller).
std::uint16_t exitInfoSpeed(const DropCaller& caller);

// When the call happens, for the dates a caller without a record of his
// own has none of: mm-dd-yy and hh:mm.
struct CallMoment {
  std::string date;
  std::string time;
};

// The template's record with the caller's name, alias, security, minutes,
// terminal and speed in it; every other byte as the template has it, but
// for the last and first call's date and time, which are this call's when
// the template leaves them empty (a drop file tells nothing of them).
ExitInfo callerExitInfo(const ExitInfo& templateRecord, const DropCaller& caller,
                        const CallMoment& now);

// A text of the caller's from a drop file made safe and cut: UTF-8 to
// CP437 (when it is UTF-8), escapes and control bytes removed, spaces at
// either end trimmed, at most maxChars characters.
std::string callerText(std::string_view raw, std::size_t maxChars);

// The node's DORINFO1.DEF: lines 1-3 (BBS name, sysop's first and last
// name) from the template, line 9 (location) from the caller; the rest
// from the caller.
std::string callerDorInfo(std::string_view templateText, const DropCaller& caller);

// KIVO_COMn for a remote caller: "telnet-fd:N", or "serial:DEVICE" with
// "@RATE" when the port's rate is known (the tty behind the descriptor).
std::string lineSettingFor(const DropCaller& caller, std::string_view ttyDevice, long ttyRate);

}  // namespace kivo
