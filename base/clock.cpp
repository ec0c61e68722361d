/*
 * Supplies the current instant and converts instants between epoch milliseconds and ISO 8601 text.
 * Writing splits the count by floor division, so times before 1970 still get fields within their
 * ranges. Reading walks the text once from left to right, with one position moved on by each part,
 * and a valid text ends in one of three ways: as a date alone, as a local time, or as a time with
 * a zone.
 */
#include "base/clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "base/civil_time.h"
#include "base/local_time.h"

namespace kestro::base {

std::int64_t SystemClock::now() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void TestClock::set(std::string_view isoInstant) {
  // Parsed before anything is stored, so a refused text leaves the clock where it stood.
  auto ms = instantMillis(isoInstant);
  if (!ms) throw std::invalid_argument("Not an instant: " + std::string(isoInstant));
  set(*ms);
}

const Clock& systemClock() {
  static const SystemClock clock;
  return clock;
}

std::string toIsoInstant(std::int64_t epochMs) {
  // For -1 ms this gives day -1 and 86399999 ms into it, so the text is 1969-12-31T23:59:59.999Z.
  const std::int64_t days = civil::floorDiv(epochMs, 86400000);
  const std::int64_t inDay = epochMs - days * 86400000;
  const civil::Date d = civil::civilFromDays(days);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", d.year, d.month, d.day,
                static_cast<int>(inDay / 3600000), static_cast<int>(inDay / 60000 % 60),
                static_cast<int>(inDay / 1000 % 60), static_cast<int>(inDay % 1000));
  return buf;
}

std::string toLocalIsoWithOffset(std::int64_t epochMs) {
  const std::int64_t seconds = civil::floorDiv(epochMs, 1000);
  const auto millis = static_cast<int>(epochMs - seconds * 1000);
  const auto t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return toIsoInstant(epochMs);
  const long offset = local.tm_gmtoff / 60;  // minutes east of UTC
  // The sign is printed apart from the size, since -30 minutes has an hour part of 0 that could
  // not carry it; -210 gives "-03:30".
  const auto size = static_cast<int>((offset < 0 ? -offset : offset) % (24 * 60));
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis,
                offset < 0 ? '-' : '+', size / 60, size % 60);
  return buf;
}

namespace {

// Reads exactly `n` digits at `pos`.
bool digits(std::string_view s, std::size_t& pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  // Reached only when all n digits were read, so a refusal leaves pos and out untouched.
  out = v;
  pos += n;
  return true;
}

}  // namespace

std::optional<std::int64_t> instantMillis(std::string_view s) {
  std::size_t pos = 0;
  civil::Date d;
  if (!digits(s, pos, 4, d.year) || pos >= s.size() || s[pos++] != '-') return std::nullopt;
  if (!digits(s, pos, 2, d.month) || pos >= s.size() || s[pos++] != '-') return std::nullopt;
  if (!digits(s, pos, 2, d.day)) return std::nullopt;
  // The month is tested before daysInMonth is called, because that function uses it as a table
  // index.
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > civil::daysInMonth(d.year, d.month)) {
    return std::nullopt;
  }
  if (pos == s.size()) return civil::daysFromCivil(d) * 86400000;

  if (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ') return std::nullopt;
  ++pos;
  int hour = 0, minute = 0, second = 0, millis = 0;
  if (!digits(s, pos, 2, hour) || pos >= s.size() || s[pos++] != ':') return std::nullopt;
  if (!digits(s, pos, 2, minute)) return std::nullopt;
  if (pos < s.size() && s[pos] == ':') {
    ++pos;
    if (!digits(s, pos, 2, second)) return std::nullopt;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      std::size_t start = pos;
      // The weights run 100, 10, 1 and then 0: ".5" gives 500 and ".1239" gives 123.
      int scale = 100;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        millis += (s[pos] - '0') * scale;  // digits past the third are cut off
        scale /= 10;
        ++pos;
      }
      if (pos == start) return std::nullopt;
    }
  }
  // Hour 24 passes only as exact midnight, which comes out as 00:00 of the next day.
  if (minute > 59 || second > 59 || hour > 24 || (hour == 24 && (minute || second || millis))) {
    return std::nullopt;
  }

  if (pos == s.size()) return civil::localMillis(d, hour, minute, second, millis);

  std::int64_t offsetMinutes = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    const int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int oh = 0, om = 0;
    if (!digits(s, pos, 2, oh)) return std::nullopt;
    if (pos < s.size() && s[pos] == ':') ++pos;
    if (!digits(s, pos, 2, om) || oh > 23 || om > 59) return std::nullopt;
    offsetMinutes = sign * (oh * 60 + om);
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // The offset is subtracted because a zone east of UTC is ahead of it: 20:12+02:00 is 18:12Z.
  return civil::daysFromCivil(d) * 86400000 + hour * 3600000LL + minute * 60000LL + second * 1000LL + millis -
         offsetMinutes * 60000;
}

}  // namespace kestro::base
