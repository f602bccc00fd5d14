#include "door/catalogue.h"

#include "door/counters.h"
#include "door/door.h"
#include "doorkit/console.h"
#include "doorkit/fossil.h"
#include "platform/dosfile.h"
#include "platform/fatal_io.h"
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

std::string catalogueEntryLine(const PString& fileName, const PString& description) {
  std::string line = upperCase(fileName).str();
  if (line.size() < kNameColumn) line.resize(kNameColumn, ' ');
  line += description.view();
  for (char& c : line) {
    if (!isCatalogueCharacter(static_cast<std::uint8_t>(c))) c = ' ';
  }
  return line;
}

void appendCatalogueEntry(const PString& directory, const PString& fileName,
                          const PString& description) {
  const PString name = catalogueName(directory);
  UpdateLock lock;
  checkIo(lock.acquire(name.view(), kCatalogueLockWaitMs, true));
  settleCounterJournal(name);
  File file;
  checkIo(file.open(name.view(), Access::ReadWrite, Share::DenyWrite));
  std::int64_t size = 0;
  checkIo(file.size(size));
  // The append rule of DOS text files: the text ends at a byte 26 among
  // its last 128 bytes, and the entry starts a line of its own.
  const std::int64_t tailStart = size > 129 ? size - 129 : 0;
  std::string tail(static_cast<std::size_t>(size - tailStart), '\0');
  checkIo(file.seek(tailStart));
  checkIo(file.read(tail.data(), tail.size()));
  std::int64_t end = size;
  std::size_t mark = tail.find('\x1A', size - tailStart > 128 ? 1 : 0);
  if (mark != std::string::npos) end = tailStart + static_cast<std::int64_t>(mark);
  std::string text;
  const std::size_t before = static_cast<std::size_t>(end - tailStart);
  if (end > 0 && tail[before - 1] != '\n' && tail[before - 1] != '\r') text = "\r\n";
  text += catalogueEntryLine(fileName, description) + "\r\n";
  // Written in one piece; a disk too full for all of it leaves the
  // catalogue as it was (cut back to its old end), never with half a line.
  std::size_t written = 0;
  int r = file.seek(end);
  if (r == 0) r = file.write(text.data(), text.size(), written);
  if (r == 0 && written < text.size()) r = dosError::kDiskWrite;
  const std::int64_t newEnd = r == 0 ? end + static_cast<std::int64_t>(text.size()) : end;
  int cut = file.truncate(r == 0 || end < size ? newEnd : size);
  int closed = file.close();
  checkIo(r);
  checkIo(cut);
  checkIo(closed);
}

PString fileAreaLine(int number, const PString& name) {
  PString line = "File Area ";
  line += intToText(number);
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
      writeBothLine(kit, fileAreaLine(static_cast<int>(n), area.name()));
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

  writeBothLine(kit, "");
  writeBoth(kit, s.primaryColourCode);
  writeBoth(kit, kit.ra.raConfig.enterPrompt());
  for (;;) {
    if (!kit.console.localMode && !carrierPresent(kit)) break;
    if (getKeyPattern(kit) == 13) break;
  }
  checkIo(areas.close());
}

}  // namespace kivo
