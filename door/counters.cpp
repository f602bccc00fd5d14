#include "door/counters.h"

#include <array>

#include "door/door.h"
#include "door/transfer_output.h"
#include "platform/dosfile.h"
#include "platform/fatal_io.h"
#include "platform/update_lock.h"
#include "support/paths.h"
#include "support/strings.h"

namespace kivo {
namespace {

constexpr std::size_t kNameColumn = 13;
// Longer lines are never raised: they pass the rewrite unchanged.
constexpr std::size_t kLongestRaisedLine = 255;
constexpr std::string_view kWorkFileNew = "kiv@coun.##$";

constexpr std::array<CounterFormat, 12> kFormats = {{
    {'[', ']', 2},
    {'[', ']', 3},
    {'[', ']', 4},
    {'<', '>', 2},
    {'<', '>', 3},
    {'<', '>', 4},
    {'(', ')', 2},
    {'(', ')', 3},
    {'(', ')', 4},
    {'{', '}', 2},
    {'{', '}', 3},
    {'{', '}', 4},
}};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string trimSpaces(std::string_view s) {
  std::size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(' ');
  return std::string(s.substr(b, e - b + 1));
}

// The decimal text one above `digits` (any number of digits), without
// leading zeros.
std::string plusOne(std::string_view digits) {
  std::size_t first = digits.find_first_not_of('0');
  std::string n = first == std::string_view::npos ? "0" : std::string(digits.substr(first));
  int i = static_cast<int>(n.size()) - 1;
  while (i >= 0 && n[static_cast<std::size_t>(i)] == '9') n[static_cast<std::size_t>(i--)] = '0';
  if (i < 0) {
    n.insert(n.begin(), '1');
  } else {
    ++n[static_cast<std::size_t>(i)];
  }
  return n;
}

std::string withLeadingZeros(std::string n, int digits) {
  if (n.size() < static_cast<std::size_t>(digits))
    n.insert(0, static_cast<std::size_t>(digits) - n.size(), '0');
  return n;
}

std::string asciiUpper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

std::string errorLine(std::string_view message) {
  std::string line = "\xFE ERROR: ";
  line += message;
  return line;
}

// Reads a whole file through the DOS layer.
int readWhole(File& file, std::string& out) {
  std::int64_t size = 0;
  if (int r = file.size(size)) return r;
  out.assign(static_cast<std::size_t>(size), '\0');
  std::size_t got = 0;
  if (int r = file.read(out.data(), out.size(), got)) return r;
  out.resize(got);
  return 0;
}

// Replaces the work file by one that holds exactly `paths` (deletes it when
// there are none).
void rewriteWorkFile(const std::vector<PString>& paths) {
  if (paths.empty()) {
    int r = removeFile(kCounterWorkFile);
    if (r != 0 && r != dosError::kFileNotFound) fatalIoError(r);
    return;
  }
  TextFile fresh;
  checkIo(fresh.create(kWorkFileNew));
  for (const PString& p : paths) checkIo(fresh.writeLine(p.view()));
  checkIo(fresh.close());
  checkIo(renameFile(kWorkFileNew, kCounterWorkFile));
}

}  // namespace

std::optional<CounterFormat> counterFormatOf(std::uint16_t counterFormat) {
  if (counterFormat < 1 || counterFormat > kFormats.size()) return std::nullopt;
  return kFormats[counterFormat - 1];
}

std::string raiseCounter(std::string_view line, const CounterFormat& f) {
  std::string name(line.substr(0, kNameColumn));
  if (name.size() < kNameColumn) name.resize(kNameColumn, ' ');
  std::string description = line.size() > kNameColumn ? trimSpaces(line.substr(kNameColumn)) : "";

  std::string out = name;
  out += f.open;
  // A counter: the opening bracket, one or more digits, the closing bracket.
  std::size_t end = 1;
  while (end < description.size() && isDigit(description[end])) ++end;
  bool counter = !description.empty() && description[0] == f.open && end > 1 &&
                 end < description.size() && description[end] == f.close;
  if (counter) {
    out += withLeadingZeros(plusOne(std::string_view(description).substr(1, end - 1)), f.digits);
    std::size_t rest = end + 1;
    if (rest < description.size() && description[rest] == ' ') ++rest;
    out += f.close;
    out += ' ';
    out += description.substr(rest);
  } else {
    out += withLeadingZeros("1", f.digits);
    out += f.close;
    out += ' ';
    out += description;
  }
  return out;
}

std::string catalogueKey(std::string_view line) {
  return asciiUpper(trimSpaces(line.substr(0, kNameColumn)));
}

PString counterDirectory(const PString& path) {
  PString drive = driveLetter(path);
  PString d;
  if (drive.empty()) {
    d = pathPart(path, 1);  // no drive: the directory as it stands
  } else {
    d = drive + ":" + directoryWithoutDrive(path);
  }
  if (!d.empty()) {
    char last = static_cast<char>(d[d.length() - 1]);
    if (last != '\\' && last != '/') d += '\\';
  }
  return d;
}

std::string counterKey(const PString& path) {
  PString key = baseName(path);
  PString extension = extensionText(path);
  if (!extension.empty()) key += "." + extension;
  return asciiUpper(key.str());
}

std::string raiseCatalogueCounters(std::string_view catalogue,
                                   const std::map<std::string, int>& counts,
                                   const CounterFormat& format) {
  std::size_t eof = catalogue.find('\x1A');
  if (eof != std::string_view::npos) catalogue = catalogue.substr(0, eof);
  std::string out;
  out.reserve(catalogue.size() + 64);
  std::size_t pos = 0;
  while (pos < catalogue.size()) {
    std::size_t end = catalogue.find_first_of("\r\n", pos);
    std::size_t next = end;
    if (end == std::string_view::npos) {
      end = next = catalogue.size();
    } else if (catalogue[end] == '\r' && end + 1 < catalogue.size() && catalogue[end + 1] == '\n') {
      next = end + 2;
    } else {
      next = end + 1;
    }
    std::string_view line = catalogue.substr(pos, end - pos);
    std::string_view lineEnd = catalogue.substr(end, next - end);
    auto hit = line.size() <= kLongestRaisedLine ? counts.find(catalogueKey(line)) : counts.end();
    if (hit != counts.end() && hit->second > 0) {
      std::string raised(line);
      for (int i = 0; i < hit->second; ++i) raised = raiseCounter(raised, format);
      out += raised;
    } else {
      out += line;
    }
    out += lineEnd;
    pos = next;
  }
  return out;
}

void queueCounterUpdate(Door& door, const PString& path) {
  if (!door.state.config.useDownloadCounters() || door.state.protocolMode) return;
  TextFile work;
  checkIo(work.appendOrCreate(kCounterWorkFile));
  checkIo(work.writeLine(path.view()));
  checkIo(work.close());
}

void updateCatalogueCounters(Door& door, const PString& directory,
                             const std::vector<PString>& paths) {
  std::optional<CounterFormat> format = counterFormatOf(door.state.config.counterFormat());
  if (!format) return;
  std::map<std::string, int> counts;
  for (const PString& p : paths) ++counts[counterKey(p)];

  const PString catalogue = directory + "files.bbs";
  const PString fresh = directory + "files.bak";
  UpdateLock lock;
  int r = lock.acquire(catalogue.view(), kCatalogueLockWaitMs);
  if (r == dosError::kFileNotFound || r == dosError::kPathNotFound) {
    errorExit(door, (directory + "files.bbs not found!").view(), true);
  }
  if (r != 0) errorExit(door, ("Cannot rewrite " + directory + "files.bbs").view(), true);

  std::string text;
  {
    File old;
    if (old.open(catalogue.view(), Access::Read, Share::DenyNone) != 0) {
      errorExit(door, (directory + "files.bbs not found!").view(), true);
    }
    checkIo(readWhole(old, text));
    checkIo(old.close());
  }
  const std::string raised = raiseCatalogueCounters(text, counts, *format);

  File out;
  int created = out.create(fresh.view(), Access::Write, Share::DenyAll);
  int written = created == 0 ? out.write(raised.data(), raised.size()) : 0;
  int closed = created == 0 ? out.close() : 0;
  if (created != 0 || written != 0 || closed != 0) {
    removeFile(fresh.view());
    errorExit(door, "cannot rewrite/close files.bbs while updating counters", true);
  }
  if (lock.replaceWith(fresh.view()) != 0) {
    removeFile(fresh.view());
    errorExit(door, ("Cannot rewrite " + directory + "files.bbs").view(), true);
  }
}

void updateCatalogueCounter(Door& door, const PString& path) {
  updateCatalogueCounters(door, counterDirectory(path), {path});
}

void updateDownloadCounters(Door& door) {
  DoorKit& kit = door.kit;
  const DoorState& s = door.state;
  if (!s.config.useDownloadCounters() || !s.anyFileSent) return;
  sayBothLine(kit, "");
  sayBothLine(kit, "");
  sayBoth(kit, s.secondaryColourCode);
  sayBoth(kit, "Updating download counters, please wait...");

  std::vector<PString> paths;
  {
    TextFile work;
    if (work.openRead(kCounterWorkFile) != 0) {
      errorExit(door, "Cannot update download counters ?!", true);
    }
    while (!work.eof()) {
      PString line;
      checkIo(work.readLine(line));
      if (!line.empty()) paths.push_back(line);
    }
    checkIo(work.close());
  }

  if (!counterFormatOf(s.config.counterFormat())) {
    writeDoorLog(door,
                 errorLine("Download counter format " + std::to_string(s.config.counterFormat()) +
                           " is not 1 to 12, no counters updated"));
    sayBothLine(kit, "");
    sayBothLine(kit, "");
    return;
  }

  // Group by catalogue, in the order of first appearance.
  std::vector<PString> directories;
  std::vector<std::vector<PString>> groups;
  std::vector<std::size_t> groupOf;  // per path
  std::map<std::string, std::size_t> index;
  for (const PString& p : paths) {
    PString d = counterDirectory(p);
    auto [it, added] = index.emplace(asciiUpper(d.str()), groups.size());
    if (added) {
      directories.push_back(d);
      groups.emplace_back();
    }
    groups[it->second].push_back(p);
    groupOf.push_back(it->second);
  }

  for (std::size_t g = 0; g < groups.size(); ++g) {
    const std::string dots(groups[g].size(), '.');
    sayBoth(kit, dots);
    updateCatalogueCounters(door, directories[g], groups[g]);
    sayBoth(kit, dots);
    // The work file keeps exactly the paths not yet counted.
    std::vector<PString> remaining;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (groupOf[i] > g) remaining.push_back(paths[i]);
    }
    rewriteWorkFile(remaining);
  }
  if (groups.empty()) rewriteWorkFile({});
  sayBothLine(kit, "");
  sayBothLine(kit, "");
}

}  // namespace kivo
