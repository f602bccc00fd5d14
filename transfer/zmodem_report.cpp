#include "transfer/zmodem_report.h"

#include "platform/ascii.h"
#include "platform/child_process.h"

namespace kivo {
namespace {

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// A decimal number after optional spaces; advances s past it.
bool takeNumber(std::string_view& s, std::uint64_t& value) {
  s = asciiTrim(s, " \t");
  std::size_t i = 0;
  value = 0;
  // Stops after 19 digits: 9999999999999999999 still fits 64 bits, while a twentieth digit could
  // overflow. Digits beyond that stay in s.
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i < 19) {
    value = value * 10 + static_cast<std::uint64_t>(s[i] - '0');
    ++i;
  }
  if (i == 0) return false;
  s.remove_prefix(i);
  return true;
}

// Printable ASCII without the space, minus the listed punctuation. The dot is on the list, so a
// dot inside the base name turns into "_".
bool dosNameCharacter(unsigned char c) {
  if (c < 0x21 || c > 0x7E) return false;
  for (char bad : std::string_view("\"*+,./:;<=>?[\\]|")) {
    if (c == static_cast<unsigned char>(bad)) return false;
  }
  return true;
}

char dosCharacter(unsigned char c) {
  if (c >= 'a' && c <= 'z') return asciiUpper(static_cast<char>(c));
  return dosNameCharacter(c) ? static_cast<char>(c) : '_';
}

// Cuts first and then maps byte by byte, so the result is at most max characters; a two-byte UTF-8
// letter within the cut becomes "__".
std::string dosPart(std::string_view s, std::size_t max) {
  std::string out;
  for (char c : s.substr(0, max)) out.push_back(dosCharacter(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

ProtocolFile* LrzszMessages::current() { return files_.empty() ? nullptr : &files_.back(); }

void LrzszMessages::message(std::string_view raw, std::int64_t nowMs) {
  // The trimmed copy serves to recognise a message; names are cut from raw, so that blanks at the
  // end of a name survive and it can still match the file on disk.
  std::string_view line = asciiTrim(raw, " \t");
  if (line.empty()) return;
  const std::string_view start = side_ == ProtocolSide::Send ? "Sending: " : "Receiving: ";
  const std::string_view bytes = side_ == ProtocolSide::Send ? "Bytes Sent:" : "Bytes received:";
  if (startsWith(line, start)) {
    ProtocolFile f;
    // The name is the rest of the line as the program wrote it.
    std::string_view name = raw.substr(raw.find(start) + start.size());
    f.name = std::string(name);
    f.startMs = f.endMs = nowMs;
    files_.push_back(std::move(f));
    return;
  }
  if (startsWith(line, bytes)) {
    ProtocolFile* f = current();
    // A byte line with no file, or one after the end line, is dropped, so a closed record keeps
    // its count and end time.
    if (f == nullptr || f->finished) return;
    std::string_view rest = line.substr(bytes.size());
    std::uint64_t done = 0;
    if (!takeNumber(rest, done)) return;
    std::uint64_t total = 0;
    rest = asciiTrim(rest, " \t");
    if (!rest.empty() && rest.front() == '/') {
      rest.remove_prefix(1);
      if (!takeNumber(rest, total)) return;
      // For sz the total stays 0, which makes whole() skip its length test; sendFiles compares the
      // count with the file on disk instead.
      if (side_ == ProtocolSide::Receive) f->total = total;
    }
    f->bytes = done;
    f->endMs = nowMs;
    // Progress reports carry an estimate of the time left; the end line does not.
    if (rest.find("ETA") == std::string_view::npos) f->finished = true;
    return;
  }
  notes_.emplace_back(line);
  // A refusal names its file; rz refuses an existing name before it reports
  // the file at all, so a refusal of another name is a file of its own.
  auto refused = [&](std::string_view name) {
    ProtocolFile* f = current();
    // A finished record stands for a transfer that went through, so a later refusal of the same
    // name gets a record of its own and leaves that one whole.
    if (f == nullptr || f->finished || f->name != name) {
      ProtocolFile n;
      n.name = std::string(name);
      n.startMs = n.endMs = nowMs;
      files_.push_back(std::move(n));
      f = current();
    }
    f->skipped = true;
  };
  if (side_ == ProtocolSide::Send) {
    if (startsWith(line, "sz: skipped: ")) refused(raw.substr(raw.find(": skipped: ") + 11));
    return;
  }
  constexpr std::string_view kExists = "file exists, skipped: ";
  if (std::size_t at = raw.find(kExists); at != std::string_view::npos) {
    refused(raw.substr(at + kExists.size()));
    return;
  }
  ProtocolFile* f = current();
  if (f == nullptr) return;
  if (line.find("Security Violation") != std::string_view::npos) {
    f->violation = true;
  } else if (startsWith(line, "rz: cannot open ")) {
    f->skipped = true;
  } else if (startsWith(line, "rz: ") && line.size() > 13 &&
             line.substr(line.size() - 9) == " removed.") {
    // "rz: " and " removed." take 4 and 9 characters, so a length above 13 means that a name
    // stands between them.
    f->removed = true;
  }
}

UploadName checkUploadName(std::string_view received, bool longNames) {
  UploadName result;
  // The name to log for a refused file: every character a DOS name cannot
  // hold (the dots and separators included) as "_", at most 12.
  std::string shown;
  for (char c : received.substr(0, 12)) {
    unsigned char u = static_cast<unsigned char>(c);
    shown.push_back(u == '.' ? '_' : dosCharacter(u));
  }
  result.dosName = shown;
  if (received.empty()) return result;
  for (char c : received) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return result;  // Unusable
  }
  if (received == "." || received == ".." ||
      received.find_first_of("/\\:") != std::string_view::npos) {
    result.verdict = UploadNameVerdict::LeavesDirectory;
    return result;
  }
  if (received.front() == '.') {
    result.verdict = UploadNameVerdict::DotFile;
    return result;
  }
  result.verdict = UploadNameVerdict::Accepted;
  if (longNames) {
    // Whole and in its case; what a catalogue line, a results record or a
    // shell would take apart becomes "_".
    result.dosName.clear();
    for (char c : received) {
      unsigned char u = static_cast<unsigned char>(c);
      const bool safe =
          u > ' ' && u < 0x7F && std::string_view("\"*?<>|").find(c) == std::string_view::npos;
      result.dosName.push_back(safe ? c : '_');
    }
    return result;
  }
  std::size_t dot = received.rfind('.');
  std::string_view base = dot == std::string_view::npos ? received : received.substr(0, dot);
  std::string_view ext =
      dot == std::string_view::npos ? std::string_view() : received.substr(dot + 1);
  std::string name = dosPart(base, 8);
  std::string extension = dosPart(ext, 3);
  result.dosName = extension.empty() ? name : name + "." + extension;
  return result;
}

namespace {
// The fallback supplies the program when the setting has no words, so callers can use the first
// word as the program's name.
std::vector<std::string> programWords(std::string_view setting, std::string_view fallback) {
  std::vector<std::string> words = parameterWords(setting);
  if (words.empty()) words = parameterWords(fallback);
  return words;
}
}  // namespace

std::vector<std::string> sendArguments(std::string_view setting,
                                       const std::vector<std::string>& hostPaths) {
  std::vector<std::string> args = programWords(setting, kDefaultSendCommand);
  args.insert(args.end(), {"--binary", "-vv"});
  // A path starting with "/" or "./" cannot be taken for an option.
  for (const std::string& p : hostPaths) args.push_back(p.starts_with('/') ? p : "./" + p);
  return args;
}

std::vector<std::string> receiveArguments(std::string_view setting) {
  std::vector<std::string> args = programWords(setting, kDefaultReceiveCommand);
  // With --restricted rz refuses some names itself, which ends up as a violation in the account;
  // the names it lets through still go through checkUploadName.
  args.insert(args.end(), {"--binary", "--restricted", "-vv"});
  return args;
}

}  // namespace kivo
