#include "door/ratios.h"

#include "door/door.h"
#include "door/door_exit.h"
#include "doorkit/text_display.h"
#include "platform/dosfile.h"
#include "platform/fatal_io.h"
#include "support/strings.h"

namespace kivo {

std::vector<PString> limitWords(const PString& line) {
  std::vector<PString> words;
  std::string_view s = line.view();
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t start = s.find_first_not_of(' ', pos);
    if (start == std::string_view::npos) break;
    std::size_t end = s.find(' ', start);
    if (end == std::string_view::npos) end = s.size();
    words.emplace_back(s.substr(start, end - start));
    pos = end;
  }
  return words;
}

// The level is compared as text, so for level 50 a first word of 050 does not match.
bool limitsLineApplies(const PString& line, std::uint16_t securityLevel) {
  if (line.length() < 7) return false;
  std::vector<PString> words = limitWords(line);
  return !words.empty() && words[0] == intToText(securityLevel);
}

// With R 3 and 2 uploads, 9 downloads pass (6 > 6 fails) and 10 are over (7 > 6). The largest
// product, 65535 x 32767, still fits 32 signed bits.
bool overRatio(std::int16_t ratio, std::uint16_t uploaded, std::uint16_t downloaded) {
  const std::int32_t r = ratio, u = uploaded, d = downloaded;
  return r != 0 && d > r && d - r > u * r;
}

void readLimits(Door& door) {
  DoorKit& kit = door.kit;
  TextFile limits;
  if (limits.openRead("limits.ctl") != 0 &&
      limits.openRead((kit.ra.raDirectory + "limits.ctl").view()) != 0) {
    writeDoorLog(door, "> limits.ctl not found, not using ratio's");
    door.state.config.setUseRatios(false);
    return;
  }
  const std::uint16_t level = kit.ra.exitInfo.securityLevel();
  std::optional<PString> found;
  // The first matching line wins, even when it proves too short below.
  while (!limits.eof()) {
    PString line;
    checkIo(limits.readLine(line));
    if (limitsLineApplies(line, level)) {
      found = line;
      break;
    }
  }
  checkIo(limits.close());
  if (!found) {
    writeDoorLog(door, "> No security level found for this user in limits.ctl");
    door.state.config.setUseRatios(false);
    return;
  }
  std::vector<PString> words = limitWords(*found);
  if (words.size() < 8) {
    writeDoorLog(door, "> No ratio's set in limits.ctl for this user");
    door.state.config.setUseRatios(false);
    return;
  }
  door.transfer.filesRatio = textToInt(words[7]);
  // A line of exactly 8 words sets no kilobyte ratio, and 0 makes overRatio false.
  door.transfer.kilobyteRatio = words.size() >= 9 ? textToInt(words[8]) : 0;
}

void checkRatio(Door& door, bool show) {
  DoorKit& kit = door.kit;
  const ExitInfo& caller = kit.ra.exitInfo;
  if (overRatio(door.transfer.filesRatio, caller.uploads(), caller.downloads())) {
    if (show) showTextFile(kit, "ratio", PString());
    door.state.transferLimit = 1;
    return;
  }
  // Reached only when the files ratio is kept, so at most one explanation is shown.
  if (overRatio(door.transfer.kilobyteRatio, caller.uploadKb(), caller.downloadKb())) {
    if (show) showTextFile(kit, "ratiok", PString());
    door.state.transferLimit = 1;
  }
}

}  // namespace kivo
