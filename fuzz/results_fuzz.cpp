// Arbitrary interfac.$$$ contents through the results processing and the
// download counters that follow it, in a small DOS tree of its own.
//
// Input: byte 0 flags (bit 0 protocol mode, bit 1 BBS log style 1, bit 2
// download counters on, bit 3 a caller's line that drops after a while,
// bits 4-7 the counter format 0-15, so formats outside 1-12 are tried too);
// byte 1 the number of description answers the caller types (0-7); the rest
// is the results file, whole records and a cut-off tail alike.
//
// The areas are C:\FILES\A\ and C:\FILES\UP\; a record naming anything
// else is refused by the door. The records' paths are kept inside the tree
// all the same: every "/" becomes "_" and
// every ".." becomes "._" before the file is written, so a path can name
// the tree's drive C:, an unset drive or the current directory, but no host
// file outside. The end of the call is deferred as after a real transfer.
// Every way of ending must be taken without a crash or a hang: the
// processing returns, or an error exit or a fatal input/output error ends
// the program (ProgramEnd). The totals must stay in their 16 bits, which
// the record guarantees, and the results file must be gone afterwards
// unless the program ended early.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "door/counters.h"
#include "door/door.h"
#include "door/door_files.h"
#include "door/transfer_results.h"
#include "doorkit/fossil.h"
#include "doorkit/kit.h"
#include "doorkit/terminate.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_drives.h"
#include "fakes/fake_event_wait.h"
#include "fakes/fake_keyboard.h"
#include "fakes/fake_line.h"
#include "fakes/fake_speaker.h"
#include "platform/program_end.h"
#include "records/transfer_records.h"

namespace {

kivo::FakeDrives& drives() {
  static kivo::FakeDrives d;
  static bool once = [] {
    d.addDrive('C', "c");
    d.setCurrentDirectory(d.host("c/NODE"));
    return true;
  }();
  (void)once;
  return d;
}

void writeHost(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A fresh tree: two areas with catalogues and files, the node directory.
void resetTree() {
  kivo::FakeDrives& d = drives();
  std::filesystem::remove_all(d.host("c"));
  for (const char* dir : {"c/NODE", "c/FILES/A", "c/FILES/UP"}) d.makeDir(dir);
  writeHost(d.host("c/FILES/A/FILES.BBS"),
            "GAME.ZIP     [99] Space game\r\nTOOL.ZIP     Tool\r\n\x1A"
            "junk");
  writeHost(d.host("c/FILES/A/GAME.ZIP"), std::string(3000, 'g'));
  writeHost(d.host("c/FILES/UP/FILES.BBS"), "OLD.ZIP      Old\r\n");
  writeHost(d.host("c/FILES/UP/NEW.ZIP"), "new");
}

// Keeps every record's path inside the tree.
std::string confined(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t record = kivo::TransferResult::kSize;
  for (std::size_t start = 0; start < bytes.size(); start += record) {
    const std::size_t from = start + kivo::TransferResult::kFileName;
    const std::size_t to = std::min(bytes.size(), from + kivo::TransferResult::kFileNameLength);
    for (std::size_t i = from; i < to; ++i) {
      if (bytes[i] == '/') bytes[i] = '_';
      if (bytes[i] == '.' && i + 1 < to && bytes[i + 1] == '.') bytes[i + 1] = '_';
    }
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t flags = data[0];
  const int answers = data[1] & 7;
  resetTree();
  writeHost(drives().host("c/NODE/interfac.$$$"), confined(data + 2, size - 2));

  kivo::FakeClock clock;
  kivo::FakeLine line(&clock);
  kivo::FakeKeyboard keyboard(&clock);
  kivo::FakeSpeaker speaker(&clock);
  kivo::FakeEventWait events(clock);
  kivo::DoorKit kit(clock, line, keyboard, speaker, events);
  kit.hooks.environment = [](std::string_view) { return std::optional<std::string>(); };
  kit.ra.raConfig.setInactivitySeconds(60);
  kit.ra.raConfig.setLogStyle((flags & 2) ? 1 : 0);
  kit.ra.raConfig.setLogFileName("C:\\NODE\\RA.LOG");
  kit.ra.exitInfo.setDownloadKbAllowance(100);
  kivo::Door door(kit);
  door.state.protocolMode = flags & 1;
  door.state.config.setUseDownloadCounters(flags & 4);
  door.state.config.setCounterFormat(flags >> 4);
  door.state.config.setLogFile("C:\\NODE\\KIVO.LOG");
  // The caller's areas (and, with no transfer fields in the configuration,
  // where uploads may lie): the records that name files in them are booked.
  kivo::addAreaDirectory(door.state, "C:\\FILES\\A\\");
  kivo::addAreaDirectory(door.state, "C:\\FILES\\UP\\");
  if (flags & 8) {
    kivo::startLine(kit, 38400);
    line.dropCarrierAfterSent = 500;
    for (int i = 0; i < answers; ++i) line.typeAt(1000 * (i + 1), "A description\r");
  } else {
    for (int i = 0; i < answers; ++i) keyboard.typeAt(1000 * (i + 1), "A description\r");
  }

  bool ended = false;
  kit.exit.deferCallEnd = true;
  try {
    try {
      kivo::processTransferResults(door);
      if (!door.state.protocolMode) kivo::updateDownloadCounters(door);
    } catch (const kivo::CallEndDeferred&) {
    }
  } catch (const kivo::ProgramEnd&) {
    ended = true;
  }
  if (!ended && drives().exists("c/NODE/interfac.$$$")) std::abort();
  return 0;
}
