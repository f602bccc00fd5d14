/*
 * Measures the space left on a file system and decides from it whether an upload must stop.
 */
#include "platform/transfer/free_space.h"

#include <sys/statvfs.h>

namespace kivo {

std::optional<std::uint64_t> freeBytesAt(const std::string& hostPath) {
  struct statvfs st {};
  if (::statvfs(hostPath.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

bool belowMinimumFree(std::optional<std::uint64_t> freeBytes, std::uint64_t minimum,
                      std::uint64_t total, std::uint64_t received) {
  if (minimum == 0 || !freeBytes) return false;
  const std::uint64_t still = total > received ? total - received : 0;
  // The first test keeps the subtraction from wrapping. With 100 free, minimum 60, total 70 and
  // received 20, 40 < 50 stops.
  return *freeBytes < minimum || *freeBytes - minimum < still;
}

}  // namespace kivo
