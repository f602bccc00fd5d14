// The DOS file layer's drive mapping: DOS path names to host paths and back.
//
// Path names. A DOS name such as `C:\RA\FILES.RA`, `kivo.#$$` or `\FILES\`
// is mapped to a host path through a DriveMap:
//   - `X:` selects drive X, whose host directory comes from KIVO_DRIVE_X;
//     a drive without a directory cannot be found (error 3);
//   - `\` and `/` both separate components;
//   - a name starting with a separator is on the current drive (KIVO_DRIVE);
//   - a relative name is relative to the host's current directory (with a
//     drive letter that is not the drive holding the current directory: to
//     that drive's root);
//   - `..` never climbs above the root of a drive (as under DOS);
//   - each component that does not exist under its exact name is matched
//     without regard to ASCII case; with several matches the smallest name
//     (byte order) wins. This holds for creating too, so creating
//     `kivo.#$$` when `KIVO.#$$` exists replaces that file;
//   - a name starting with `/` is a host path and is used as it is, but
//     for its last component: when no entry has its exact name, one that
//     matches without regard to ASCII case is used (so the catalogue of a
//     sysop's own directory is found as files.bbs or FILES.BBS).
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kivo {

struct DriveMap {
  // Host directory per drive letter A..Z (index 0 = A), absolute and
  // normalised (no trailing '/' except for "/"); empty = drive unset.
  std::array<std::string, 26> roots{};
  // The current drive letter, 'A'..'Z'.
  char current = 'C';
  // The host current directory (absolute). Empty: ask getcwd() each time a
  // relative name is resolved.
  std::string currentDirectory;

  // The root of drive `letter` (either case); empty when unset or not a letter.
  const std::string& root(char letter) const;
  void setRoot(char letter, std::string_view hostDirectory);

  // Builds the map from a variable lookup (KIVO_DRIVE_A..KIVO_DRIVE_Z,
  // KIVO_DRIVE) and a host current directory (absolute; used to make
  // relative drive directories absolute and to find the default current
  // drive: the drive whose directory holds it, the deepest one when several
  // do, else C). KIVO_DRIVE accepts "D", "d" or "D:"; anything else is
  // ignored. The returned map keeps `currentDirectory` as given.
  static DriveMap fromLookup(
      const std::function<std::optional<std::string>(const std::string&)>& lookup,
      std::string_view currentDirectory);
  // From the process environment and getcwd(); `currentDirectory` is left
  // empty so that relative names follow the live current directory.
  static DriveMap fromEnvironment();
};

// The map all file operations below use. Built from the environment at
// first use; tests and the door's start-up may replace it.
const DriveMap& activeDriveMap();
void setActiveDriveMap(DriveMap map);

// Maps a DOS name to a host path (rules in the header comment). Returns 0,
// or 3 for an unset drive or a NUL byte in the name, or 8. Missing
// components are kept as given, so the result may name a file to create.
int resolveDosPath(std::string_view dosPath, const DriveMap& map, std::string& hostPath);
int resolveDosPath(std::string_view dosPath, std::string& hostPath);

// The reverse: a host path (absolute, or relative to the current directory)
// as a DOS path "X:\DIR\NAME" through the drive whose root holds it (the
// deepest such root; symbolic links in the roots are followed). Case is
// kept as on the host. A path outside every drive is returned as the
// normalised absolute host path (starting with '/'), which the layer also
// accepts as a name.
std::string hostToDosPath(std::string_view hostPath, const DriveMap& map);
std::string hostToDosPath(std::string_view hostPath);

}  // namespace kivo
