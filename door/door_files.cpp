// kivo.cfg, DORINFO1.DEF, the transfer program's files, the path list file
// and protocol-mode detection.
#include "door/door_files.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/door_exit.h"
#include "doorkit/console.h"
#include "doorkit/kit_clock.h"
#include "platform/dosfile.h"
#include "platform/fatal_io.h"
#include "platform/program_end.h"
#include "platform/version.h"
#include "support/date_text.h"
#include "support/strings.h"

namespace kivo {
namespace {

// Read-only opens with no sharing mode of their own share with everybody:
// other nodes read the same kivo.cfg, transfer configuration and FILES.RA.
constexpr OpenMode kReadShared{Access::Read, Share::DenyNone};

// A configuration failure: bell, 0xFE and the text, local screen only.
[[noreturn]] void configFailure(Door& door, const PString& text) {
  writeLocalLine(door.kit, "\x07\xFE ERROR: " + text);
  endProgram(0);
}

}  // namespace

PString configFileName(const std::vector<std::string>& arguments) {
  PString name = "kivo.cfg";
  for (const std::string& a : arguments) {
    PString arg(a);
    if (upperCase(leftPart(arg, 2)) == "/C") name = arg.substr(2);
  }
  return name;
}

void readDoorConfig(Door& door) {
  const PString name = configFileName(door.setup.arguments);
  RecordFile<DoorConfig::kSize> file;
  bool opened = file.open(name.view(), kReadShared) == 0;
  if (!opened && !door.setup.programDirectory.empty()) {
    opened = file.open((PString(door.setup.programDirectory) + name).view(), kReadShared) == 0;
  }
  if (!opened) configFailure(door, "Configfile " + name + " not found, run KIVOCFG.EXE");
  if (file.read(0, door.state.config) != 0) {
    configFailure(door, "problems reading configfile " + name + ", please re-install KIVO");
  }
  checkIo(file.close());
  door.state.hotKeySet = PString(door.state.config.hotKeys());
}

void readDorInfo(Door& door) {
  DoorKit& kit = door.kit;
  kit.console.localMode = false;
  TextFile file;
  if (file.openRead("dorinfo1.def") != 0) stopWithError(door, "DorInfo1.Def not found");
  PString line;
  for (int i = 0; i < 3; ++i) checkIo(file.readLine(line));
  checkIo(file.readLine(line));
  checkIo(file.close());
  door.state.bbsPort = leftPart(line, 50);

  const PString& port = door.state.bbsPort;
  if (port == "COM0") {
    kit.console.localMode = true;
  } else if (port == "COM1" || port == "COM2" || port == "COM3" || port == "COM4") {
    kit.fossil.port = static_cast<std::uint8_t>(port[3] - '1');
  } else {
    stopWithError(door, "Invalid fossil port number (only 1-4 allowed)");
  }
}

bool areaAllowed(const FileArea& area, const ExitInfo& caller) {
  return area.flagsAllow(caller.flagBytes());
}

bool areaAccessible(const FileArea& area, const ExitInfo& caller) {
  return !area.strView(FileArea::kName, FileArea::kNameLength).empty() &&
         caller.securityLevel() >= area.security() && areaAllowed(area, caller);
}

namespace {

// The area's line (without its line end) at the end of text.
void appendPathListLine(std::string& text, const FileArea& area) {
  const std::string_view path = area.strView(FileArea::kPath, FileArea::kPathLength);
  text += path;
  // A host directory ends in "/": "/srv/files/games\" names nothing.
  if (!path.empty() && path[0] == '/') {
    if (path.back() != '/') text += '/';
    return;
  }
  // A line of 41 characters is fine here: the path list is a text file.
  if (path.empty() || path.back() != '\\') text += '\\';
}

}  // namespace

PString pathListLine(const FileArea& area) {
  std::string line;
  appendPathListLine(line, area);
  return PString(line);
}

void addAreaDirectory(DoorState& s, std::string_view directory) {
  s.areaPathList += directory;
  s.areaPathEnds.push_back(static_cast<std::uint32_t>(s.areaPathList.size()));
  s.areaPathList += "\r\n";
}

std::vector<PString> areaDirectories(const DoorState& s) {
  std::vector<PString> out;
  out.reserve(s.areaPathEnds.size());
  const std::string_view text = s.areaPathList;
  std::size_t at = 0;
  for (std::uint32_t end : s.areaPathEnds) {
    out.emplace_back(text.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

void writePathList(Door& door) {
  DoorState& s = door.state;
  const ExitInfo& caller = door.kit.ra.exitInfo;
  RecordFile<FileArea::kSize> areas;
  if (areas.open(s.filesRaName.view(), kReadShared) != 0) {
    stopWithError(door, "Unable to find FILES.RA");
  }
  TextFile list;
  if (list.create(s.pathListName.view()) != 0) {
    stopWithError(door, ("Cannot (re)write " + s.pathListName).view());
  }
  // Whole records only: a record cut short at the end holds no area.
  std::uint32_t records = 0;
  checkIo(areas.count(records));
  // Read in blocks of whole records: one read for many areas, not one (and
  // a seek) per area.
  constexpr std::uint32_t kBlockRecords = 256;
  std::vector<std::uint8_t> block(kBlockRecords * FileArea::kSize);
  FileArea area;
  std::string& listText = s.areaPathList;
  listText.clear();
  s.areaPathEnds.clear();
  checkIo(areas.seekRecord(0));
  for (std::uint32_t first = 0; first < records; first += kBlockRecords) {
    const std::uint32_t n = std::min(kBlockRecords, records - first);
    checkIo(areas.file().read(block.data(), n * FileArea::kSize));
    for (std::uint32_t k = 0; k < n; ++k) {
      std::memcpy(area.bytes.data(), block.data() + k * FileArea::kSize, FileArea::kSize);
      if (!areaAccessible(area, caller)) continue;
      appendPathListLine(listText, area);
      s.areaPathEnds.push_back(static_cast<std::uint32_t>(listText.size()));
      listText += "\r\n";
    }
  }
  checkIo(list.write(listText));
  checkIo(list.close());
  checkIo(areas.close());
  s.pathListLevel = caller.securityLevel();
  s.pathListFlags = caller.flagBytes();
}

void followCallerRights(Door& door) {
  const DoorState& s = door.state;
  const ExitInfo& caller = door.kit.ra.exitInfo;
  if (s.pathListName.empty()) return;  // not written yet
  if (caller.securityLevel() == s.pathListLevel && caller.flagBytes() == s.pathListFlags) return;
  writePathList(door);
  logEvent(door, "Security level now " + std::to_string(caller.securityLevel()) +
                     ", the path list holds " + std::to_string(s.areaPathEnds.size()) + " areas");
}

void prepareDoor(Door& door) {
  DoorKit& kit = door.kit;
  DoorState& s = door.state;

  // 1.-3. The transfer program and its configuration must be there.
  s.bimodemProgram = extractWords(s.config.bimodemCommand(), 1, 1);
  s.bimodemConfigName = s.config.bimodemConfigFile();
  {
    TextFile program;
    if (program.openRead(s.bimodemProgram.view()) != 0) {
      stopWithError(door, (s.bimodemProgram + " not found !").view());
    }
    checkIo(program.close());
  }
  {
    RecordFile<BimodemConfig::kSize> config;
    if (config.open(s.bimodemConfigName.view(), kReadShared) != 0) {
      stopWithError(door, (s.bimodemConfigName + " not found !").view());
    }
    if (config.read(0, s.bimodemConfig) != 0) stopWithError(door, "cannot read bimodem.cfg file");
    checkIo(config.close());
  }

  // 4. The call's header in the door log.
  writeDoorLog(door, "");
  writeDoorLog(door, repeatChar(72, '-'));
  PString start = "> On ";
  start += dateText(kit.hostClock);
  start += " at ";
  start += kit.clock.timeText();
  start += " ";
  start += kit.ra.exitInfo.userName();
  start += " entered KIVO v" KIVO_VERSION;
  if (!kit.console.localMode && kit.hooks.callerAddress) {
    const std::string address = kit.hooks.callerAddress(kit.fossil.port);
    if (!address.empty()) start += (" from " + address).c_str();
  }
  writeDoorLog(door, start);
  door.state.callLogged = true;

  // 5.-8. The path list file: the download directories this caller may use.
  {
    RecordFile<FileArea::kSize> areas;
    s.filesRaName = "FILES.RA";
    if (areas.open(s.filesRaName.view(), kReadShared) != 0) {
      s.filesRaName = kit.ra.raDirectory + "FILES.RA";
      if (areas.open(s.filesRaName.view(), kReadShared) != 0) {
        stopWithError(door, "Unable to find FILES.RA");
      }
    }
    checkIo(areas.close());
  }
  s.pathListName = s.bimodemConfig.pathListFile();
  writePathList(door);

  // 9. Started from PROTOCOL.RA.
  for (const std::string& a : door.setup.arguments) {
    if (upperCase(PString(a)) != "/D") continue;
    writeDoorLog(door, "> Using KIVO from PROTOCOL.RA");
    s.protocolMode = true;
    std::optional<std::string> dszlog = kitEnvironmentUpperCase(kit, "DSZLOG");
    if (!dszlog || dszlog->empty())
      errorExit(door, "Cannot find DSZLOG environment variable", false);
  }

  // 10. A normal start hands the time spent in the door back to the BBS.
  if (!s.protocolMode) kit.ra.keepTimeFields = false;
}

}  // namespace kivo
