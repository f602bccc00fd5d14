#include "door/transfer_results.h"

#include <string>

#include "door/catalogue.h"
#include "door/counters.h"
#include "door/door.h"
#include "door/door_exit.h"
#include "door/door_files.h"
#include "door/transfer_output.h"
#include "platform/archive_description.h"
#include "platform/ascii.h"
#include "platform/dos_directory.h"
#include "platform/dos_drives.h"
#include "platform/dosfile.h"
#include "platform/fatal_io.h"
#include "platform/outside_text.h"
#include "platform/real_paths.h"
#include "support/diz_text.h"
#include "support/paths.h"
#include "support/strings.h"

namespace kivo {
namespace {

// Limits both a description from a record and one typed at the prompt. The prompt's marker
// position in askDescription depends on it as well.
constexpr std::size_t kDescriptionShown = 46;
// Applies to typed answers; a description that came with the record may be shorter.
constexpr int kShortestAnswer = 10;

constexpr std::string_view kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

PString twoDigits(std::uint8_t v) {
  PString t = intToText(v);
  return v < 10 ? "0" + t : t;
}

// A field filled to its last byte has no NUL and is returned whole.
std::string_view cutAtNul(std::string_view s) {
  std::size_t nul = s.find('\0');
  return nul == std::string_view::npos ? s : s.substr(0, nul);
}

// The directory part of a path, uncut: up to and including its last "\",
// "/" or ":"; empty when it has none.
PString directoryOf(const PString& path) {
  std::size_t cut = path.view().find_last_of("\\/:");
  return cut == std::string_view::npos ? PString() : path.substr(0, cut + 1);
}

// descriptionCharacters builds the same set for the prompt; change the two together, or typed and
// received descriptions will differ in what they may hold.
bool printable(std::uint8_t c) { return (c >= 32 && c <= 126) || (c >= 128 && c <= 254); }

// The caller's description for an upload that came without one; empty when
// the end of the call was noted and the prompt could not be asked.
// With the lines of the upload's own FILE_ID.DIZ (diz), the caller is shown
// them and Enter keeps them (returned as the first line); a text he types
// instead must still be long enough.
PString askDescription(Door& door, const PString& name, const std::vector<std::string>& diz) {
  DoorKit& kit = door.kit;
  const DoorState& s = door.state;
  const PString allowed = descriptionCharacters();
  sayBoth(kit, s.secondaryColourCode);
  if (!diz.empty()) {
    sayBothLine(kit, "The file describes itself (FILE_ID.DIZ):");
    sayBoth(kit, s.primaryColourCode);
    for (const std::string& line : diz) sayBothLine(kit, "  " + line);
    sayBoth(kit, s.secondaryColourCode);
    sayBoth(kit, "Press Enter to keep it, or type a description for: ");
  } else {
    sayBoth(kit, "Please enter a description for: ");
  }
  sayBothLine(kit, name);
  for (;;) {
    sayBoth(kit, std::string(47, ' ') + "<");
    sayBoth(kit, "\r>");
    sayBoth(kit, s.primaryColourCode);
    PString answer =
        askLine(kit, allowed, diz.empty() ? 1 : 0, static_cast<int>(kDescriptionShown));
    if (callEndPending(kit)) return PString();
    if (answer.empty() && !diz.empty()) return PString(diz.front());
    if (answer.length() >= kShortestAnswer) return answer;
    sayBoth(kit, s.secondaryColourCode);
    sayBothLine(kit, "");
    sayBoth(kit, "Please enter a LONGER description for: ");
    sayBothLine(kit, name);
  }
}

// The FILE_ID.DIZ lines of a received archive (none when it has none).
std::vector<std::string> uploadDiz(const PString& booked) {
  std::string host;
  if (resolveDosPath(booked.view(), host) != 0) return {};
  const ArchiveDescription d = readArchiveDescription(host);
  return d.outcome == ArchiveOutcome::Description ? dizLines(d.text) : std::vector<std::string>();
}

void writeBbsLines(Door& door, const TransferResult& r, std::string_view word, const PString& time,
                   const PString& path, std::uint64_t kilobytes) {
  DoorKit& kit = door.kit;
  const std::string cps = std::to_string(r.rate() / 10);
  // Derived from the rounded kilobytes, not from the exact size: a file of 1500 bytes counts as 1
  // K and is logged as 1024 bytes.
  const std::string bytes = std::to_string(kilobytes * 1024);
  std::string first, second;
  // Style 1 gives the time alone; any other style puts the day, the month and the node number into
  // the prefix of both lines.
  if (kit.ra.raConfig.logStyle() == 1) {
    first = "> " + time.str() + "  " + std::string(word) + " [Bimodem] " + path.str();
    second = "> " + time.str() + "  Efficiency " + cps + " Cps. (" + bytes + " bytes)";
  } else {
    const std::string prefix = "> " + resultDayText(r).str() + "-" + monthName(r.month()).str() +
                               " " + time.str() + " RA0" + std::to_string(kit.ra.nodeNumber);
    first = prefix + " " + std::string(word) + " [Bimodem] " + path.str();
    second = prefix + " Efficiency " + cps + " Cps. (" + bytes + " bytes)";
  }
  writeBbsLog(door, first);
  writeBbsLog(door, second);
}

bool endsInSeparator(const PString& d) {
  if (d.empty()) return false;
  char last = static_cast<char>(d[d.length() - 1]);
  // The colon counts too: adding "\" to "C:" would turn the drive's current directory into its
  // root.
  return last == '\\' || last == '/' || last == ':';
}

// Where received files may lie: kivo-transfer's upload directory; for
// another transfer program, whose upload directory the door does not know,
// the caller's area directories.
std::vector<PString> uploadDirectories(const DoorState& s) {
  PString d = s.bimodemConfig.hasTransferFields() ? s.bimodemConfig.uploadDirectory() : PString();
  d = PString(asciiTrim(d.view()));
  if (d.empty()) return areaDirectories(s);
  if (!endsInSeparator(d)) d += d[0] == '/' ? '/' : '\\';
  return {d};
}

// The record's path as the door log shows a refused one: the whole field
// up to its last character, control bytes as '?'.
std::string shownResultPath(const TransferResult& r) {
  std::string_view f = r.fileName();
  // The length 2 is needed because the NUL would otherwise end the literal. Unlike resultPath this
  // does not stop at an inner NUL or space, so the log shows what came after it, with an inner NUL
  // as '?'.
  std::size_t end = f.find_last_not_of(std::string_view("\0 ", 2));
  std::size_t start = f.find_first_not_of(std::string_view("\0 ", 2));
  std::string out =
      end == std::string_view::npos ? std::string() : std::string(f.substr(start, end - start + 1));
  for (char& c : out) {
    if (static_cast<std::uint8_t>(c) < 32 || c == 127) c = '?';
  }
  return out;
}

void processRecord(Door& door, const TransferResult& r, TextFile* dszLog) {
  DoorKit& kit = door.kit;
  DoorState& s = door.state;
  ExitInfo& caller = kit.ra.exitInfo;
  const PString path = resultPath(r);
  const PString name = resultNameText(path);
  const PString time = resultTimeText(r);
  const char direction = r.direction();
  const bool completed = r.status() == TransferResult::kCompleted;
  const bool upload = direction == TransferResult::kReceived;
  const bool download = direction == TransferResult::kSent;

  // Only a file directly inside the areas this caller may use (a download)
  // or the upload directory (an upload) is booked, under that directory's
  // own name.
  std::vector<PString> allowed;
  if (!upload) allowed = areaDirectories(s);
  if (!download) {
    for (const PString& d : uploadDirectories(s)) allowed.push_back(d);
  }
  const PString booked = bookedResultPath(r, allowed);
  if (booked.empty()) {
    const char* where = download ? "this caller's file areas"
                        : upload ? "the upload directory"
                                 : "the file areas or the upload directory";
    writeDoorLog(door, "\xFE ERROR: Not a file in " + std::string(where) +
                           ", nothing booked: " + shownResultPath(r));
    return;
  }
  if (download) door.transfer.sentNames.push_back(name.str());

  PString description;
  if (upload && completed) {
    description = resultDescription(r);
    std::vector<std::string> more;  // the DIZ's further lines, when it is kept
    if (description.empty()) {
      const std::vector<std::string> diz = uploadDiz(booked);
      description = askDescription(door, name, diz);
      if (!diz.empty() && description == PString(diz.front()))
        more.assign(diz.begin() + 1, diz.end());
    }
    appendCatalogueEntry(directoryOf(booked), name, description, s.bimodemConfig.linuxFileBase(),
                         more);
  }

  std::uint64_t kilobytes = 0;
  if (completed) {
    File file;
    std::int64_t size = 0;
    if (file.open(booked.view(), Access::Read, Share::DenyNone) != 0) {
      writeDoorLog(door, "\xFE ERROR: Could not locate " + path.str());
      kilobytes = 1;
    } else {
      checkIo(file.size(size));
      checkIo(file.close());
      kilobytes = kilobytesOf(size);
    }
  }

  const std::string head = "> " + time.str() + "  ";
  writeDoorLog(door, head + (download ? "Downloaded: " : "Uploaded ") + path.str());
  if (completed) {
    writeDoorLog(
        door, head + std::to_string(kilobytes) + " K / " + std::to_string(r.rate() / 10) + " Cps.");
  }
  if (upload && completed) writeDoorLog(door, head + "Descr.: " + description.str());

  if (completed && r.rate() != 0) {
    if (download) {
      if (s.protocolMode) {
        if (dszLog != nullptr) {
          checkIo(dszLog->writeLine(cleanOutsideText(" KIVO DL-B " + baseName(path).str() + "." +
                                                     extensionText(path).str())));
        }
      } else {
        writeBbsLines(door, r, "Download", time, path, kilobytes);
      }
      queueCounterUpdate(door, booked);
      s.anyFileSent = true;
      if (!s.protocolMode) {
        caller.setDownloads(saturatingAdd(caller.downloads(), 1));
        caller.setDownloadKb(saturatingAdd(caller.downloadKb(), kilobytes));
        caller.setExtraDownloadKb(saturatingAdd(caller.extraDownloadKb(), kilobytes));
        caller.setDownloadKbAllowance(saturatingSubtract(caller.downloadKbAllowance(), kilobytes));
      }
    } else if (upload) {
      writeBbsLines(door, r, "Upload", time, path, kilobytes);
      if (s.filesReceived < INT16_MAX) ++s.filesReceived;
      caller.setUploads(saturatingAdd(caller.uploads(), 1));
      caller.setUploadKb(saturatingAdd(caller.uploadKb(), kilobytes));
    }
  } else if (r.rate() != 0 && r.status() == TransferResult::kProblem) {
    writeDoorLog(door, "> " + time.str() + "  PROBLEMS WITH UPLOADING/DUPLICATE");
  } else if (r.rate() != 0 && r.status() == TransferResult::kAborted) {
    writeDoorLog(door, "> " + time.str() + "  ABORTED THE TRANSFER");
  } else if (r.rate() == 0) {
    writeDoorLog(door, "> " + time.str() + "  ONLY VIRIFIED");
  }
}

}  // namespace

PString resultPath(const TransferResult& r) {
  // The NUL cut comes first, then leading spaces are skipped and the next space ends the path: "
  // C:\UP\A.ZIP  X" gives "C:\UP\A.ZIP". A field of blanks gives an empty path.
  std::string_view s = cutAtNul(r.fileName());
  std::size_t start = s.find_first_not_of(' ');
  if (start == std::string_view::npos) return PString();
  std::size_t end = s.find(' ', start);
  return PString(s.substr(start, end == std::string_view::npos ? end : end - start));
}

PString bookedResultPath(const TransferResult& r, const std::vector<PString>& directories) {
  // NUL pads the field: anything but padding after the first NUL is a name
  // with a NUL inside.
  std::string_view field = r.fileName();
  std::size_t nul = field.find('\0');
  if (nul != std::string_view::npos &&
      field.find_first_not_of(std::string_view("\0 ", 2), nul) != std::string_view::npos) {
    return PString();
  }
  const PString path = resultPath(r);
  for (char c : path.view()) {
    if (static_cast<std::uint8_t>(c) < 32 || c == 127) return PString();
  }
  const PString name = path.substr(directoryOf(path).length());
  if (name.empty()) return PString();  // a directory only
  RealEntry entry;
  if (!realEntry(path.view(), entry) || (entry.exists && !entry.isRegularFile)) return PString();
  for (const PString& d : directories) {
    if (!d.empty() && realDirectory(d.view()) == entry.directory) {
      return endsInSeparator(d) ? d + name : d + (d[0] == '/' ? "/" : "\\") + name;
    }
  }
  return PString();
}

PString resultNameText(const PString& path) {
  // The whole name: an 8.3 name is the same as its name and extension
  // parts, and a long one is not cut to another file's name.
  const std::size_t cut = path.view().find_last_of("\\/:");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

PString resultTimeText(const TransferResult& r) {
  return twoDigits(r.hour()) + ":" + twoDigits(r.minute()) + ":" + twoDigits(r.second());
}

PString resultDayText(const TransferResult& r) { return twoDigits(r.day()); }

PString monthName(std::uint8_t month) {
  // Also keeps the index below in range, since month 0 would reach before the start of kMonths.
  if (month < 1 || month > 12) return "???";
  return PString(kMonths[month - 1]);
}

PString resultDescription(const TransferResult& r) {
  // The cut to 46 comes before the trim, so leading blanks use up part of the room. A field of
  // nothing but blanks or control bytes ends up empty, and processRecord then asks the caller.
  std::string d(cutAtNul(r.description()).substr(0, kDescriptionShown));
  for (char& c : d) {
    if (!printable(static_cast<std::uint8_t>(c))) c = ' ';
  }
  return PString(asciiTrim(d));
}

std::uint64_t kilobytesOf(std::int64_t size) {
  // Rounds down but not below 1: sizes up to 2047 give 1, and 2048 gives 2. A negative size also
  // gives 1.
  std::uint64_t k = size > 0 ? static_cast<std::uint64_t>(size) / 1024 : 0;
  return k == 0 ? 1 : k;
}

std::uint16_t saturatingAdd(std::uint16_t total, std::uint64_t amount) {
  std::uint64_t sum = static_cast<std::uint64_t>(total) + amount;
  // The separate test of amount covers a sum that wrapped round in 64 bits. 65000 plus 1000 gives
  // 65535.
  if (amount > UINT16_MAX || sum > UINT16_MAX) return UINT16_MAX;
  return static_cast<std::uint16_t>(sum);
}

std::uint16_t saturatingSubtract(std::uint16_t total, std::uint64_t amount) {
  return amount >= total ? 0 : static_cast<std::uint16_t>(total - amount);
}

PString descriptionCharacters() {
  PString allowed;
  for (int c = 32; c <= 254; ++c) {
    if (c != 127) allowed += static_cast<char>(c);
  }
  return allowed;
}

void processTransferResults(Door& door) {
  DoorKit& kit = door.kit;
  TextFile dsz;
  TextFile* dszLog = nullptr;
  std::optional<std::string> dszName = kitEnvironmentUpperCase(kit, "DSZLOG");
  if (dszName && !dszName->empty()) {
    if (dsz.create(*dszName) != 0) errorExit(door, "Cannot rewrite " + *dszName, true);
    dszLog = &dsz;
  }
  door.state.anyFileSent = false;
  door.transfer.sentNames.clear();

  RecordFile<TransferResult::kSize> results;
  if (results.open(kResultsFile, Access::Read, Share::DenyNone) != 0) {
    if (dszLog != nullptr) checkIo(dsz.close());
    return;
  }
  std::int64_t size = 0;
  checkIo(results.file().size(size));
  const std::int64_t whole = size / static_cast<std::int64_t>(TransferResult::kSize);
  const std::int64_t rest = size % static_cast<std::int64_t>(TransferResult::kSize);
  for (std::int64_t n = 0; n < whole; ++n) {
    TransferResult r;
    checkIo(results.readNext(r));
    processRecord(door, r, dszLog);
  }
  if (rest != 0) {
    writeDoorLog(door, "\xFE ERROR: interfac.$$$ ends inside a record, its last " +
                           std::to_string(rest) + " bytes were not processed");
  }
  checkIo(results.close());
  checkIo(removeFile(kResultsFile));
  if (dszLog != nullptr) checkIo(dsz.close());
}

bool requestMatchesName(std::string_view entry, std::string_view name) {
  if (wildcardMatch(entry, name)) return true;
  // "README." matches README but not README.TXT, whose name has a dot. The size test keeps a lone
  // "." from shrinking to an empty pattern.
  if (entry.size() >= 2 && entry.back() == '.' && name.find('.') == std::string_view::npos)
    return wildcardMatch(entry.substr(0, entry.size() - 1), name);
  return false;
}

void reportUnmatchedRequests(Door& door) {
  DoorKit& kit = door.kit;
  const DoorState& s = door.state;
  TextFile list;
  if (list.openRead(kRequestListName) != 0) return;
  bool first = true;
  while (!list.eof()) {
    PString line;
    checkIo(list.readLine(line));
    // A line of RemoteAccess's FILES.LST in protocol mode: outside text.
    const std::string entry(asciiTrim(cleanOutsideText(line.view())));
    if (entry.empty()) continue;
    bool matched = false;
    for (const std::string& name : door.transfer.sentNames) {
      if (requestMatchesName(entry, name)) {
        matched = true;
        break;
      }
    }
    if (matched) continue;
    logEvent(door, "No file sent for " + entry);
    if (first) {
      sayBothLine(kit, "");
      first = false;
    }
    sayBoth(kit, s.secondaryColourCode);
    sayBoth(kit, "No file was sent for ");
    sayBoth(kit, s.primaryColourCode);
    sayBothLine(kit, entry);
  }
  checkIo(list.close());
}

}  // namespace kivo
