#include "fakes/fake_drives.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "platform/dos_sharing.h"

namespace kivo {

FakeDrives::FakeDrives() : saved_(activeDriveMap()), savedWait_(sharingWaitMs()) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kivo-drives-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // mkdtemp has replaced the X's in pattern, which now names the new directory. Symbolic links in
  // the path are resolved, so base_ may differ from the text of TMPDIR.
  base_ = std::filesystem::weakly_canonical(pattern).string();
  map_.currentDirectory = base_;
  map_.current = 'C';
  setSharingWaitMs(0);
  apply();
}

FakeDrives::~FakeDrives() {
  setActiveDriveMap(saved_);
  setSharingWaitMs(savedWait_);
  // With an error code remove_all reports failure without throwing, which a destructor must not
  // do.
  std::error_code ec;
  std::filesystem::remove_all(base_, ec);
}

std::string FakeDrives::host(std::string_view relative) const {
  return relative.empty() ? base_ : base_ + "/" + std::string(relative);
}

std::string FakeDrives::addDrive(char letter, std::string_view relative) {
  makeDir(relative);
  map_.setRoot(letter, host(relative));
  apply();
  return host(relative);
}

void FakeDrives::setCurrentDrive(char letter) {
  map_.current = letter;
  apply();
}

void FakeDrives::setCurrentDirectory(std::string_view hostDirectory) {
  map_.currentDirectory = std::string(hostDirectory);
  apply();
}

void FakeDrives::apply() { setActiveDriveMap(map_); }

void FakeDrives::makeDir(std::string_view relative) const {
  std::filesystem::create_directories(host(relative));
}

void FakeDrives::writeFile(std::string_view relative, std::string_view bytes) const {
  // An existing file is replaced, but a missing parent directory is an error; makeDir has to come
  // first.
  std::ofstream out(host(relative), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + host(relative));
}

std::string FakeDrives::readFile(std::string_view relative) const {
  std::ifstream in(host(relative), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FakeDrives::exists(std::string_view relative) const {
  std::error_code ec;
  // symlink_status does not follow a link, so a dangling link counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(host(relative), ec));
}

}  // namespace kivo
