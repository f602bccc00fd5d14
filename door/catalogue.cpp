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
  TextFile file;
  checkIo(file.append(name.view()));
  checkIo(file.writeLine(catalogueEntryLine(fileName, description)));
  checkIo(file.close());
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
