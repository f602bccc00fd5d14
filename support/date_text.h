// The long date of the log header: 'Sunday December 22, 1991'.
#pragma once

#include "platform/clock.h"
#include "platform/pstring.h"

namespace kivo {

// Today's date as the day name, the month name, the day of the month, ", "
// and the year, day and year without leading zeros. A day of the week or
// month out of range (a broken clock) gives an empty name, never a crash.
PString dateText(Clock& clock);

}  // namespace kivo
