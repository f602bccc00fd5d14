/*
 * Loads the BBS's configuration and caller records into the kit, derives console, bell and time
 * state from them, and writes the caller record back when the door is done. Order matters:
 * readRaConfig fills the RA directory and configuration, readExitInfo the caller's name, and
 * findNodeNumber relies on all three. Each file is open only within one function, so between calls
 * the copies in kit.ra are what the door works on. Startup failures end the program through
 * stopWith, so the code after such a check can count on success.
 */
#include "doorkit/ra_files.h"

#include <string>

#include "doorkit/console.h"
#include "platform/dosfile.h"
#include "platform/fatal_io.h"
#include "platform/program_end.h"
#include "support/strings.h"

namespace kivo {
namespace {

constexpr std::uint8_t kConfigMode = 0x20;     // read, deny write
constexpr std::uint8_t kExitReadMode = 0x10;   // read, deny all
constexpr std::uint8_t kExitWriteMode = 0x11;  // write, deny all
constexpr std::uint8_t kUserOnMode = 0x40;     // read, deny none

constexpr std::string_view kExitInfoName = "EXITINFO.BBS";

// A system-file message: 0xFE, " ERROR: " and the text, local screen only.
[[noreturn]] void stopWith(DoorKit& kit, std::string_view text, int code) {
  std::string line = "\xFE ERROR: ";
  line += text;
  writeLocalLine(kit, line);
  endProgram(code);
}

// Stores the code in the kit before ending, so the kit's exit code and the one passed to
// endProgram agree.
[[noreturn]] void exitInfoFailure(DoorKit& kit, std::string_view text) {
  kit.exit.kitExitCode = 1;
  stopWith(kit, text, kit.exit.kitExitCode);
}

}  // namespace

namespace raFilesDetail {

// "22:30" gives 2230. The hour needs two digits: in "7:05" the first two characters are "7:",
// which is no number, so the result is 5.
std::uint16_t bellClockValue(const PString& time) {
  int hh = textToInt(leftPart(time, 2));
  int mm = textToInt(rightPart(time, 2));
  return static_cast<std::uint16_t>(hh * 100 + mm);
}

// With 800 to 2200, 2230 is quiet. With 2200 to 600, 2300 sounds because it is not below start,
// and 1200 is quiet because it lies between end and start. Equal times leave a single sounding
// minute.
bool bellQuietAt(std::uint16_t now, std::uint16_t start, std::uint16_t end) {
  if (start <= end) return now < start || now > end;
  // Over midnight: sounding from start to 23:59 and from 00:00 to end.
  return now < start && now > end;
}

PString textFilePathWithSlash(const PString& path) {
  PString p = path;
  if (p.empty() || p[p.length() - 1] != '\\') p += '\\';
  return leftPart(p, 60);
}

// The limits come before the cast because a bare cast would wrap: 70000 would be stored as 4464.
std::uint16_t storedMinutes(std::int32_t minutes) {
  if (minutes < 0) return 0;
  if (minutes > 65535) return 65535;
  return static_cast<std::uint16_t>(minutes);
}

}  // namespace raFilesDetail

void readRaDirectory(DoorKit& kit) {
  std::optional<std::string> ra = kitEnvironment(kit, "RA");
  // The empty check also protects the index of the last character below.
  if (!ra || ra->empty()) {
    stopWith(kit, "RA environment variable not found", kit.exit.kitExitCode);
  }
  PString dir(*ra);
  if (dir[dir.length() - 1] != '\\') dir += '\\';
  kit.ra.raDirectory = dir;
}

void readRaConfig(DoorKit& kit) {
  readRaDirectory(kit);
  const PString fromRa = kit.ra.raDirectory + "CONFIG.RA";
  RecordFile<RaConfig::kSize> file;
  OpenMode mode = openModeFromDos(kConfigMode);
  // The current directory wins; the RA directory is tried only when the first open fails.
  if (file.open("CONFIG.RA", mode) != 0 && file.open(fromRa.view(), mode) != 0) {
    stopWith(kit, (fromRa + " not found").view(), kit.exit.kitExitCode);
  }
  if (file.read(0, kit.ra.raConfig) != 0) {
    // The message names the RA directory wherever the file was opened.
    stopWith(kit, ("Cannot read " + fromRa).view(), kit.exit.kitExitCode);
  }
  checkIo(file.close());

  const RaConfig& config = kit.ra.raConfig;
  kit.term.localMonochrome = config.monochromeScreen() != 0;
  kit.ra.directVideo = config.directVideo() != 0;
  kit.ra.snowCheck = config.snowCheck() != 0;

  // The bell window, once: the flag is not recomputed as the day goes on.
  TimeOfDay t = kit.hostClock.timeOfDay();
  // Same scale as bellClockValue, so 22:05 is 2205 and the values compare directly.
  auto now = static_cast<std::uint16_t>(t.hour * 100 + t.minute);
  kit.term.bellQuiet =
      raFilesDetail::bellQuietAt(now, raFilesDetail::bellClockValue(config.bellStartTime()),
                                 raFilesDetail::bellClockValue(config.bellEndTime()));

  // Changes only the copy in memory; CONFIG.RA is already closed.
  kit.ra.raConfig.setTextFilePath(
      raFilesDetail::textFilePathWithSlash(config.textFilePath()).view());
  kit.console.morePromptText = config.morePrompt();
}

void readExitInfo(DoorKit& kit) {
  RecordFile<ExitInfo::kSize> file;
  if (file.open(kExitInfoName, openModeFromDos(kExitReadMode)) != 0) {
    exitInfoFailure(kit, "Could not open exitinfo.bbs");
  }
  // Read into a local first, so the kit's record is replaced only after the read and close
  // succeed.
  ExitInfo record;
  if (file.read(0, record) != 0) exitInfoFailure(kit, "Could not read exitinfo.bbs");
  checkIo(file.close());

  ExitInfo& e = kit.ra.exitInfo;
  e = record;
  kit.console.ansiEnabled = e.hasAnsi();
  kit.console.avatarEnabled = e.hasAvatar();
  kit.console.pageLength = e.screenLength();
  // Wide copies: 40000 minutes stay 40000, not a negative count.
  kit.time.minutesLeft = e.timeLeft();
  kit.time.minutesSpent = e.minutesUsed();
}

void writeExitInfo(DoorKit& kit) {
  ExitInfo& e = kit.ra.exitInfo;
  // Cuts hh:mm:ss to hh:mm. This is stamped even when keepTimeFields leaves the minutes alone.
  e.setReturnTime(leftPart(kit.clock.timeText(), 5).view());
  if (!kit.ra.keepTimeFields) {
    e.setTimeLeft(raFilesDetail::storedMinutes(kit.time.minutesLeft));
    e.setMinutesUsed(raFilesDetail::storedMinutes(kit.time.minutesSpent));
  }
  RecordFile<ExitInfo::kSize> file;
  if (file.open(kExitInfoName, openModeFromDos(kExitWriteMode)) != 0) {
    exitInfoFailure(kit, "Problems writing exitinfo.bbs");
  }
  checkIo(file.write(0, e));
  checkIo(file.close());
}

std::uint16_t findNodeNumber(DoorKit& kit) {
  if (kit.ra.raConfig.multiLine() == 0) return 1;
  RecordFile<UserOnRecord::kSize> file;
  const PString name = kit.ra.raDirectory + "USERON.BBS";
  if (file.open(name.view(), openModeFromDos(kUserOnMode)) != 0) return 1;
  std::uint32_t records = 0;
  if (file.count(records) != 0) return 1;
  const PString caller = upperCase(kit.ra.exitInfo.userName());
  std::uint16_t node = 0;
  UserOnRecord record;
  // Line numbers are 16-bit; a file with more records than that is no
  // USERON.BBS of ours.
  if (records > 65535) records = 65535;
  for (std::uint32_t i = 0; i < records; ++i) {
    if (file.read(i, record) != 0) return 1;
    if (upperCase(record.name()) == caller) node = static_cast<std::uint16_t>(i + 1);
  }
  file.close();  // read-only: nothing to lose
  return node;
}

void installExitInfoWriter(DoorKit& kit) {
  // The hook holds a reference, so the kit must stay alive and in place for as long as the hook
  // can be called.
  kit.hooks.writeExitInfo = [&kit] { writeExitInfo(kit); };
}

}  // namespace kivo
