#include "files/catalogue_refresh.h"

#include <algorithm>
#include <map>
#include <set>

#include "door/catalogue.h"
#include "door/counters.h"
#include "platform/ascii.h"

namespace kivo {
namespace {

constexpr std::size_t kNameColumn = 13;
constexpr std::size_t kLongestName = 200;

// The door's own files beside a catalogue.
constexpr std::string_view kNotCatalogued[] = {"FILES.BBS", "FILES.BAK", "KIV@COUN.JNL",
                                               "KIV@COUN.JN$"};

bool startsEntry(std::string_view line) {
  if (line.empty()) return false;
  const char c = line[0];
  return isAsciiLetter(c) || isAsciiDigit(c) ||
         std::string_view("_!#$%&'(@^{}~").find(c) != std::string_view::npos;
}

bool continues(std::string_view line) {
  return !line.empty() && (line[0] == ' ' || line[0] == '\t' || line[0] == '|' || line[0] == '+');
}

// The lines with their own line ends.
std::vector<std::string_view> splitKeepingEnds(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      end = text.size();
    } else if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') {
      end += 2;
    } else {
      end += 1;
    }
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

std::string_view withoutEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

bool cataloguedName(std::string_view name) {
  if (name.empty() || name[0] == '.' || name.size() > kLongestName) return false;
  for (std::string_view w : kNotCatalogued) {
    if (equalNoCase(name, w)) return false;
  }
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || u == 0x7F) return false;
  }
  return true;
}

std::vector<std::string> newEntryLines(const std::string& name,
                                       const std::vector<std::string>& description) {
  std::string first = name;
  first.resize(std::max(first.size() + 1, kNameColumn), ' ');
  std::vector<std::string> lines;
  lines.push_back(first + (description.empty() ? std::string() : description.front()));
  for (std::size_t i = 1; i < description.size(); ++i)
    lines.push_back(catalogueContinuationLine(description[i]));
  return lines;
}

CatalogueRefresh refreshCatalogue(
    std::string_view catalogue, const std::vector<std::string>& files,
    const std::function<std::vector<std::string>(const std::string&)>& describe, bool removeGone) {
  CatalogueRefresh out;
  const std::size_t eof = catalogue.find('\x1A');
  const std::string_view text = catalogue.substr(0, eof);
  out.changed = eof != std::string_view::npos;

  std::set<std::string> present;  // the files, by key
  for (const std::string& f : files) present.insert(asciiUpper(f));

  std::set<std::string> listed;
  bool dropping = false;  // inside a removed entry's continuation lines
  for (std::string_view line : splitKeepingEnds(text)) {
    const std::string_view bare = withoutEnd(line);
    if (startsEntry(bare)) {
      const std::string key = catalogueKey(bare);
      listed.insert(key);
      dropping = false;
      if (present.count(key) == 0) {
        out.gone.push_back(std::string(bare.substr(0, bare.find(' '))));
        if (removeGone) {
          dropping = true;
          out.changed = true;
          continue;
        }
      }
    } else if (dropping && continues(bare)) {
      continue;
    } else {
      dropping = false;
    }
    out.text.append(line);
  }

  std::vector<std::string> fresh;
  for (const std::string& f : files) {
    if (listed.count(asciiUpper(f)) == 0) fresh.push_back(f);
  }
  std::sort(fresh.begin(), fresh.end(), [](const std::string& a, const std::string& b) {
    const std::string ua = asciiUpper(a), ub = asciiUpper(b);
    return ua != ub ? ua < ub : a < b;
  });
  fresh.erase(std::unique(fresh.begin(), fresh.end(),
                          [](const std::string& a, const std::string& b) {
                            return asciiUpper(a) == asciiUpper(b);
                          }),
              fresh.end());
  if (!fresh.empty() && !out.text.empty() && out.text.back() != '\n' && out.text.back() != '\r')
    out.text += "\r\n";
  for (const std::string& f : fresh) {
    for (const std::string& l : newEntryLines(f, describe(f))) out.text += l + "\r\n";
    out.added.push_back(f);
    out.changed = true;
  }
  return out;
}

}  // namespace kivo
