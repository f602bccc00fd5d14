// FakeDrives: a temporary directory tree standing in for the DOS drives.
//
// On construction it makes a fresh directory under $TMPDIR (or /tmp),
// installs an active DriveMap with no drives whose current directory is
// that base directory, and sets the sharing wait to 0 (a conflicting open
// fails at once). On destruction it removes the tree and puts back the map
// and the sharing wait it found.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos_drives.h"

namespace kivo {

class FakeDrives {
 public:
  FakeDrives();
  ~FakeDrives();
  FakeDrives(const FakeDrives&) = delete;
  FakeDrives& operator=(const FakeDrives&) = delete;

  // The base directory (absolute, no trailing '/').
  const std::string& base() const { return base_; }
  // base() + "/" + relative.
  std::string host(std::string_view relative) const;

  // Makes base()/relative (with parents) and maps drive `letter` to it.
  std::string addDrive(char letter, std::string_view relative);
  void setCurrentDrive(char letter);
  // The host current directory that relative DOS names start from.
  void setCurrentDirectory(std::string_view hostDirectory);
  DriveMap& map() { return map_; }
  // Installs map() as the active map (the setters above do it themselves).
  void apply();

  // Host-side helpers that bypass the DOS layer.
  void makeDir(std::string_view relative) const;  // with parents
  void writeFile(std::string_view relative, std::string_view bytes) const;
  std::string readFile(std::string_view relative) const;  // "" when missing
  bool exists(std::string_view relative) const;

 private:
  std::string base_;
  DriveMap map_;
  DriveMap saved_;
  int savedWait_ = 0;
};

}  // namespace kivo
