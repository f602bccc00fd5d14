// A door over fakes in a temporary DOS tree that holds the sample BBS of
// kivo-mkbbs: drive C: is <base>/c, RA is C:\RA and the current directory
// is the node directory C:\RA\NODE1. The door's kivo.cfg, EXITINFO.BBS,
// DORINFO1.DEF and transfer configuration are the sample's, and can be
// replaced before the door reads them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "door/door.h"
#include "door/door_files.h"
#include "doorkit/ra_files.h"
#include "doorkit/ra_fixture.h"
#include "mkbbs/sample_bbs.h"

namespace kivo {

class DoorTest : public RaFilesTest {
 protected:
  static constexpr std::string_view kNode = "RA/NODE1/";

  explicit DoorTest(SampleOptions options = {}) {
    options.hostRoot = drives.host("c");
    for (const SampleFile& f : buildSampleBbs(options).files) {
      std::string path = "c/" + f.path;
      drives.makeDir(path.substr(0, path.rfind('/')));
      drives.writeFile(path, f.bytes);
    }
    drives.setCurrentDirectory(drives.host("c/RA/NODE1"));
  }

  Door door{kit};

  // Files of the node directory.
  void writeNode(std::string_view name, std::string_view bytes) {
    writeC(std::string(kNode) + std::string(name), bytes);
  }
  std::string readNode(std::string_view name) const {
    return readC(std::string(kNode) + std::string(name));
  }
  bool nodeHas(std::string_view name) const {
    return existsC(std::string(kNode) + std::string(name));
  }

  std::string doorLog() const { return readNode("KIVO.LOG"); }

  // The sample records of the node, to change and write back.
  DoorConfig nodeConfig() const { return parseRecord<DoorConfig>(readNode("KIVO.CFG")); }
  ExitInfo nodeExitInfo() const { return parseRecord<ExitInfo>(readNode("EXITINFO.BBS")); }
  void writeNodeConfig(const DoorConfig& c) { writeNode("KIVO.CFG", bytesOf(c)); }
  void writeNodeExitInfo(const ExitInfo& e) { writeNode("EXITINFO.BBS", bytesOf(e)); }

  template <class R>
  static R parseRecord(const std::string& bytes) {
    R r;
    for (std::size_t i = 0; i < R::kSize && i < bytes.size(); ++i)
      r.bytes[i] = static_cast<std::uint8_t>(bytes[i]);
    return r;
  }

  // The door's start-up up to the door configuration, as the program does
  // it: the RA files, kivo.cfg and EXITINFO.BBS.
  void readUpToExitInfo() {
    readRaConfig(kit);
    readDoorConfig(door);
    readExitInfo(kit);
  }
};

}  // namespace kivo
