// Calendar arithmetic shared by the instant and local-date helpers: proleptic Gregorian dates
// and the machine's local time. Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

namespace kestro::base::civil {

struct Date {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
};

bool isLeap(int year);
int daysInMonth(int year, int month);
// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t daysFromCivil(Date d);
Date civilFromDays(std::int64_t days);

// Floor division, for instants before the epoch.
inline std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The local time (the machine's zone, TZ honoured) of an instant in milliseconds.
std::tm localFields(std::int64_t epochMs);
// The instant of a local wall-clock time; none when the zone cannot place it.
std::optional<std::int64_t> localMillis(Date d, int hour, int minute, int second, int millis);

}  // namespace kestro::base::civil
