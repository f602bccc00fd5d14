#include "transfer/transfer_program.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>

#include "platform/ascii.h"
#include "platform/dos_directory.h"
#include "platform/dos_drives.h"
#include "platform/dosfile.h"
#include "platform/transfer/confined_files.h"
#include "platform/transfer/free_space.h"
#include "transfer/zmodem_report.h"
#include "transfer/zmodem_transfer.h"

namespace kivo {
namespace {

constexpr std::uint16_t kDefaultRate = 960;
constexpr std::string_view kInboxDescriptions = "FILES.BBS";
// The door's own files beside a catalogue while it raises counters (the
// new catalogue before its rename, the counter journal and its new
// version): bookkeeping, never a download.
constexpr std::string_view kDoorWorkFiles[] = {"FILES.BAK", "KIV@COUN.JNL", "KIV@COUN.JN$"};

// Compared without regard to case, since the host may hold these names in either.
bool isDoorWorkFile(std::string_view name) {
  for (std::string_view w : kDoorWorkFiles) {
    if (equalNoCase(name, w)) return true;
  }
  return false;
}
// A catalogue line has the name in its first 13 characters, room for an 8.3 name and a space, and
// the description after them.
constexpr std::size_t kNameColumn = 13;

// A host path as the full DOS path the results carry.
std::string dosPathOf(const std::string& hostPath) { return hostToDosPath(hostPath); }

// The text lines of a DOS text file; false when it cannot be opened.
bool readLines(std::string_view dosName, std::vector<std::string>& lines) {
  // Lines are added behind those already in the vector, which lets several request lists gather in
  // one. A read error in the middle ends the loop but still counts as success with the lines read
  // so far.
  TextFile file;
  if (file.openRead(dosName) != 0) return false;
  while (!file.eof()) {
    PString line;
    if (file.readLine(line) != 0) break;
    lines.push_back(line.str());
  }
  file.close();
  return true;
}

// The descriptions of the inbox's catalogue, by upper-case name.
std::map<std::string, std::string> inboxDescriptions(const std::string& inboxHost) {
  // A missing or unreadable catalogue gives an empty map, and uploads then simply have no
  // description.
  std::map<std::string, std::string> out;
  std::vector<DirEntry> entries;
  if (listDirectory(inboxHost, kInboxDescriptions, entries) != 0 || entries.empty()) return out;
  std::vector<std::string> lines;
  if (!readLines(inboxHost + "/" + entries.front().name, lines)) return out;
  for (const std::string& line : lines) {
    // "game.zip     A fine game" gives the key GAME.ZIP and the text "A fine game". A line whose
    // name column is blank is skipped, and of two lines with one name the later wins.
    std::string name = asciiUpper(asciiTrim(std::string_view(line).substr(0, kNameColumn)));
    if (name.empty()) continue;
    std::string description =
        line.size() > kNameColumn
            ? std::string(asciiTrim(std::string_view(line).substr(kNameColumn)))
            : "";
    out[name] = description;
  }
  return out;
}

// The simulated time: what the transfer would have taken so far. Records
// carry the clock's own time when they are made.
struct Pace {
  // A reference, so the clock must outlive the transfer. Stamps use its real time, not the
  // simulated seconds.
  Clock& clock;
  double elapsed = 0;  // simulated seconds
  std::int64_t stamp() const { return clock.wallSeconds(); }
};

}  // namespace

// A trailing dot asks for a name without extension, as in DOS: "README." matches the host file
// README, which has no dot of its own. The length check keeps a lone "." from turning into an
// empty pattern.
bool requestMatches(std::string_view pattern, std::string_view name) {
  if (wildcardMatch(pattern, name)) return true;
  if (pattern.size() >= 2 && pattern.back() == '.' && name.find('.') == std::string_view::npos)
    return wildcardMatch(pattern.substr(0, pattern.size() - 1), name);
  return false;
}

// A request may be a bare name or pattern but no path, which keeps the search within the
// directories of the path list.
bool isServableRequest(std::string_view request) {
  if (request.empty()) return false;
  for (char c : request) {
    if (c == '\\' || c == '/' || c == ':' || c == '\0') return false;
  }
  return true;
}

// Works through the requests in order and, for each, through the directories in order, so a name
// found in two directories is sent from the first one that yields a match. Refusals and requests
// without a match go into the notes and don't stop the others.
std::vector<OfferedFile> findRequestedFiles(const std::vector<std::string>& directories,
                                            const std::vector<std::string>& requests,
                                            std::vector<std::string>& notes) {
  struct Listed {
    std::string host;       // as mapped
    std::string canonical;  // every link followed
    std::vector<DirEntry> entries;
  };
  std::vector<Listed> dirs;
  for (const std::string& d : directories) {
    Listed l;
    // Directories that can't be resolved or listed are passed over without a note. They are listed
    // once here, and every request is then matched against the same listing.
    if (resolveDosPath(d, l.host) != 0) continue;
    while (l.host.size() > 1 && l.host.back() == '/') l.host.pop_back();
    l.canonical = canonicalDirectory(l.host);
    if (l.canonical.empty() || listDirectory(l.host, "", l.entries) != 0) continue;
    dirs.push_back(std::move(l));
  }

  std::vector<OfferedFile> out;
  std::set<std::string> names;  // upper case: each name is sent once
  for (const std::string& raw : requests) {
    const std::string request(asciiTrim(raw));
    if (request.empty()) continue;
    if (!isServableRequest(request)) {
      notes.push_back("refused request " + request + ": names a drive or directory");
      continue;
    }
    bool any = false;
    for (const Listed& d : dirs) {
      for (const DirEntry& e : d.entries) {
        // Names beginning with a dot are host-hidden files and are never offered, even when a
        // wildcard would match them.
        if (e.isDirectory || e.name.empty() || e.name[0] == '.') continue;
        if (isDoorWorkFile(e.name) || !requestMatches(request, e.name)) continue;
        std::int64_t size = 0;
        // Checked against the canonical directory, so what is offered must be a regular file
        // inside it. The size comes from this check and not from the earlier listing.
        if (!regularFileInside(d.canonical, e.name, &size)) continue;
        // Set before the duplicate test, so a request whose files were all chosen by an earlier
        // one isn't reported as matching nothing.
        any = true;
        if (!names.insert(asciiUpper(e.name)).second) continue;
        OfferedFile f;
        f.hostPath = d.host + "/" + e.name;
        f.name = e.name;
        f.dosPath = dosPathOf(f.hostPath);
        f.size = size;
        // The results record has a fixed-length name field, and a longer path would not fit in it.
        if (f.dosPath.size() > TransferResult::kFileNameLength) {
          notes.push_back("not sent, its path is too long for the results: " + f.dosPath);
          continue;
        }
        out.push_back(std::move(f));
      }
    }
    if (!any) notes.push_back("no file matches " + request);
  }
  return out;
}

bool isSafeLongName(std::string_view name) {
  const UploadName checked = checkUploadName(name, true);
  return checked.verdict == UploadNameVerdict::Accepted && checked.dosName == name;
}

// Splits at the first dot. In "A.B.C" the extension is "B.C", which is short enough but fails
// because a dot is not a valid character. "NAME." fails too, since a dot must be followed by one
// to three characters.
bool isDosFileName(std::string_view name) {
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8) return false;
  if (dot != std::string_view::npos && (ext.empty() || ext.size() > 3)) return false;
  auto valid = [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    // Rules out control characters, the space, DEL and byte 255; the other bytes above 127 are
    // allowed.
    if (u < 33 || u == 127 || u > 254) return false;
    return std::string_view("\"*+,./:;<=>?[\\]|").find(c) == std::string_view::npos;
  };
  return std::all_of(base.begin(), base.end(), valid) && std::all_of(ext.begin(), ext.end(), valid);
}

std::vector<TransferResult> simulateTransfer(const TransferArguments& args,
                                             const TransferSettings& settings,
                                             const std::vector<OfferedFile>& offered, Clock& clock,
                                             const TransferHooks& hooks) {
  std::vector<TransferResult> records;
  Pace pace{clock};
  const double rate = settings.rate == 0 ? kDefaultRate : settings.rate;
  const std::int16_t recordRate =
      static_cast<std::int16_t>(std::min<std::uint32_t>(std::uint32_t{settings.rate} * 10, 32767));
  const std::uint64_t byteLimit = args.byteLimit.value_or(UINT64_MAX);
  const double timeLimit = args.minutes ? *args.minutes * 60.0 : HUGE_VAL;
  const char outcome = settings.outcome;
  std::uint64_t sent = 0;
  bool stopped = false;  // nothing more is sent
  bool timeUp = false;   // nothing more at all

  auto pause = [&] {
    if (hooks.pauseMs > 0) clock.delay(hooks.pauseMs);
  };

  for (const OfferedFile& f : offered) {
    if (stopped) break;
    if (outcome == 'V') {
      records.push_back(transferRecord('S', f.dosPath, ' ', 0, "", pace.stamp()));
      say(hooks, "verified " + f.dosPath + " (the caller has it)");
      pause();
      continue;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(f.size);
    const double seconds = static_cast<double>(size) / rate;
    if (sent + size > byteLimit || sent + size < sent) {
      const std::uint64_t part = byteLimit - sent;
      pace.elapsed += static_cast<double>(part) / rate;
      sent += part;
      records.push_back(transferRecord('S', f.dosPath, 'A', recordRate, "", pace.stamp()));
      say(hooks, "aborted " + f.dosPath + ": the byte limit of " + std::to_string(byteLimit) +
                     " is reached");
      stopped = true;
      continue;
    }
    if (pace.elapsed + seconds > timeLimit) {
      pace.elapsed = timeLimit;
      records.push_back(transferRecord('S', f.dosPath, 'A', recordRate, "", pace.stamp()));
      say(hooks, "aborted " + f.dosPath + ": the time is up");
      stopped = timeUp = true;
      continue;
    }
    pace.elapsed += seconds;
    sent += size;
    const char status = outcome == 'A' ? 'A' : ' ';
    records.push_back(transferRecord('S', f.dosPath, status, recordRate, "", pace.stamp()));
    say(hooks, std::string(status == 'A' ? "aborted " : "sent ") + f.dosPath + " (" +
                   std::to_string(size) + " bytes)");
    pause();
  }

  // Uploads: the inbox's files, into the upload directory.
  std::string inboxHost, uploadHost;
  if (settings.inboxDirectory.empty() || resolveDosPath(settings.inboxDirectory, inboxHost) != 0)
    return records;
  while (inboxHost.size() > 1 && inboxHost.back() == '/') inboxHost.pop_back();
  std::vector<DirEntry> inbox;
  if (listDirectory(inboxHost, "", inbox) != 0) return records;
  bool uploadsPossible = !settings.uploadDirectory.empty() &&
                         resolveDosPath(settings.uploadDirectory, uploadHost) == 0;
  while (uploadHost.size() > 1 && uploadHost.back() == '/') uploadHost.pop_back();
  if (uploadsPossible && canonicalDirectory(uploadHost).empty()) uploadsPossible = false;
  const std::map<std::string, std::string> descriptions = inboxDescriptions(inboxHost);

  for (const DirEntry& e : inbox) {
    if (e.isDirectory || e.name.empty() || e.name[0] == '.') continue;
    if (asciiUpper(e.name) == kInboxDescriptions) continue;
    if (!uploadsPossible) {
      say(hooks, "not received " + e.name + ": no upload directory");
      continue;
    }
    if (timeUp) break;
    const std::string name = settings.linuxFileBase ? e.name : asciiUpper(e.name);
    const std::string target = dosPathOf(uploadHost + "/" + name);
    const std::uint64_t size = static_cast<std::uint64_t>(std::max<std::int64_t>(e.size, 0));
    const double seconds = outcome == 'V' ? 0 : static_cast<double>(size) / rate;
    if (pace.elapsed + seconds > timeLimit) {
      pace.elapsed = timeLimit;
      records.push_back(transferRecord('R', target, 'A', recordRate, "", pace.stamp()));
      say(hooks, "aborted receiving " + name + ": the time is up");
      timeUp = true;
      continue;
    }
    pace.elapsed += seconds;
    const std::int16_t rateHere = outcome == 'V' ? 0 : recordRate;
    char status = ' ';
    if (outcome == 'A') {
      status = 'A';
    } else if (outcome == 'D' ||
               !(settings.linuxFileBase ? isSafeLongName(e.name) : isDosFileName(e.name))) {
      status = 'D';
    } else {
      std::vector<DirEntry> existing;
      if (listDirectory(uploadHost, name, existing) == 0 && !existing.empty()) {
        status = 'D';  // a duplicate, in any case
      } else if (belowMinimumFree(freeBytesAt(uploadHost), settings.minimumFreeBytes, size, 0)) {
        status = 'A';  // nothing kept: the file stays where it came from
        say(hooks, "refused " + name + ": less than " +
                       std::to_string(settings.minimumFreeBytes / 1024) +
                       " KB would stay free in the upload directory");
      } else {
        int error = 0;
        switch (moveIntoDirectory(inboxHost + "/" + e.name, uploadHost, name, &error)) {
          case MoveResult::Moved:
            break;
          case MoveResult::Exists:
            status = 'D';
            break;
          case MoveResult::NotPlain:
            say(hooks, "not received " + e.name + ": not a regular file");
            continue;
          case MoveResult::Failed:
            status = 'A';
            break;
        }
      }
    }
    auto d = descriptions.find(asciiUpper(name));
    std::string description = status == ' ' && d != descriptions.end() ? d->second : "";
    records.push_back(transferRecord('R', target, status, rateHere, description, pace.stamp()));
    say(hooks, std::string(status == ' '   ? "received "
                           : status == 'D' ? "problem receiving "
                                           : "aborted receiving ") +
                   target + " (" + std::to_string(size) + " bytes)");
    pause();
  }
  return records;
}

// Writes the records back to back without a header. The first error is returned, including one
// that shows up only at the close; 0 means all was written.
int writeTransferResults(std::string_view dosName, const std::vector<TransferResult>& records) {
  File file;
  if (int r = file.create(dosName, Access::Write, Share::DenyAll)) return r;
  for (const TransferResult& r : records) {
    if (int w = file.write(r.bytes.data(), r.bytes.size())) {
      file.close();
      return w;
    }
  }
  return file.close();
}

// Returns 0 when the results were written, 1 when the configuration, the line or the results file
// failed, and 2 for bad arguments. Aborted files don't change the code; their records tell of
// them.
int runTransferProgram(const std::vector<std::string>& args, Clock& clock,
                       const TransferHooks& hooks) {
  std::string problem;
  std::optional<TransferArguments> parsed = parseTransferArguments(args, problem);
  if (!parsed) {
    say(hooks, "kivo-transfer: " + problem);
    return 2;
  }
  RecordFile<BimodemConfig::kSize> configFile;
  BimodemConfig config;
  if (configFile.open(parsed->configFile, Access::Read, Share::DenyWrite) != 0 ||
      configFile.read(0, config) != 0) {
    say(hooks, "kivo-transfer: cannot read the configuration file " + parsed->configFile);
    return 1;
  }
  configFile.close();
  const TransferSettings settings = transferSettingsOf(config);

  if (settings.mode == TransferMode::Simulated) {
    say(hooks, "kivo-transfer: simulated transfer at " + std::to_string(settings.rate) +
                   " cps, nothing goes over the line");
  }
  std::vector<std::string> directories;
  // A missing path list isn't fatal: nothing can be sent, but uploads may still arrive.
  if (!settings.pathList.empty() && !readLines(settings.pathList, directories)) {
    say(hooks, "kivo-transfer: no path list " + settings.pathList + ", nothing can be sent");
  }
  // Names from /U come first and the lists' lines follow, which sets the order of sending.
  std::vector<std::string> requests = parsed->sendNames;
  for (const std::string& list : parsed->requestLists) {
    if (!readLines(list, requests)) say(hooks, "kivo-transfer: no request list " + list);
  }
  std::vector<std::string> notes;
  std::vector<OfferedFile> offered = findRequestedFiles(directories, requests, notes);
  for (const std::string& n : notes) say(hooks, "kivo-transfer: " + n);

  std::vector<TransferResult> records;
  if (settings.mode == TransferMode::Simulated) {
    records = simulateTransfer(*parsed, settings, offered, clock, hooks);
  } else if (auto done = zmodemTransfer(*parsed, settings, config, offered, clock, hooks)) {
    records = std::move(*done);
  } else {
    return 1;  // the line or the protocol programs could not be used
  }
  if (int r = writeTransferResults(parsed->resultsFile, records)) {
    say(hooks, "kivo-transfer: cannot write " + parsed->resultsFile + " (DOS error " +
                   std::to_string(r) + ")");
    return 1;
  }
  return 0;
}

}  // namespace kivo
