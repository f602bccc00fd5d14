// Arbitrary bytes as one of the on-disk records the door reads at start:
// EXITINFO.BBS, CONFIG.RA, FILES.RA, kivo.cfg, the transfer configuration
// (BIMODEM.CFG) or LIMITS.CTL, in the sample BBS tree of kivo-mkbbs with
// every other file as kivo-mkbbs writes it. The door starts up, shows the
// file-area list and works out the caller's ratio; every way of ending
// (an error stop, a fatal input/output error) must be a ProgramEnd, never
// a crash, a hang or undefined behaviour. What it shows must fit the
// screen model (the local screen's cursor stays on it).
//
// Input: byte 0 chooses the file (its value modulo 6) and, by bit 3, a call
// on a line at 2400 bps instead of a local call; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "door/catalogue.h"
#include "door/door.h"
#include "door/door_run.h"
#include "door/ratios.h"
#include "doorkit/kit.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_drives.h"
#include "fakes/fake_event_wait.h"
#include "fakes/fake_keyboard.h"
#include "fakes/fake_line.h"
#include "fakes/fake_speaker.h"
#include "mkbbs/sample_bbs.h"
#include "platform/ascii.h"
#include "platform/program_end.h"

namespace {

constexpr std::string_view kRecords[] = {"EXITINFO.BBS", "CONFIG.RA",   "FILES.RA",
                                         "KIVO.CFG",     "BIMODEM.CFG", "LIMITS.CTL"};

kivo::FakeDrives& drives() {
  static kivo::FakeDrives d;
  static bool once = [] {
    d.addDrive('C', "c");
    return true;
  }();
  (void)once;
  return d;
}

bool endsWithNoCase(std::string_view path, std::string_view name) {
  return path.size() >= name.size() &&
         kivo::equalNoCase(path.substr(path.size() - name.size()), name) &&
         (path.size() == name.size() || path[path.size() - name.size() - 1] == '/');
}

// The sample tree, with the chosen record's file replaced by `bytes`.
void writeTree(bool onLine, std::string_view record, std::string_view bytes) {
  kivo::FakeDrives& d = drives();
  std::filesystem::remove_all(d.host("c"));
  kivo::SampleOptions options;
  options.hostRoot = d.host("c");
  options.speed = onLine ? 2400 : 0;
  for (const kivo::SampleFile& f : kivo::buildSampleBbs(options).files) {
    const std::string path = "c/" + f.path;
    d.makeDir(path.substr(0, path.rfind('/')));
    const bool chosen = endsWithNoCase(f.path, record) &&
                        (record != "EXITINFO.BBS" || f.path.find("NODE1") != std::string::npos);
    std::ofstream(d.host(path), std::ios::binary | std::ios::trunc)
        << (chosen ? std::string(bytes) : f.bytes);
  }
  d.setCurrentDirectory(d.host("c/RA/NODE1"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool onLine = (data[0] & 8) != 0;
  const std::string_view record = kRecords[data[0] % 6];
  writeTree(onLine, record, std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));

  kivo::FakeClock clock;
  kivo::FakeLine line(&clock);
  kivo::FakeKeyboard keyboard(&clock);
  kivo::FakeSpeaker speaker(&clock);
  kivo::FakeEventWait events(clock);
  kivo::DoorKit kit(clock, line, keyboard, speaker, events);
  kit.hooks.environment = [](std::string_view name) -> std::optional<std::string> {
    if (kivo::equalNoCase(name, "RA")) return std::string("C:\\RA");
    return std::nullopt;
  };
  // Answers for the area list's pages and any question, then the line goes.
  line.type("\r\r\r\r");
  line.dropCarrierAfterSent = 200000;
  kivo::Door door(kit);
  try {
    kivo::startUp(door);
    kivo::showFileAreas(door);
    kivo::checkRatio(door, true);
  } catch (const kivo::ProgramEnd&) {
    // An error stop or a fatal input/output error: a way out, not a fault.
  }
  const kivo::Screen& s = kit.screen;
  if (s.cursorColumn() < 1 || s.cursorColumn() > kivo::Screen::kColumns || s.cursorRow() < 1 ||
      s.cursorRow() > kivo::Screen::kRows)
    __builtin_trap();
  return 0;
}
