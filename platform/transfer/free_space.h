// Free space on a file system, for keeping uploads from filling the disk
// that the BBS's catalogues and records live on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kivo {

// Bytes an unprivileged writer may still use on the file system that holds
// hostPath; nullopt when it cannot be asked.
std::optional<std::uint64_t> freeBytesAt(const std::string& hostPath);

// Whether receiving must stop: the file in progress, of `total` bytes
// (0: not known) of which `received` have arrived, would leave less than
// `minimum` bytes free. A minimum of 0 never stops; a file system that
// cannot be asked does not stop either.
bool belowMinimumFree(std::optional<std::uint64_t> freeBytes, std::uint64_t minimum,
                      std::uint64_t total, std::uint64_t received);

}  // namespace kivo
