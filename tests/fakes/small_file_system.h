// A small file system for tests of a full disk: a tmpfs of a few megabytes
// mounted on a directory of the test's tree. Mounting needs privileges; a
// test checks mounted() and skips where the machine does not allow it.
#pragma once

#include <sys/mount.h>

#include <cstdint>
#include <string>

namespace kivo {

class SmallFileSystem {
 public:
  SmallFileSystem(std::string hostDirectory, std::uint64_t bytes) : dir_(std::move(hostDirectory)) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

}  // namespace kivo
