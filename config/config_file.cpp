#include "config/config_file.h"

#include <filesystem>
#include <system_error>

#include "platform/dos_drives.h"
#include "platform/dosfile.h"
#include "platform/fatal_io.h"

namespace kivo {

std::string configFilePath() {
  std::string host;
  if (resolveDosPath(kConfigFileName, host) != 0) host = std::string(kConfigFileName);
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(host, ec);
  return ec ? host : full.lexically_normal().string();
}

DoorConfig loadConfig() {
  RecordFile<DoorConfig::kSize> file;
  if (file.open(kConfigFileName, Access::Read, Share::DenyWrite) != 0) return defaultDoorConfig();
  DoorConfig config;
  checkIo(file.read(0, config));
  checkIo(file.close());
  return config;
}

void saveConfig(const DoorConfig& config) {
  RecordFile<DoorConfig::kSize> file;
  int r = file.open(kConfigFileName, Access::ReadWrite, Share::DenyAll);
  // Only a missing file is created: any other refusal (a file in use, no
  // access) must not lead to emptying the file that is there.
  if (r == dosError::kFileNotFound)
    r = file.create(kConfigFileName, Access::ReadWrite, Share::DenyAll);
  checkIo(r);
  checkIo(file.write(0, config));
  checkIo(file.close());
}

}  // namespace kivo
