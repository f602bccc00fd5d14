#include "door/file_request.h"

#include <string>

#include "door/door.h"
#include "door/transfer_launch.h"
#include "doorkit/console.h"
#include "doorkit/text_display.h"
#include "platform/dosfile.h"
#include "platform/fatal_io.h"
#include "support/strings.h"

namespace kivo {
namespace {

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

PString requestEntry(const PString& word, const PString& defaultExtension) {
  PString entry = upperCase(word);
  bool dot = entry.view().find('.') != std::string_view::npos;
  if (!dot) {
    entry = leftPart(entry, 8);
    entry += defaultExtension;
  }
  return rightPart(entry, 12);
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
  TextFile list;
  checkIo(list.create(kRequestListName));
  for (const PString& word : spaceWords(input)) {
    checkIo(list.writeLine(requestEntry(word, extension).view()));
  }
  checkIo(list.close());
  door.transfer.requestListFromEntry = true;
  startTransfer(door);
}

}  // namespace kivo
