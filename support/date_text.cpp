/*
 * Builds the date line from a single clock reading, so day, month and year cannot come from
 * different sides of midnight. The range tests guard the two name tables; the separators are added
 * even when a name is empty.
 */
#include "support/date_text.h"

#include <string_view>

#include "support/strings.h"

namespace kivo {
namespace {

constexpr const char* kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
constexpr const char* kMonthNames[12] = {"January",   "February", "March",    "April",
                                         "May",       "June",     "July",     "August",
                                         "September", "October",  "November", "December"};

}  // namespace

PString dateText(Clock& clock) {
  const CalendarDate d = clock.date();
  PString out = (d.dayOfWeek >= 0 && d.dayOfWeek <= 6) ? kDayNames[d.dayOfWeek] : "";
  out += ' ';
  // Months count from 1, so month 12 reads index 11.
  out += std::string_view((d.month >= 1 && d.month <= 12) ? kMonthNames[d.month - 1] : "");
  out += ' ';
  out += intToText(d.day);
  out += std::string_view(", ");
  out += intToText(d.year);
  return out;
}

}  // namespace kivo
