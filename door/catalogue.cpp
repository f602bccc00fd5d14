#include "door/catalogue.h"

#include <algorithm>

#include "door/counters.h"
#include "door/door.h"
#include "door/door_files.h"
#include "doorkit/console.h"
#include "doorkit/fossil.h"
#include "platform/dos_directory.h"
#include "platform/dosfile.h"
#include "platform/fatal_io.h"
#include "platform/outside_text.h"
#include "platform/update_lock.h"
#include "support/strings.h"

namespace kivo {
namespace {

constexpr int kNameColumn = 13;
constexpr int kPageEnd = 21;

}  // namespace

PString catalogueName(const PString& directory) {
  if (directory.empty()) return "FILES.BBS";
  PString name = directory;
  char last = static_cast<char>(directory[directory.length() - 1]);
  if (last != '\\' && last != '/' && last != ':') name += '\\';
  name += "FILES.BBS";
  return name;
}

bool isCatalogueCharacter(std::uint8_t c) {
  return (c >= 32 && c <= 126) || (c >= 128 && c <= 254);
}

std::string catalogueEntryLine(const PString& fileName, const PString& description, bool keepCase) {
  std::string line = keepCase ? fileName.str() : upperCase(fileName).str();
  // A long name is followed by one space, so the description stays apart.
  line.resize(std::max(line.size() + 1, std::size_t{kNameColumn}), ' ');
  line += description.view();
  for (char& c : line) {
    if (!isCatalogueCharacter(static_cast<std::uint8_t>(c))) c = ' ';
  }
  return line;
}

std::string catalogueContinuationLine(std::string_view text) {
  std::string line = std::string(kNameColumn, ' ') + "| " + std::string(text);
  for (char& c : line) {
    if (!isCatalogueCharacter(static_cast<std::uint8_t>(c))) c = ' ';
  }
  return line;
}

void appendCatalogueEntry(const PString& directory, const PString& fileName,
                          const PString& description, bool keepCase,
                          const std::vector<std::string>& continuation) {
  const PString name = catalogueName(directory);
  UpdateLock lock;
  checkIo(lock.acquire(name.view(), kCatalogueLockWaitMs, true));
  settleCounterJournal(name);
  std::string text;
  {
    File old;
    checkIo(old.open(name.view(), Access::Read, Share::DenyNone));
    std::int64_t size = 0;
    checkIo(old.size(size));
    text.assign(static_cast<std::size_t>(size), '\0');
    checkIo(old.read(text.data(), text.size()));
    checkIo(old.close());
  }
  // The append rule of DOS text files: the text ends at a byte 26 among
  // its last 128 bytes, and the entry starts a line of its own.
  const std::size_t tail = text.size() > 128 ? text.size() - 128 : 0;
  const std::size_t mark = text.find('\x1A', tail);
  if (mark != std::string::npos) text.resize(mark);
  if (!text.empty() && text.back() != '\n' && text.back() != '\r') text += "\r\n";
  text += catalogueEntryLine(fileName, description, keepCase) + "\r\n";
  for (const std::string& more : continuation) text += catalogueContinuationLine(more) + "\r\n";
  // The new catalogue is written beside the old one and renamed over it,
  // as the counters do: a reader never finds it half written, whether the
  // door is killed in the middle or the disk is full (the old one stays).
  const std::size_t cut = name.view().find_last_of("\\/:");
  const PString fresh =
      (cut == std::string_view::npos ? PString() : name.substr(0, cut + 1)) + "files.bak";
  File out;
  int r = out.create(fresh.view(), Access::Write, Share::DenyAll);
  if (r == 0) r = out.write(text.data(), text.size());
  int closed = out.isOpen() ? out.close() : 0;
  if (r == 0) r = closed;
  if (r == 0) r = lock.replaceWith(fresh.view());
  if (r != 0) {
    removeFile(fresh.view());
    fatalIoError(r);
  }
}

PString fileAreaLine(int number, const PString& name) {
  PString line = "File Area ";
  line += intToText(number);
  // Keeps the colons in line for one- and two-digit numbers: "3 :" and "12:".
  if (number < 10) line += ' ';
  line += ":  ";
  line += properCase(name);
  return line;
}

void showFileAreas(Door& door) {
  DoorKit& kit = door.kit;
  const DoorState& s = door.state;
  clearScreen(kit);
  RecordFile<FileArea::kSize> areas;
  checkIo(areas.open(s.filesRaName.view(), Access::Read, Share::DenyNone));
  std::uint32_t count = 0;
  checkIo(areas.count(count));  // a cut-off record at the end is no area

  writeBoth(kit, s.primaryColourCode);
  writeBothLine(kit, "You have access to the following file areas:");
  writeBoth(kit, s.secondaryColourCode);
  writeBothLine(kit, "");
  int lines = 2;

  for (std::uint32_t n = 1; n <= count && n <= kFileAreaRecordLimit; ++n) {
    FileArea area;
    checkIo(areas.readNext(area));
    if (areaAccessible(area, kit.ra.exitInfo)) {
      writeBothLine(kit, fileAreaLine(static_cast<int>(n), cleanOutsideText(area.name().view())));
      ++lines;
    }
    if (lines == kPageEnd) {
      writeBothLine(kit, "");
      writeBoth(kit, "Continue [Y/n]:");
      std::uint8_t key = getKeyPattern(kit);
      if (key == 'N' || key == 'n') {
        checkIo(areas.close());
        return;
      }
      clearScreen(kit);
      writeBoth(kit, s.secondaryColourCode);
      lines = 0;
    }
  }

  waitForEnter(door);
  checkIo(areas.close());
}

void waitForEnter(Door& door) {
  DoorKit& kit = door.kit;
  writeBothLine(kit, "");
  writeBoth(kit, door.state.primaryColourCode);
  writeBoth(kit, kit.ra.raConfig.enterPrompt());
  for (;;) {
    if (!kit.console.localMode && !carrierPresent(kit)) break;
    if (getKeyPattern(kit) == 13) break;
  }
}

}  // namespace kivo
