// Local dates: "YYYY-MM-DD" in the machine's time zone (TZ honoured). An instant is
// milliseconds since the epoch or its ISO text (base/clock.h). Pure functions of the zone;
// failures throw InvalidValue.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"

namespace kestro::data {

// The local date of an instant.
std::string localDate(std::int64_t epochMs);
// The local date today, by `clock`.
std::string todayLocal(const base::Clock& clock);

// True for a text of the form "YYYY-MM-DD" (digits in that shape; the calendar is not
// checked).
bool hasLocalDateForm(std::string_view text);
// True for a real day written "YYYY-MM-DD": the form, a month 01..12 and a day that month has
// ("2026-02-30" is not one).
bool isCalendarDate(std::string_view text);
// A text of the form "YYYY-MM-DD" as it is; any other text is read as an instant (base/clock.h)
// and its local date answered. Fails with "Invalid date: <text>" when it is neither.
std::string toLocalDate(std::string_view text);

// The date for people, in British English: "2026-03-05" gives "5 Mar 2026". An instant's text
// is shown as its local date. Fails with "Invalid date: <text>" for anything else.
std::string formatDate(std::string_view date);

// The span of local days from `from` to `to`, both included: `start` is the instant of the
// local midnight that begins `from`, `end` that of the local midnight after `to`, so a time
// t is in the span when start <= t < end (as ISO texts, compared as text). Fails with
// "Invalid date: <text>" when either is not a calendar date "YYYY-MM-DD".
struct DayRange {
  std::string start;  // ISO instant text
  std::string end;    // ISO instant text
  std::int64_t startMs = 0;
  std::int64_t endMs = 0;
};
DayRange dayRange(std::string_view from, std::string_view to);

// The first and last local dates of the month in which an instant falls.
struct MonthSpan {
  std::string start;  // "YYYY-MM-01"
  std::string end;    // "YYYY-MM-28" .. "YYYY-MM-31"
};
MonthSpan calendarMonthOf(std::int64_t epochMs);
// The same for an instant's text; fails with "Invalid date: <text>" when it is none.
MonthSpan calendarMonthOf(std::string_view instant);

// Calendar days from one local date "YYYY-MM-DD" to another, negative when `to` is earlier; 0
// when either is not a calendar date.
std::int64_t calendarDaysBetween(std::string_view from, std::string_view to);
// The local dates from `from` to `to`, both included, the first `limit` of them; none when
// either is not a calendar date or `to` is earlier.
std::vector<std::string> calendarDays(std::string_view from, std::string_view to, std::size_t limit);

}  // namespace kestro::data
