/*
 * Cuts a path into views of its directory, name and extension with one shared splitter; the public
 * functions copy the part they need into a new PString. Length limits are applied after the cut
 * points are found, so an overlong part loses its tail without shifting the next one.
 */
#include "support/paths.h"

#include <cstddef>
#include <string_view>

#include "platform/ascii.h"

namespace kivo {
namespace {

constexpr std::size_t kDirectoryMax = 67;
constexpr std::size_t kNameMax = 8;
constexpr std::size_t kExtensionMax = 4;

bool endsDirectory(char c) { return c == '\\' || c == ':' || c == '/'; }

struct Split {
  std::string_view directory, name, extension;
};

Split split(std::string_view p) {
  std::size_t nameStart = 0;
  // i is one past the character tested, so the unsigned index can stop at 0 and nameStart lands
  // just after the separator.
  for (std::size_t i = p.size(); i > 0; --i) {
    if (endsDirectory(p[i - 1])) {
      nameStart = i;
      break;
    }
  }
  // The search starts at the name, so a dot in a directory name is not taken; ARCHIVE.TAR.GZ gives
  // ARCHIVE and .TAR.
  std::size_t dot = p.find('.', nameStart);
  if (dot == std::string_view::npos) dot = p.size();
  return {p.substr(0, nameStart).substr(0, kDirectoryMax),
          p.substr(nameStart, dot - nameStart).substr(0, kNameMax),
          p.substr(dot).substr(0, kExtensionMax)};
}

bool hasDrive(std::string_view dir) { return dir.size() >= 2 && dir[1] == ':'; }

}  // namespace

PString pathPart(const PString& path, int k) {
  Split parts = split(path.view());
  switch (k) {
    case 1:
      return PString(parts.directory);
    case 2:
      return PString(parts.name);
    case 3:
      return PString(parts.extension);
    default:
      return PString();
  }
}

PString driveLetter(const PString& path) {
  std::string_view dir = split(path.view()).directory;
  if (!hasDrive(dir)) return PString();
  return PString::ofChar(asciiUpper(dir[0]));
}

PString directoryWithoutDrive(const PString& path) {
  std::string_view dir = split(path.view()).directory;
  if (hasDrive(dir)) dir.remove_prefix(2);
  // A lone separator is the root and stays.
  if (dir.size() > 1 && (dir.back() == '\\' || dir.back() == '/')) dir.remove_suffix(1);
  return PString(dir);
}

PString baseName(const PString& path) { return PString(split(path.view()).name); }

PString extensionText(const PString& path) {
  std::string_view ext = split(path.view()).extension;
  if (ext.size() <= 1) return PString(ext);
  return PString(ext.substr(1));
}

}  // namespace kivo
