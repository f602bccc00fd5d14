// The plain text list of file areas that `kivo-mkbbs --areas FILE` turns
// into FILES.RA, so a sysop needs none of RemoteAccess's tools.
//
// One area a line, four fields separated by '|' and an optional fifth
// (spaces around a field are trimmed; blank lines and lines starting with
// '#' or ';' are ignored):
//
//   name | directory | security | flags [| upload]
//   General Files | C:\FILES\GENERAL\ | 0 |
//   Utilities     | /srv/files/utils  | 50 | A1
//   New uploads   | /srv/files/new    | 0 |    | upload
//
//   name       1-31 characters (FILES.RA's String[31])
//   directory  a DOS path on drive C: (the tree's root; "\FILES\X" without
//              a drive is on C: too), at most 40 characters since FILES.RA
//              keeps it in a String[40]; or a host path starting with '/',
//              of any length: a host path longer than 40 characters is
//              reached through a symbolic link FILES/HOSTn in the tree (n
//              counts the long directories in the order of the list), and
//              FILES.RA holds "C:\FILES\HOSTn\". ".." is refused.
//   security   the lowest level that may download, 0-65535
//   flags      the download flags a caller must have, as --flags takes
//              them (A12B1), empty or "none" for none
//   upload     the area received files go to (at most one area); without
//              one they go to FILES\UPLOADS, which is no area
//
// Errors name the line: "line 3: security 'high' is not a number from 0 to
// 65535".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kivo {

struct AreaSpec {
  std::string name;
  std::string directory;  // as stored in FILES.RA
  // Where the directory lies: relative to the tree's root for a DOS path,
  // absolute for a host path.
  std::string hostDirectory;
  std::uint16_t security = 0;
  std::array<std::uint8_t, 4> flags{};
  bool upload = false;  // received files go here
  // A long host directory: the link FILES/HOSTn (directory and
  // hostDirectory name it) leads here; empty for every other area.
  std::string linkTarget;
};

struct AreaListError {
  int line = 0;
  std::string message;  // begins with "line N: "
};

std::variant<std::vector<AreaSpec>, AreaListError> parseAreaList(std::string_view text);

}  // namespace kivo
