#include "door/file_request.h"

#include <algorithm>
#include <string>

#include "door/catalogue.h"
#include "door/door.h"
#include "door/door_exit.h"
#include "door/door_files.h"
#include "door/transfer_launch.h"
#include "door/transfer_results.h"
#include "doorkit/console.h"
#include "doorkit/text_display.h"
#include "platform/dos_directory.h"
#include "platform/dosfile.h"
#include "platform/fatal_io.h"
#include "support/strings.h"

namespace kivo {
namespace {

// The prompt draws 78 blanks and a closing mark, then puts the opening mark over the first blank,
// which leaves 77 cells for typing.
constexpr int kLongestRequest = 77;

std::vector<PString> spaceWords(const PString& s) {
  std::vector<PString> words;
  std::string_view v = s.view();
  std::size_t pos = 0;
  while ((pos = v.find_first_not_of(' ', pos)) != std::string_view::npos) {
    std::size_t end = v.find(' ', pos);
    if (end == std::string_view::npos) end = v.size();
    words.emplace_back(v.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

}  // namespace

PString fileRequestCharacters() {
  PString allowed;
  for (char c = 'A'; c <= 'Z'; ++c) allowed += c;
  for (char c = 'a'; c <= 'z'; ++c) allowed += c;
  for (char c = '0'; c <= '9'; ++c) allowed += c;
  allowed += " .+*_@^=><!\"#$%&()?-";
  return allowed;
}

PString requestEntry(const PString& word, const PString& defaultExtension, bool longNames) {
  const bool dot = word.view().find('.') != std::string_view::npos;
  if (longNames) return dot ? word : word + defaultExtension;
  PString entry = upperCase(word);
  if (!dot) {
    entry = leftPart(entry, 8);
    entry += defaultExtension;
  }
  return rightPart(entry, 12);
}

std::size_t longestRequestName(const std::vector<PString>& directories) {
  std::size_t shortest = directories.empty() ? 0 : TransferResult::kFileNameLength;
  for (const PString& d : directories) shortest = std::min(shortest, d.length());
  return TransferResult::kFileNameLength - shortest;
}

void enterFileRequest(Door& door) {
  DoorKit& kit = door.kit;
  const DoorState& s = door.state;
  const PString extension = s.config.defaultExtension();
  writeBoth(kit, s.secondaryColourCode);
  writeBothLine(kit, "Enter the name(s) of the file(s) that you want to download: ('?' for help)");
  writeBothLine(kit, "(Seperate multiple files with spaces, Wildcards ok, Entension " + extension +
                         " default);");
  writeBoth(kit, std::string(78, ' ') + "<");
  writeBoth(kit, "\r>");
  writeBoth(kit, s.primaryColourCode);
  const PString input =
      stripChar('B', ' ', inputLine(kit, fileRequestCharacters(), 0, kLongestRequest));
  if (input.empty()) return;
  if (input == "?") {
    if (!showTextFile(kit, s.config.helpFile(), PString()))
      writeBothLine(kit, "Helpfile not found");
    return;
  }
  const bool longNames = s.bimodemConfig.linuxFileBase();
  const std::size_t longest = longestRequestName(areaDirectories(s));
  std::vector<PString> entries;
  bool refused = false;
  for (const PString& word : spaceWords(input)) {
    PString entry = requestEntry(word, extension, longNames);
    if (entry.length() <= longest) {
      entries.push_back(entry);
      continue;
    }
    // No area's directory and this name fit in the transfer's results.
    if (!refused) writeBothLine(kit, "");
    refused = true;
    logEvent(door, "Name too long: " + entry.str());
    writeBoth(kit, s.secondaryColourCode);
    writeBoth(kit, "This name is too long (at most " + std::to_string(longest) + " characters): ");
    writeBoth(kit, s.primaryColourCode);
    writeBothLine(kit, entry);
  }
  if (entries.empty()) {
    waitForEnter(door);
    return;
  }
  if (!anyRequestedFile(areaDirectories(s), entries)) {
    // Nothing to send: the caller hears it here instead of waiting in a
    // transfer that has no file.
    if (!refused) writeBothLine(kit, "");
    for (const PString& entry : entries) {
      logEvent(door, "No file found for " + entry.str());
      writeBoth(kit, s.secondaryColourCode);
      writeBoth(kit, "No file was found for ");
      writeBoth(kit, s.primaryColourCode);
      writeBothLine(kit, entry);
    }
    waitForEnter(door);
    return;
  }
  TextFile list;
  checkIo(list.create(kRequestListName));
  for (const PString& entry : entries) checkIo(list.writeLine(entry.view()));
  checkIo(list.close());
  door.transfer.requestListFromEntry = true;
  startTransfer(door);
}

bool anyRequestedFile(const std::vector<PString>& directories,
                      const std::vector<PString>& entries) {
  for (const PString& d : directories) {
    std::vector<DirEntry> files;
    if (listDirectory(d.view(), "", files) != 0) continue;
    for (const DirEntry& f : files) {
      if (f.isDirectory || f.name.empty() || f.name[0] == '.') continue;
      for (const PString& e : entries) {
        if (requestMatchesName(e.view(), f.name)) return true;
      }
    }
  }
  return false;
}

}  // namespace kivo
