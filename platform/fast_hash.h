// hash64: a 64-bit hash of a byte string that takes eight bytes a step
// (XXH3 from libxxhash, compiled in from its header, so no library is
// loaded for it). For content checks, not for security.
#pragma once

#include <cstdint>
#include <string_view>

namespace kivo {

std::uint64_t hash64(std::string_view bytes);

}  // namespace kivo
