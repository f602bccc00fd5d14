#include "mkbbs/area_list.h"

#include <charconv>
#include <map>
#include <optional>

#include "mkbbs/sample_bbs.h"

namespace kivo {
namespace {

// The result is a view into the caller's text. A carriage return is dropped at the end alone,
// which lets lists with CR LF line ends parse.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

constexpr std::size_t kNameLength = 31;
constexpr std::size_t kPathLength = 40;

// The host directory of a DOS path on C:, relative to the root; nullopt
// (with the reason) when it is on another drive or climbs out.
std::optional<std::string> treeDirectory(std::string_view dos, std::string& why) {
  // The drive is cut off and what follows counts from the root, so "c:FILES\X" and "\FILES\X" both
  // give "FILES/X".
  if (dos.size() >= 2 && dos[1] == ':') {
    if (dos[0] != 'C' && dos[0] != 'c') {
      why =
          "only drive C: (the tree) is known here; give a host path for '" + std::string(dos) + "'";
      return std::nullopt;
    }
    dos.remove_prefix(2);
  }
  std::string host;
  std::size_t start = 0;
  while (start <= dos.size()) {
    std::size_t end = dos.find_first_of("\\/", start);
    std::string_view part =
        dos.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Just a whole part of two dots is refused; a name such as "A..B" passes.
    if (part == "..") {
      why = "'..' is not allowed in '" + std::string(dos) + "'";
      return std::nullopt;
    }
    // Empty and "." parts are skipped, so leading, doubled and trailing separators vanish:
    // "\FILES\\.\X\" becomes "FILES/X".
    if (!part.empty() && part != ".") {
      if (!host.empty()) host += '/';
      host += part;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (host.empty()) {
    why = "the root of drive C: is no file area";
    return std::nullopt;
  }
  return host;
}

}  // namespace

std::variant<std::vector<AreaSpec>, AreaListError> parseAreaList(std::string_view text) {
  std::vector<AreaSpec> areas;
  int lineNumber = 0;
  std::size_t start = 0;
  bool uploadSeen = false;
  std::map<std::string, std::size_t> links;  // long host directories, numbered
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? text.size() : end + 1;
    ++lineNumber;
    auto error = [lineNumber](const std::string& what) {
      return AreaListError{lineNumber, "line " + std::to_string(lineNumber) + ": " + what};
    };
    line = trimmed(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;

    std::vector<std::string_view> fields;
    std::size_t from = 0;
    while (true) {
      std::size_t bar = line.find('|', from);
      fields.push_back(trimmed(
          line.substr(from, bar == std::string_view::npos ? std::string_view::npos : bar - from)));
      if (bar == std::string_view::npos) break;
      from = bar + 1;
    }
    if (fields.size() != 4 && fields.size() != 5) {
      return error(
          "four fields separated by '|' (name | directory | security | flags), and \"upload\" "
          "as an optional fifth, found " +
          std::to_string(fields.size()));
    }
    if (fields.size() == 5) {
      if (fields[4] != "upload") {
        return error("the fifth field is \"upload\" or nothing, not '" + std::string(fields[4]) +
                     "'");
      }
      if (uploadSeen) return error("only one area takes the uploads");
      uploadSeen = true;
    }
    AreaSpec a;
    if (fields[0].empty()) return error("the area has no name");
    if (fields[0].size() > kNameLength) {
      return error("the name '" + std::string(fields[0]) + "' is longer than " +
                   std::to_string(kNameLength) + " characters");
    }
    a.name = std::string(fields[0]);

    std::string_view dir = fields[1];
    if (dir.empty()) return error("the area has no directory");
    if (dir.size() > kPathLength && dir[0] != '/') {
      return error("the directory '" + std::string(dir) + "' is longer than " +
                   std::to_string(kPathLength) + " characters");
    }
    a.directory = std::string(dir);
    if (dir[0] == '/') {
      if (dir.find("/../") != std::string_view::npos || dir.ends_with("/..")) {
        return error("'..' is not allowed in '" + std::string(dir) + "'");
      }
      a.hostDirectory = std::string(dir);
    } else {
      std::string why;
      std::optional<std::string> host = treeDirectory(dir, why);
      if (!host) return error(why);
      a.hostDirectory = *host;
    }

    std::uint64_t security = 0;
    std::string_view s = fields[2];
    auto [endOfNumber, ec] = std::from_chars(s.data(), s.data() + s.size(), security);
    if (s.empty() || ec != std::errc() || endOfNumber != s.data() + s.size() || security > 65535) {
      return error("security '" + std::string(s) + "' is not a number from 0 to 65535");
    }
    a.security = static_cast<std::uint16_t>(security);

    std::optional<std::array<std::uint8_t, 4>> flags = parseSampleFlags(fields[3]);
    if (!flags) {
      return error("flags '" + std::string(fields[3]) +
                   "' are not set letters A-D with flag numbers 1-8 (e.g. A12B1)");
    }
    a.flags = *flags;
    a.upload = fields.size() == 5;
    if (a.directory.size() > kPathLength) {
      // FILES.RA holds 40 characters: a longer host directory is reached
      // through a link in the tree (the same directory, the same link).
      std::string bare = a.hostDirectory;
      while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
      auto it = links.find(bare);
      if (it == links.end()) it = links.emplace(bare, links.size() + 1).first;
      const std::string link = "HOST" + std::to_string(it->second);
      a.linkTarget = bare;
      a.hostDirectory = "FILES/" + link;
      a.directory = "C:\\FILES\\" + link + "\\";
    }
    areas.push_back(std::move(a));
  }
  if (areas.empty()) return AreaListError{0, "the list holds no area"};
  return areas;
}

}  // namespace kivo
