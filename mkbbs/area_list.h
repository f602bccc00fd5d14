// The plain text list of file areas that `kivo-mkbbs --areas FILE` turns
// into FILES.RA, so a sysop needs none of RemoteAccess's tools.
//
// One area a line, four fields separated by '|' (spaces around a field are
// trimmed; blank lines and lines starting with '#' or ';' are ignored):
//
//   name | directory | security | flags
//   General Files | C:\FILES\GENERAL\ | 0 |
//   Utilities     | /srv/files/utils  | 50 | A1
//
//   name       1-31 characters (FILES.RA's String[31])
//   directory  a DOS path on drive C: (the tree's root; "\FILES\X" without
//              a drive is on C: too) or a host path starting with '/'; at
//              most 40 characters as written, since FILES.RA keeps it in a
//              String[40]. ".." is refused.
//   security   the lowest level that may download, 0-65535
//   flags      the download flags a caller must have, as --flags takes
//              them (A12B1), empty or "none" for none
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
};

struct AreaListError {
  int line = 0;
  std::string message;  // begins with "line N: "
};

std::variant<std::vector<AreaSpec>, AreaListError> parseAreaList(std::string_view text);

}  // namespace kivo
