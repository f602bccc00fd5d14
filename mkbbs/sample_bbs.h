// The sample BBS that kivo-mkbbs writes: a complete RemoteAccess tree in
// which the door runs unchanged, for the demo and for end-to-end tests.
//
// buildSampleBbs is pure: it returns every file of the tree (path relative
// to the tree's root, bytes, executable or not) and the directories that
// stay empty; the program writes them. Records are built with the same
// record classes the door reads. Paths inside the records are DOS paths on
// drive C:, which stands for the tree's root (KIVO_DRIVE_C).
//
// Layout (N = 1 .. nodes):
//   kivo.env                    settings for a shell: KIVO_DRIVE_C, RA, ...
//   RA/CONFIG.RA USERON.BBS LIMITS.CTL FILES.RA
//   RA/TEXTFILES/               KIVOMENU, KIVOHELP, KIVOSTAT, RATIO, RATIOK,
//                               STARTCHT, ENDCHT, LOCKOUT (.ANS .AVT .ASC)
//   RA/PROTOCOL/BIMODEM.COM     the transfer program (a small script)
//   RA/TEMPLATE/                EXITINFO.BBS and DORINFO1.DEF that
//                               kivo-dropfile fills in for a caller
//   RA/NODEN/                   EXITINFO.BBS DORINFO1.DEF KIVO.CFG
//                               BIMODEM.CFG (its own path list BIMPATH.LST;
//                               simulated transfers, or ZMODEM with sz/rz)
//   RA/NODEN/INBOX/             files the simulated caller uploads (empty)
//   FILES/<area>/               FILES.BBS and a few small files per area
//
// Every node has its own transfer configuration, because the path list
// that the door writes at start-up holds the caller's access rights: nodes
// sharing one would overwrite each other's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mkbbs/area_list.h"

namespace kivo {

enum class SampleTerminal { Ansi, Avatar, None };

struct SampleOptions {
  SampleTerminal terminal = SampleTerminal::Ansi;
  std::uint16_t speed = 0;  // bits per second; 0 is a local call
  std::uint16_t minutes = 60;
  std::uint16_t security = 100;
  std::array<std::uint8_t, 4> flags = {0x03, 0x01, 0x00, 0x00};  // A1 A2 B1
  std::uint16_t downloadKbAllowance = 2000;
  int nodes = 1;
  std::string hotKeys = "123456";  // six keys; a space gives the function no key
  bool hangUpAfterTransfer = false;
  std::uint16_t inactivitySeconds = 180;
  // The transfer program moves files over the caller's line with ZMODEM
  // (lrzsz) instead of simulating the transfer.
  bool zmodem = false;
  // The file areas of a list (--areas) instead of the sample areas with
  // their files; their directories get an empty FILES.BBS where they have
  // none.
  std::optional<std::vector<AreaSpec>> areas;

  // Host paths, used only in kivo.env and in the transfer script.
  std::string hostRoot;         // the tree's root, absolute
  std::string comspec;          // COMSPEC for the door (empty: not set)
  std::string transferProgram;  // run by the transfer script (empty: the
                                // script is a stand-in that writes no results)
};

struct SampleFile {
  std::string path;  // relative to the root, '/' separated; or absolute
  std::string bytes;
  bool executable = false;
  bool keepExisting = false;  // written only where no such file is
};

struct SampleTree {
  std::vector<SampleFile> files;
  std::vector<std::string> emptyDirectories;  // relative to the root
  // Symbolic links made before the files: path relative to the root, target.
  std::vector<std::pair<std::string, std::string>> links;
};

inline constexpr int kMaxSampleNodes = 99;

// Checks the options; an explanation when they cannot make a tree.
std::optional<std::string> sampleOptionsProblem(const SampleOptions& options);

SampleTree buildSampleBbs(const SampleOptions& options);

// "ansi", "avatar" or "none" (any case).
std::optional<SampleTerminal> parseSampleTerminal(std::string_view s);

// Flags as a set letter followed by flag numbers, e.g. "A12B1" or
// "A1,A2,B1" for A1, A2 and B1; "none" or "" for no flags.
std::optional<std::array<std::uint8_t, 4>> parseSampleFlags(std::string_view s);

// The text of kivo.env, for a shell to source (also printed by the program).
std::string sampleEnvironment(const SampleOptions& options);

}  // namespace kivo
