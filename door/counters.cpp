#include "door/counters.h"

#include <array>
#include <bit>
#include <cstring>
#include <random>

#include "door/door.h"
#include "door/door_exit.h"
#include "door/transfer_output.h"
#include "platform/ascii.h"
#include "platform/dos_directory.h"
#include "platform/dos_drives.h"
#include "platform/dosfile.h"
#include "platform/fast_hash.h"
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
  const std::size_t column = nameColumnWidth(line);
  std::string name(line.substr(0, column));
  if (name.size() < column) name.resize(column, ' ');
  if (name.back() != ' ') name += ' ';  // a long name alone on its line
  std::string description = line.size() > column ? std::string(asciiTrim(line.substr(column))) : "";

  std::string out = name;
  out += f.open;
  // A counter: the opening bracket, one or more digits, the closing bracket.
  std::size_t end = 1;
  while (end < description.size() && isAsciiDigit(description[end])) ++end;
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

std::size_t nameColumnWidth(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space < kNameColumn || line.size() <= kNameColumn) return kNameColumn;
  return space == std::string_view::npos ? line.size() : space + 1;
}

std::string catalogueKey(std::string_view line) {
  return asciiUpper(asciiTrim(line.substr(0, nameColumnWidth(line))));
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
  const std::size_t cut = path.view().find_last_of("\\/:");
  return asciiUpper(cut == std::string_view::npos ? path.view() : path.view().substr(cut + 1));
}

namespace {

// The prefilter of the catalogue rewrite: one bit per hash of a key, so a
// line whose name column can match no key skips building its key and the
// map look-up. The hash is of the name column as catalogueKey reads it.
class KeyFilter {
 public:
  explicit KeyFilter(const std::map<std::string, int>& counts) {
    for (const auto& [key, count] : counts) {
      if (count > 0) set(hashOf(key));
    }
  }
  // Whether the line's name column may be one of the keys.
  bool mayHold(std::string_view line) const {
    // catalogueKey's trim of spaces, by hand: asciiTrim would call memchr
    // for every byte.
    std::size_t b = 0, e = std::min(line.size(), nameColumnWidth(line));
    while (b < e && line[b] == ' ') ++b;
    while (e > b && line[e - 1] == ' ') --e;
    const std::uint32_t h = hashOf(line.substr(b, e - b));
    return (bits_[(h >> 6) & (kWords - 1)] >> (h & 63)) & 1;
  }

 private:
  // The same hash for a key and for a line's trimmed column, without case:
  // its length and its first and last eight bytes (fewer when shorter), each
  // in upper case eight at a time.
  static std::uint32_t hashOf(std::string_view s) {
    const std::size_t n = s.size();
    std::uint64_t first = 0, last = 0;
    if (n >= 8) {
      std::memcpy(&first, s.data(), 8);
      std::memcpy(&last, s.data() + n - 8, 8);
    } else {
      for (std::size_t i = 0; i < n; ++i)
        first |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(s[i])) << (8 * i);
      last = first;
    }
    std::uint64_t h =
        (upper8(first) * 0x9E3779B97F4A7C15ULL) ^ (upper8(last) * 0xC2B2AE3D27D4EB4FULL) ^ n;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ULL;
    return static_cast<std::uint32_t>(h >> 32);
  }
  // The eight bytes of v with a-z in upper case: a byte gets 0x20 off when
  // it is below 0x80, at least 'a' and at most 'z'.
  static std::uint64_t upper8(std::uint64_t v) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
    const std::uint64_t low7 = v & ~kHighs;
    const std::uint64_t atLeastA = low7 + kOnes * (0x80 - 'a');
    const std::uint64_t aboveZ = low7 + kOnes * (0x80 - 'z' - 1);
    const std::uint64_t lower = atLeastA & ~aboveZ & ~v & kHighs;
    return v ^ (lower >> 2);
  }
  static constexpr std::size_t kWords = 64;  // 4096 bits
  void set(std::uint32_t h) { bits_[(h >> 6) & (kWords - 1)] |= std::uint64_t{1} << (h & 63); }
  std::array<std::uint64_t, kWords> bits_{};
};

}  // namespace

namespace {

// The first CR or LF from pos on (size when none), eight bytes a step:
// find_first_of would call memchr for every byte. A byte equal to CR or LF
// is a zero byte of the word XORed with it; the lowest flagged byte of
// (v - 0x01..) & ~v & 0x80.. is always a true zero.
std::size_t lineEndAt(const char* text, std::size_t pos, std::size_t size) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  auto zeroFlags = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  while (pos + 8 <= size) {
    std::uint64_t word;
    std::memcpy(&word, text + pos, 8);
    const std::uint64_t flags = zeroFlags(word ^ (kOnes * '\r')) | zeroFlags(word ^ (kOnes * '\n'));
    if (flags != 0) {
      // The lowest flagged byte of either is the first line end (bytes in
      // memory order on a little-endian machine).
      if constexpr (std::endian::native == std::endian::little)
        return pos + static_cast<std::size_t>(std::countr_zero(flags) / 8);
      break;
    }
    pos += 8;
  }
  while (pos < size && text[pos] != '\r' && text[pos] != '\n') ++pos;
  return pos;
}

}  // namespace

std::string raiseCatalogueCounters(std::string_view catalogue,
                                   const std::map<std::string, int>& counts,
                                   const CounterFormat& format) {
  std::size_t eof = catalogue.find('\x1A');
  if (eof != std::string_view::npos) catalogue = catalogue.substr(0, eof);
  const KeyFilter filter(counts);
  const char* const text = catalogue.data();
  const std::size_t size = catalogue.size();
  std::string out;
  out.reserve(size + 64);
  // Lines that stay as they are go to the output in stretches, not one by
  // one: `copied` is where the stretch not yet copied begins.
  std::size_t copied = 0;
  std::size_t pos = 0;
  while (pos < size) {
    const std::size_t end = lineEndAt(text, pos, size);
    std::size_t next = end;
    if (end == size) {
      next = size;
    } else if (text[end] == '\r' && end + 1 < size && text[end + 1] == '\n') {
      next = end + 2;
    } else {
      next = end + 1;
    }
    const std::string_view line = catalogue.substr(pos, end - pos);
    if (line.size() <= kLongestRaisedLine && filter.mayHold(line)) {
      auto hit = counts.find(catalogueKey(line));
      if (hit != counts.end() && hit->second > 0) {
        std::string raised(line);
        for (int i = 0; i < hit->second; ++i) raised = raiseCounter(raised, format);
        out.append(catalogue.substr(copied, pos - copied));
        out += raised;
        copied = end;
      }
    }
    pos = next;
  }
  out.append(catalogue.substr(copied));
  return out;
}

void queueCounterUpdate(Door& door, const PString& path) {
  if (!door.state.config.useDownloadCounters() || door.state.protocolMode) return;
  TextFile work;
  checkIo(work.appendOrCreate(kCounterWorkFile));
  checkIo(work.writeLine(path.view()));
  checkIo(work.close());
}

// ---------------------------------------------------------------------------
// Exactly once through any crash
//
// Replacing a catalogue and taking its paths out of the work file are two
// steps, so each rewrite is first recorded on both sides:
//  - the work file gets an intent line ('*', a random id, the catalogue's
//    content hash before and after, the catalogue's name) and the paths it
//    covers are marked pending ('?');
//  - the catalogue's journal kiv@coun.jnl, beside FILES.BBS, gets the same
//    id and hashes, marked pending.
// Then the catalogue is replaced and the work file loses the intent and
// its paths. Whoever takes the catalogue's lock
// next settles what a dead run left there: a pending entry whose after-hash
// the catalogue shows has landed (marked so), any other pending entry has
// not (dropped). Every writer of the catalogue settles before it changes
// anything, so the verdict is never lost to a later change. The node that
// died reads its verdict at its next update: landed, its pending paths go;
// otherwise they are counted again from the catalogue as it is.
namespace {

constexpr std::string_view kJournalName = "kiv@coun.jnl";
constexpr std::string_view kJournalNew = "kiv@coun.jn$";
constexpr char kIntentMark = '*';
constexpr char kPendingMark = '?';

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 14695981039346656037ULL;
  for (char c : text) {
    h ^= static_cast<std::uint8_t>(c);
    h *= 1099511628211ULL;
  }
  return h;
}

std::string hex(std::uint64_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[v & 15];
    v >>= 4;
  }
  return out;
}

std::vector<std::string> spaceFields(std::string_view line) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while ((pos = line.find_first_not_of(' ', pos)) != std::string_view::npos) {
    std::size_t end = line.find(' ', pos);
    if (end == std::string_view::npos) end = line.size();
    out.emplace_back(line.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

std::vector<std::string> textLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    if (end > pos) lines.emplace_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

// The file `name` beside a catalogue (same directory).
PString besideCatalogue(const PString& catalogue, std::string_view name) {
  std::size_t cut = catalogue.view().find_last_of("\\/:");
  PString out = cut == std::string_view::npos ? PString() : catalogue.substr(0, cut + 1);
  out += PString(name);
  return out;
}

// Reads a whole file; a missing one reads as empty.
int readFileIfAny(const PString& name, std::string& out) {
  out.clear();
  File file;
  int r = file.open(name.view(), Access::Read, Share::DenyNone);
  if (r == dosError::kFileNotFound) return 0;
  if (r != 0) return r;
  r = readWhole(file, out);
  int c = file.close();
  return r != 0 ? r : c;
}

// Puts a file holding `text` in place of `name` in one step (written under
// `temp` beside it, then renamed over it); empty text removes the file.
int replaceSmallFile(const PString& name, const PString& temp, std::string_view text) {
  if (text.empty()) {
    int r = removeFile(name.view());
    return r == dosError::kFileNotFound ? 0 : r;
  }
  File file;
  if (int r = file.create(temp.view(), Access::Write, Share::DenyAll)) return r;
  int r = file.write(text.data(), text.size());
  int c = file.close();
  if (r == 0) r = c;
  if (r == 0) r = renameFile(temp.view(), name.view());
  if (r != 0) removeFile(temp.view());
  return r;
}

struct JournalEntry {
  std::string id, node, before, after;
  bool landed = false;
};

std::vector<JournalEntry> parseJournal(std::string_view text) {
  std::vector<JournalEntry> entries;
  for (const std::string& line : textLines(text)) {
    std::vector<std::string> f = spaceFields(line);
    if (f.size() != 5 || (f[4] != "P" && f[4] != "L")) continue;
    entries.push_back({f[0], f[1], f[2], f[3], f[4] == "L"});
  }
  return entries;
}

std::string journalText(const std::vector<JournalEntry>& entries) {
  std::string text;
  for (const JournalEntry& e : entries) {
    text += e.id + " " + e.node + " " + e.before + " " + e.after + (e.landed ? " L" : " P");
    text += "\r\n";
  }
  return text;
}

// A catalogue's text with its content hash in this version's form, and in
// the older form when a recorded hash asks for it (worked out once).
class ContentNow {
 public:
  explicit ContentNow(std::string_view text) : text_(text), hash_(contentHash(text)) {}
  const std::string& hash() const { return hash_; }
  bool matches(std::string_view recorded) const {
    if (recorded == hash_) return true;
    if (recorded.find('+') != std::string_view::npos) return false;
    if (!older_) older_ = std::to_string(text_.size()) + "-" + hex(fnv1a(text_));
    return recorded == *older_;
  }

 private:
  std::string_view text_;
  std::string hash_;
  mutable std::optional<std::string> older_;
};

// Settles what dead runs left (the catalogue's lock held, `now` its
// content): a pending entry whose after-hash the catalogue shows has
// landed, any other pending one has not and goes. Entries of `ownNode` are
// this node's own, already settled on its side: they go too (none when
// empty).
bool settleJournal(std::vector<JournalEntry>& entries, const ContentNow& now,
                   const std::string& ownNode) {
  bool changed = false;
  std::vector<JournalEntry> kept;
  for (JournalEntry& e : entries) {
    if (!ownNode.empty() && e.node == ownNode) {
      changed = true;
      continue;
    }
    if (!e.landed) {
      changed = true;
      if (!now.matches(e.after)) continue;
      e.landed = true;
    }
    kept.push_back(e);
  }
  entries.swap(kept);
  return changed;
}

// The intent line of a work file.
struct WorkIntent {
  std::string id, before, after;
  PString catalogue;
};

std::optional<WorkIntent> parseIntent(std::string_view line) {
  if (line.empty() || line[0] != kIntentMark) return std::nullopt;
  std::vector<std::string> f = spaceFields(line.substr(1));
  if (f.size() < 4) return std::nullopt;
  // The catalogue's name is the rest of the line (it may hold spaces).
  std::size_t at = 1;
  for (int i = 0; i < 3; ++i) {
    at = line.find_first_not_of(' ', at);
    at = line.find(' ', at);
  }
  at = line.find_first_not_of(' ', at);
  return WorkIntent{f[0], f[1], f[2], PString(line.substr(at))};
}

std::string workFileText(const std::vector<PString>& paths) {
  std::string text;
  for (const PString& p : paths) {
    text += p.str();
    text += "\r\n";
  }
  return text;
}

// This node's name in the journals: the hash of its work file's host path.
std::string nodeTag() {
  std::string host;
  resolveDosPath(kCounterWorkFile, host);
  return hex(fnv1a(host));
}

std::string newIntentId() {
  std::random_device device;
  std::uint64_t v = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  return hex(v);
}

// What the work file's owner does with its pending paths around one rewrite.
struct WorkBookkeeping {
  const std::vector<PString>* group;  // the paths this rewrite counts
  const std::vector<PString>* rest;   // the paths still to count afterwards
  const std::vector<PString>* now;    // the work file's paths before it
  std::string node;
};

constexpr std::string_view kCannotRewrite =
    "cannot rewrite/close files.bbs while updating counters";

// Raises the keyed counters of one catalogue in one rewrite under its lock.
void rewriteCatalogue(Door& door, const PString& directory,
                      const std::map<std::string, int>& counts, const CounterFormat& format,
                      const WorkBookkeeping* book) {
  const PString catalogue = directory + "files.bbs";
  const PString fresh = directory + "files.bak";
  const PString journal = directory + PString(kJournalName);
  const PString journalNew = directory + PString(kJournalNew);
  const PString cannotRewrite = "Cannot rewrite " + directory + "files.bbs";
  // A directory without a catalogue has no counters: one error line, and
  // its paths leave the work file, so the node's next call is clean.
  auto noCatalogue = [&] {
    writeDoorLog(door,
                 errorLine("No catalogue " + catalogue.str() + ", its download counters stay"));
    if (book)
      checkIo(replaceSmallFile(PString(kCounterWorkFile), PString(kWorkFileNew),
                               workFileText(*book->rest)));
  };
  UpdateLock lock;
  int r = lock.acquire(catalogue.view(), kCatalogueLockWaitMs);
  if (r == dosError::kFileNotFound || r == dosError::kPathNotFound) return noCatalogue();
  if (r != 0) errorExit(door, cannotRewrite.view(), true);

  std::string text;
  {
    File old;
    if (int o = old.open(catalogue.view(), Access::Read, Share::DenyNone)) {
      if (o == dosError::kFileNotFound || o == dosError::kPathNotFound) return noCatalogue();
      errorExit(door, cannotRewrite.view(), true);
    }
    checkIo(readWhole(old, text));
    checkIo(old.close());
  }
  const ContentNow now(text);
  const std::string& before = now.hash();
  std::string journalBytes;
  checkIo(readFileIfAny(journal, journalBytes));
  std::vector<JournalEntry> entries = parseJournal(journalBytes);
  bool journalChanged = settleJournal(entries, now, book ? book->node : std::string());

  const std::string raised = raiseCatalogueCounters(text, counts, format);
  if (raised == text) {
    // Nothing of it is catalogued: nothing to replace.
    if (journalChanged) replaceSmallFile(journal, journalNew, journalText(entries));
    if (book)
      checkIo(replaceSmallFile(PString(kCounterWorkFile), PString(kWorkFileNew),
                               workFileText(*book->rest)));
    return;
  }
  const std::string after = contentHash(raised);

  std::string id;
  if (book) {
    id = newIntentId();
    std::string work;
    work += kIntentMark;
    work += id + " " + before + " " + after + " " + catalogue.str() + "\r\n";
    for (const PString& p : *book->group) {
      work += kPendingMark;
      work += p.str() + "\r\n";
    }
    work += workFileText(*book->rest);
    if (replaceSmallFile(PString(kCounterWorkFile), PString(kWorkFileNew), work) != 0) {
      errorExit(door, kCannotRewrite, true);
    }
    entries.push_back({id, book->node, before, after, false});
    journalChanged = true;
  }
  // Nothing has landed yet: a failure from here on takes the intent back
  // (the lock is still held), so the work file is as it was. When even that
  // fails, the next run finds the catalogue at its before-hash.
  auto fail = [&](std::string_view message) {
    removeFile(fresh.view());
    if (book) {
      replaceSmallFile(PString(kCounterWorkFile), PString(kWorkFileNew), workFileText(*book->now));
      std::erase_if(entries, [&](const JournalEntry& e) { return e.id == id; });
      replaceSmallFile(journal, journalNew, journalText(entries));
    }
    errorExit(door, message, true);
  };
  // A verdict that cannot be kept must not be lost to this rewrite.
  if (journalChanged && replaceSmallFile(journal, journalNew, journalText(entries)) != 0) {
    fail(kCannotRewrite);
  }

  File out;
  int created = out.create(fresh.view(), Access::Write, Share::DenyAll);
  int written = created == 0 ? out.write(raised.data(), raised.size()) : 0;
  int closed = created == 0 ? out.close() : 0;
  if (created != 0 || written != 0 || closed != 0) fail(kCannotRewrite);
  if (lock.replaceWith(fresh.view()) != 0) fail(cannotRewrite.view());
  if (!book) return;
  // Landed: the work file forgets the counted paths. The journal is not
  // touched again: from the rename on, another node may already hold the
  // new catalogue's lock. It marks the entry landed; this node drops it at
  // its next rewrite of the catalogue, so each node leaves at most one.
  if (replaceSmallFile(PString(kCounterWorkFile), PString(kWorkFileNew),
                       workFileText(*book->rest)) != 0) {
    errorExit(door, "Cannot update download counters ?!", true);
  }
}

// Takes up the intent a dead run of this node left in its work file: its
// pending paths go when the rewrite landed and become plain paths again
// when it did not. Returns the work file's paths afterwards.
std::vector<PString> recoverWorkFile(Door& door, const std::vector<std::string>& lines,
                                     const std::string& node) {
  std::optional<WorkIntent> intent;
  std::vector<PString> plain, pending, all;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    if (line[0] == kIntentMark) {
      if (!intent) intent = parseIntent(line);
    } else if (line[0] == kPendingMark) {
      pending.emplace_back(std::string_view(line).substr(1));
      all.push_back(pending.back());
    } else {
      plain.emplace_back(line);
      all.push_back(plain.back());
    }
  }
  if (!intent && pending.empty()) return plain;

  bool landed = false;
  if (intent) {
    const PString& catalogue = intent->catalogue;
    const PString journal = besideCatalogue(catalogue, kJournalName);
    UpdateLock lock;
    int r = lock.acquire(catalogue.view(), kCatalogueLockWaitMs);
    if (r == dosError::kFileNotFound || r == dosError::kPathNotFound) {
      // The catalogue is gone since: its paths go on as plain ones, and
      // the update reports the missing catalogue as for any other.
      checkIo(
          replaceSmallFile(PString(kCounterWorkFile), PString(kWorkFileNew), workFileText(all)));
      return all;
    }
    if (r != 0) errorExit(door, ("Cannot rewrite " + catalogue).view(), true);
    std::string text, journalBytes;
    {
      File file;
      checkIo(file.open(catalogue.view(), Access::Read, Share::DenyNone));
      checkIo(readWhole(file, text));
      checkIo(file.close());
    }
    checkIo(readFileIfAny(journal, journalBytes));
    std::vector<JournalEntry> entries = parseJournal(journalBytes);
    const ContentNow now(text);
    for (const JournalEntry& e : entries) {
      if (e.id == intent->id) landed = e.landed || now.matches(e.after);
    }
    std::vector<PString> kept = landed ? plain : all;
    if (replaceSmallFile(PString(kCounterWorkFile), PString(kWorkFileNew), workFileText(kept)) !=
        0) {
      errorExit(door, "Cannot update download counters ?!", true);
    }
    if (settleJournal(entries, now, node)) {
      replaceSmallFile(journal, besideCatalogue(catalogue, kJournalNew), journalText(entries));
    }
    return kept;
  }
  // Pending paths without an intent line: no rewrite was recorded for them.
  checkIo(replaceSmallFile(PString(kCounterWorkFile), PString(kWorkFileNew), workFileText(all)));
  return all;
}

}  // namespace

std::string contentHash(std::string_view text) {
  return std::to_string(text.size()) + "+" + hex(hash64(text));
}

bool contentHashMatches(std::string_view recorded, std::string_view text) {
  return ContentNow(text).matches(recorded);
}

void settleCounterJournal(const PString& catalogue) {
  const PString journal = besideCatalogue(catalogue, kJournalName);
  std::string journalBytes;
  checkIo(readFileIfAny(journal, journalBytes));
  if (journalBytes.empty()) return;
  std::string text;
  checkIo(readFileIfAny(catalogue, text));
  std::vector<JournalEntry> entries = parseJournal(journalBytes);
  if (settleJournal(entries, ContentNow(text), std::string())) {
    checkIo(
        replaceSmallFile(journal, besideCatalogue(catalogue, kJournalNew), journalText(entries)));
  }
}

void updateCatalogueCounters(Door& door, const PString& directory,
                             const std::vector<PString>& paths) {
  std::optional<CounterFormat> format = counterFormatOf(door.state.config.counterFormat());
  if (!format) return;
  std::map<std::string, int> counts;
  for (const PString& p : paths) ++counts[counterKey(p)];
  rewriteCatalogue(door, directory, counts, *format, nullptr);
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

  std::vector<std::string> lines;
  {
    TextFile work;
    if (work.openRead(kCounterWorkFile) != 0) {
      errorExit(door, "Cannot update download counters ?!", true);
    }
    while (!work.eof()) {
      PString line;
      checkIo(work.readLine(line));
      if (!line.empty()) lines.push_back(line.str());
    }
    checkIo(work.close());
  }

  std::optional<CounterFormat> format = counterFormatOf(s.config.counterFormat());
  if (!format) {
    writeDoorLog(door,
                 errorLine("Download counter format " + std::to_string(s.config.counterFormat()) +
                           " is not 1 to 12, no counters updated"));
    sayBothLine(kit, "");
    sayBothLine(kit, "");
    return;
  }

  const std::string node = nodeTag();
  const std::vector<PString> paths = recoverWorkFile(door, lines, node);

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
    // The work file keeps exactly the paths not yet counted.
    std::vector<PString> rest;
    std::vector<PString> now;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (groupOf[i] > g) rest.push_back(paths[i]);
      if (groupOf[i] >= g) now.push_back(paths[i]);
    }
    std::map<std::string, int> counts;
    for (const PString& p : groups[g]) ++counts[counterKey(p)];
    WorkBookkeeping book{&groups[g], &rest, &now, node};
    rewriteCatalogue(door, directories[g], counts, *format, &book);
    sayBoth(kit, dots);
  }
  if (groups.empty()) rewriteWorkFile({});
  sayBothLine(kit, "");
  sayBothLine(kit, "");
}

}  // namespace kivo
