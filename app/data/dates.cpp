/*
 * Turns instants into local "YYYY-MM-DD" texts and date texts back into instants or day counts.
 * Strict reading goes through calendarDate, which checks the shape, then the calendar, and throws
 * InvalidValue. isCalendarDate turns that throw into false, so calendarDaysBetween and
 * calendarDays can answer 0 or an empty list for bad text. Steps from day to day use day numbers,
 * so month and year ends need no special case.
 */
#include "app/data/dates.h"

#include <array>
#include <cstdio>

#include "base/civil_time.h"
#include "app/data/invalid_value.h"
#include "base/clock.h"

namespace kestro::data {

namespace {

constexpr std::array<const char*, 12> kShortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string dateText(int year, int month, int day) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  return buf;
}

InvalidValue invalidDate(std::string_view text) {
  return InvalidValue("Invalid date: " + std::string(text));
}

// A calendar date "YYYY-MM-DD", checked against the calendar.
base::civil::Date calendarDate(std::string_view text) {
  if (!hasLocalDateForm(text)) throw invalidDate(text);
  auto num = [&](std::size_t pos, std::size_t n) {
    int v = 0;
    // The form check has already proved these characters to be digits, so each subtraction gives 0
    // to 9.
    for (std::size_t i = 0; i < n; ++i) v = v * 10 + (text[pos + i] - '0');
    return v;
  };
  base::civil::Date d{num(0, 4), num(5, 2), num(8, 2)};
  // The month is tested first, so daysInMonth is asked only about months 1 to 12.
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > base::civil::daysInMonth(d.year, d.month)) {
    throw invalidDate(text);
  }
  return d;
}

std::int64_t localMidnight(base::civil::Date d, std::string_view text) {
  auto ms = base::civil::localMillis(d, 0, 0, 0, 0);
  if (!ms) throw invalidDate(text);
  return *ms;
}

}  // namespace

std::string localDate(std::int64_t epochMs) {
  const std::tm t = base::civil::localFields(epochMs);
  // std::tm counts years from 1900 and months from 0: March 2026 arrives as 126 and 2.
  return dateText(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

std::string todayLocal(const base::Clock& clock) { return localDate(clock.now()); }

bool isCalendarDate(std::string_view text) {
  try {
    calendarDate(text);
    return true;
  } catch (const InvalidValue&) {
    return false;
  }
}

bool hasLocalDateForm(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

std::string toLocalDate(std::string_view text) {
  // Only the shape is tested here, so "2026-02-30" comes back unchanged; formatDate refuses it
  // later through calendarDate.
  if (hasLocalDateForm(text)) return std::string(text);
  auto ms = base::instantMillis(text);
  if (!ms) throw invalidDate(text);
  return localDate(*ms);
}

std::string formatDate(std::string_view date) {
  // A date is shown by its own digits: no zone can move it to another day.
  const base::civil::Date d = calendarDate(hasLocalDateForm(date) ? std::string(date) : toLocalDate(date));
  return std::to_string(d.day) + " " + kShortMonths[static_cast<std::size_t>(d.month - 1)] + " " +
         std::to_string(d.year);
}

DayRange dayRange(std::string_view from, std::string_view to) {
  const base::civil::Date first = calendarDate(from);
  const base::civil::Date last = calendarDate(to);
  // Going through the day number carries over month ends: 2026-02-28 plus one day is 2026-03-01.
  const base::civil::Date after = base::civil::civilFromDays(base::civil::daysFromCivil(last) + 1);
  DayRange r;
  r.startMs = localMidnight(first, from);
  // The end is looked up as a midnight of its own, not as the start plus 24 hours, because a day
  // on which the clocks change is shorter or longer. A failure here names `to`, though the day
  // looked up is the one after it.
  r.endMs = localMidnight(after, to);
  r.start = base::toIsoInstant(r.startMs);
  r.end = base::toIsoInstant(r.endMs);
  return r;
}

MonthSpan calendarMonthOf(std::int64_t epochMs) {
  const std::tm t = base::civil::localFields(epochMs);
  const int year = t.tm_year + 1900;
  const int month = t.tm_mon + 1;
  return MonthSpan{dateText(year, month, 1), dateText(year, month, base::civil::daysInMonth(year, month))};
}

MonthSpan calendarMonthOf(std::string_view instant) {
  auto ms = base::instantMillis(instant);
  if (!ms) throw invalidDate(instant);
  return calendarMonthOf(*ms);
}

std::int64_t calendarDaysBetween(std::string_view from, std::string_view to) {
  if (!isCalendarDate(from) || !isCalendarDate(to)) return 0;
  return base::civil::daysFromCivil(calendarDate(to)) - base::civil::daysFromCivil(calendarDate(from));
}

std::vector<std::string> calendarDays(std::string_view from, std::string_view to, std::size_t limit) {
  std::vector<std::string> out;
  if (!isCalendarDate(from) || !isCalendarDate(to)) return out;
  const std::int64_t first = base::civil::daysFromCivil(calendarDate(from));
  const std::int64_t last = base::civil::daysFromCivil(calendarDate(to));
  // From 2026-02-27 to 2026-03-02 with a limit of 3, this gives 27 and 28 February and 1 March.
  for (std::int64_t d = first; d <= last && out.size() < limit; ++d) {
    const base::civil::Date c = base::civil::civilFromDays(d);
    out.push_back(dateText(c.year, c.month, c.day));
  }
  return out;
}

}  // namespace kestro::data
