/*
 * Turns calendar dates into day counts and back by integer arithmetic, and converts between
 * instants and local wall-clock fields through the C library's time zone functions.
 */
#include "base/civil_time.h"

namespace kestro::base::civil {

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && isLeap(year)) return 29;
  return kDays[(month - 1) % 12];
}

// Howard Hinnant's days_from_civil / civil_from_days.
std::int64_t daysFromCivil(Date d) {
  // Years are counted from 1 March so that a leap day comes last; January and February belong to
  // the year before. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 *
  // 146097 + 135080 - 719468 gives 0.
  const std::int64_t y = d.year - (d.month <= 2 ? 1 : 0);
  const std::int64_t era = floorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (d.month + 9) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + d.day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

Date civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = floorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term acts only on day 146096 of an
  // era, where it keeps yoe at 399 instead of 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  return Date{year, month, day};
}

std::tm localFields(std::int64_t epochMs) {
  const std::time_t seconds = static_cast<std::time_t>(floorDiv(epochMs, 1000));
  std::tm out{};
  localtime_r(&seconds, &out);
  return out;
}

std::optional<std::int64_t> localMillis(Date d, int hour, int minute, int second, int millis) {
  std::tm t{};
  t.tm_year = d.year - 1900;
  t.tm_mon = d.month - 1;
  t.tm_mday = d.day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;  // let the zone say whether summer time applies
  const std::time_t seconds = mktime(&t);
  // -1 is mktime's failure mark but also the real second before the epoch, which falls in local
  // 1969 or 1970, so only other years read it as a failure.
  if (seconds == static_cast<std::time_t>(-1) && !(d.year == 1969 || d.year == 1970)) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(seconds) * 1000 + millis;
}

}  // namespace kestro::base::civil
