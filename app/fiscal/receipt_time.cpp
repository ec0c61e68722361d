/*
 * Converts between instants, local civil times and their text forms. Reading goes through one
 * parser, parseIsoLike, which splits text into civil fields, milliseconds and zone; the public
 * readers then decide whether those fields mean local time or UTC. Writing breaks a count of
 * seconds back into civil fields with civilOf. The civil arithmetic knows no time zone: the zone
 * enters only through localtime_r and mktime, so results for local time depend on the process's TZ
 * setting.
 */
#include "app/fiscal/receipt_time.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>


namespace kestro::fiscal {

Clock clockOf(const base::Clock& clock) {
  // The count from `clock` is taken as milliseconds since the system clock's epoch, and it is read
  // anew at each call.
  return [&clock] { return TimePoint(std::chrono::milliseconds(clock.now())); };
}

namespace {

using namespace std::chrono;

struct Civil {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// Plain calendar arithmetic with no zone: 1970-01-02T01:00:00 gives 86400 + 3600 = 90000. Parsed
// fields should pass validCivil first, because the date is not checked here.
std::int64_t civilSeconds(const Civil& c) {
  const sys_days d = year_month_day{year{c.year}, month{static_cast<unsigned>(c.month)},
                                    day{static_cast<unsigned>(c.day)}};
  return static_cast<std::int64_t>(d.time_since_epoch().count()) * 86400 + c.hour * 3600 +
         c.minute * 60 + c.second;
}

Civil civilOf(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // Division truncates towards zero, so times before 1970 leave a negative remainder. For -1
  // second, rest becomes 86399 and days becomes -1, giving 1969-12-31T23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const year_month_day ymd{sys_days{std::chrono::days{days}}};
  Civil c;
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  c.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  c.hour = static_cast<int>(rest / 3600);
  c.minute = static_cast<int>(rest % 3600 / 60);
  c.second = static_cast<int>(rest % 60);
  return c;
}

bool validCivil(const Civil& c) {
  const year_month_day ymd{year{c.year}, month{static_cast<unsigned>(c.month)},
                           day{static_cast<unsigned>(c.day)}};
  // ymd.ok() rejects dates such as 30 February. Second 60 is allowed for leap seconds, and
  // civilSeconds then counts it as the first second of the next minute.
  return ymd.ok() && c.hour >= 0 && c.hour < 24 && c.minute >= 0 && c.minute < 60 &&
         c.second >= 0 && c.second <= 60;
}

// Reads exactly `n` digits at `pos`.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  // Answers false instead of reading past the end, and leaves `out` untouched on failure. Callers
  // rely on this to probe positions without measuring the text first.
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

enum class Zone { None, Utc, Offset };

struct Parsed {
  Civil civil;
  int millis = 0;
  bool dateOnly = false;
  Zone zone = Zone::None;
  int offsetMinutes = 0;
};

// "YYYY-MM-DD", optionally "THH:mm", ":ss", ".fff…", then "Z" or "±HH:mm" / "±HHmm".
std::optional<Parsed> parseIsoLike(std::string_view s) {
  Parsed p;
  // The order matters: the length test must come before s[4] and s[7] are read.
  if (!digits(s, 0, 4, p.civil.year) || s.size() < 10 || s[4] != '-' ||
      !digits(s, 5, 2, p.civil.month) || s[7] != '-' || !digits(s, 8, 2, p.civil.day)) {
    return std::nullopt;
  }
  std::size_t i = 10;
  // A bare date is flagged because readInstant treats it as UTC midnight, unlike a date and time
  // without a zone.
  if (i == s.size()) {
    p.dateOnly = true;
    if (!validCivil(p.civil)) return std::nullopt;
    return p;
  }
  if (s[i] != 'T' && s[i] != ' ') return std::nullopt;
  ++i;
  if (!digits(s, i, 2, p.civil.hour) || i + 2 >= s.size() || s[i + 2] != ':' ||
      !digits(s, i + 3, 2, p.civil.minute)) {
    return std::nullopt;
  }
  i += 5;
  if (i < s.size() && s[i] == ':') {
    if (!digits(s, i + 1, 2, p.civil.second)) return std::nullopt;
    i += 3;
    if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
      ++i;
      const std::size_t start = i;
      int scale = 100;
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        // The weight falls 100, 10, 1, then 0, so ".5" gives 500 and ".1239" gives 123. Further
        // digits are read but add nothing.
        p.millis += (s[i] - '0') * scale;
        scale /= 10;
        ++i;
      }
      if (i == start) return std::nullopt;
    }
  }
  if (i < s.size()) {
    if (s[i] == 'Z' || s[i] == 'z') {
      p.zone = Zone::Utc;
      ++i;
    } else if (s[i] == '+' || s[i] == '-') {
      const int sign = s[i] == '-' ? -1 : 1;
      int hh = 0, mm = 0;
      if (!digits(s, i + 1, 2, hh)) return std::nullopt;
      std::size_t j = i + 3;
      if (j < s.size() && s[j] == ':') ++j;
      if (!digits(s, j, 2, mm)) return std::nullopt;
      p.zone = Zone::Offset;
      // Signed minutes east of UTC: "+02:00" gives 120 and "-0330" gives -210.
      p.offsetMinutes = sign * (hh * 60 + mm);
      i = j + 2;
    }
  }
  // The whole text must be used up, so anything left after the time or zone makes it invalid.
  if (i != s.size() || !validCivil(p.civil)) return std::nullopt;
  return p;
}

// The zone's offset at this very instant, so daylight saving is included when it applies.
std::int64_t localOffsetSeconds(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm.tm_gmtoff;
}

// A local civil time to the instant it names (via mktime, which knows the zone's rules).
TimePoint instantOfLocal(const Civil& c, int millis) {
  std::tm tm{};
  tm.tm_year = c.year - 1900;
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  // Lets mktime decide whether daylight saving is in force. A fixed 0 would put summer times off
  // by the daylight saving shift in zones that have one.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  return system_clock::from_time_t(t) + milliseconds(millis);
}

std::string two(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

std::string four(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d", v);
  return buf;
}

}  // namespace

LocalDateTime localDateTimeOf(TimePoint moment) {
  // Floors instead of truncating, so that a fraction of a second before 1970 falls into the
  // earlier second. The offset added below makes the result a wall-clock count that must not be
  // used as an instant.
  const auto secs = floor<seconds>(moment).time_since_epoch().count();
  const auto t = static_cast<std::time_t>(secs);
  return LocalDateTime{static_cast<std::int64_t>(secs) + localOffsetSeconds(t)};
}

std::string localDateTimeText(LocalDateTime t) {
  const Civil c = civilOf(t.seconds);
  return four(c.year) + "-" + two(c.month) + "-" + two(c.day) + "T" + two(c.hour) + ":" +
         two(c.minute) + ":" + two(c.second);
}

std::string localDateText(LocalDateTime t) {
  const Civil c = civilOf(t.seconds);
  return four(c.year) + "-" + two(c.month) + "-" + two(c.day);
}

std::string ddMMyyyy(LocalDateTime t) {
  const Civil c = civilOf(t.seconds);
  return two(c.day) + two(c.month) + four(c.year);
}

std::string fiscalDateTime(TimePoint moment) { return localDateTimeText(localDateTimeOf(moment)); }

std::optional<LocalDateTime> readLocalDateTime(std::string_view text) {
  const auto p = parseIsoLike(text);
  if (!p) return std::nullopt;
  // Text without a zone is already local, so its fields are counted as they stand and any fraction
  // is dropped. Text with a zone takes the way through the instant: in a zone two hours ahead of
  // UTC, "10:00Z" becomes 12:00.
  if (p->zone == Zone::None) return LocalDateTime{civilSeconds(p->civil)};
  auto instant = readInstant(text);
  if (!instant) return std::nullopt;
  return localDateTimeOf(*instant);
}

std::string isoInstant(TimePoint moment) {
  const auto ms = floor<milliseconds>(moment).time_since_epoch().count();
  std::int64_t secs = ms / 1000;
  std::int64_t rem = ms % 1000;
  // Keeps the milliseconds within 0 to 999 for times before 1970: -1 ms becomes second -1 with 999
  // ms.
  if (rem < 0) {
    rem += 1000;
    --secs;
  }
  const Civil c = civilOf(secs);
  char buf[8];
  std::snprintf(buf, sizeof buf, "%03d", static_cast<int>(rem));
  return four(c.year) + "-" + two(c.month) + "-" + two(c.day) + "T" + two(c.hour) + ":" +
         two(c.minute) + ":" + two(c.second) + "." + buf + "Z";
}

std::optional<TimePoint> readInstant(std::string_view text) {
  const auto p = parseIsoLike(text);
  if (!p) return std::nullopt;
  if (p->zone == Zone::None && !p->dateOnly) return instantOfLocal(p->civil, p->millis);
  // Subtracting the offset gives UTC: 10:00 at +02:00 is 08:00. "Z" and bare dates arrive here
  // with an offset of 0.
  const std::int64_t secs = civilSeconds(p->civil) - static_cast<std::int64_t>(p->offsetMinutes) * 60;
  return TimePoint{seconds{secs}} + milliseconds{p->millis};
}

std::optional<TimePoint> readServerDate(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  if (auto iso = readInstant(text)) return iso;
  // IMF-fixdate: "Sun, 01 Mar 2026 10:15:00 GMT".
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::size_t comma = text.find(", ");
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(comma + 2);
  // After the weekday, the fixed form is exactly 24 characters. Checking that first makes the
  // index reads below valid. The weekday itself is not compared with the date.
  if (rest.size() != 24 || rest.substr(20) != " GMT") return std::nullopt;
  Civil c;
  if (!digits(rest, 0, 2, c.day) || rest[2] != ' ' || rest[6] != ' ' ||
      !digits(rest, 7, 4, c.year) || rest[11] != ' ' || !digits(rest, 12, 2, c.hour) ||
      rest[14] != ':' || !digits(rest, 15, 2, c.minute) || rest[17] != ':' ||
      !digits(rest, 18, 2, c.second)) {
    return std::nullopt;
  }
  // Civil starts at month 1, so without this reset an unknown month name would pass as January.
  c.month = 0;
  for (std::size_t m = 0; m < kMonths.size(); ++m) {
    if (rest.substr(3, 3) == kMonths[m]) c.month = static_cast<int>(m) + 1;
  }
  if (c.month == 0 || !validCivil(c)) return std::nullopt;
  return TimePoint{seconds{civilSeconds(c)}};
}

}  // namespace kestro::fiscal
