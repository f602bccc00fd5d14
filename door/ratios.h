// Download ratios from RemoteAccess's LIMITS.CTL.
//
// The caller's line of LIMITS.CTL (first word his security level) gives a
// files ratio (word 8) and a kilobyte ratio (word 9). A caller who has
// downloaded more than R x (uploads + 1) files, or kilobytes, is not turned
// away: the transfer limit is cut to 1 kilobyte, and from the menu the text
// "ratio" or "ratiok" explains why. A ratio of 0 means no limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/pstring.h"

namespace kivo {

class Door;

// The words of a LIMITS.CTL line (runs of characters other than spaces).
std::vector<PString> limitWords(const PString& line);
// True when the line applies to a caller of this level: at least 7
// characters and the first word is the level in decimal.
bool limitsLineApplies(const PString& line, std::uint16_t securityLevel);

// The ratio test in signed 32-bit arithmetic: ratio R not 0, D > R and
// D - R > U x R.
bool overRatio(std::int16_t ratio, std::uint16_t uploaded, std::uint16_t downloaded);

// LIMITS.CTL's ratios for the caller, or useRatios switched off.
void readLimits(Door& door);
// The caller over a ratio gets a transfer limit of 1 kilobyte; with show,
// the explanation file is shown.
void checkRatio(Door& door, bool show);

}  // namespace kivo
