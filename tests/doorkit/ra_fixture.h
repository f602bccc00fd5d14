// A door kit over fakes (KitTest) in a temporary DOS tree: drive C: is
// <base>/c, the current directory is <base>/c/NODE1 and RA is C:\RA, whose
// host directory is <base>/c/RA. Environment variables come from `env`.
// Helpers write records and read the local screen back as text.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "doorkit/kit_fixture.h"
#include "fakes/fake_drives.h"
#include "records/ra_records.h"

namespace kivo {

class RaFilesTest : public KitTest {
 protected:
  FakeDrives drives;
  std::map<std::string, std::string, std::less<>> env{{"RA", "C:\\RA"}};

  RaFilesTest() {
    drives.addDrive('C', "c");
    drives.makeDir("c/RA");
    drives.makeDir("c/NODE1");
    drives.setCurrentDirectory(drives.host("c/NODE1"));
    kit.hooks.environment = [this](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
  }

  // Files by their place under drive C: ("RA/CONFIG.RA", "NODE1/EXITINFO.BBS").
  void writeC(std::string_view relative, std::string_view bytes) {
    drives.writeFile("c/" + std::string(relative), bytes);
  }
  std::string readC(std::string_view relative) const {
    return drives.readFile("c/" + std::string(relative));
  }
  bool existsC(std::string_view relative) const {
    return drives.exists("c/" + std::string(relative));
  }
  // The first record of NODE1/EXITINFO.BBS (zeros where the file is short).
  ExitInfo exitInfoOnDisk() const {
    ExitInfo e;
    std::string b = readC("NODE1/EXITINFO.BBS");
    for (std::size_t i = 0; i < ExitInfo::kSize && i < b.size(); ++i)
      e.bytes[i] = static_cast<std::uint8_t>(b[i]);
    return e;
  }
  template <std::size_t N>
  static std::string bytesOf(const Record<N>& r) {
    return std::string(reinterpret_cast<const char*>(r.bytes.data()), N);
  }

  // The local screen's rows 1-25 (CP437 bytes), trailing spaces cut, joined
  // by '\n'.
  std::string screenText() const {
    std::string all;
    for (int row = 1; row <= Screen::kRows; ++row) {
      std::string r = kit.screen.rowText(row);
      r.erase(r.find_last_not_of(' ') + 1);
      all += r;
      all += '\n';
    }
    return all;
  }
  bool screenShows(std::string_view text) const {
    return screenText().find(text) != std::string::npos;
  }
};

}  // namespace kivo
