// Times as the fiscal records write them: receipt dates as local civil time to the second
// ("YYYY-MM-DDTHH:mm:ss", no zone), instants as ISO 8601 UTC with milliseconds and "Z".
//
// Local time is the process's time zone (TZ). Pure functions, thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace kestro::fiscal {

using TimePoint = std::chrono::system_clock::time_point;
// The injected clock every fiscal operation reads "now" from.
using Clock = std::function<TimePoint()>;
inline TimePoint systemNow() { return std::chrono::system_clock::now(); }
// `clock` as the fiscal services read it, for those built beside the repository on a handle's
// (or the store's) clock, so that one clock a test sets moves them together. The fiscal clock
// refers to `clock`, which must outlive it.
Clock clockOf(const base::Clock& clock);

// A local civil date-time, counted in seconds from 1970-01-01T00:00:00 local (no zone).
struct LocalDateTime {
  std::int64_t seconds = 0;
  friend bool operator==(LocalDateTime, LocalDateTime) = default;
  friend auto operator<=>(LocalDateTime, LocalDateTime) = default;
};

LocalDateTime localDateTimeOf(TimePoint moment);
// "YYYY-MM-DDTHH:mm:ss".
std::string localDateTimeText(LocalDateTime t);
// "YYYY-MM-DD".
std::string localDateText(LocalDateTime t);
// "ddMMyyyy", the date form of verification links.
std::string ddMMyyyy(LocalDateTime t);

// `fiscalDateTime`: a moment as local "YYYY-MM-DDTHH:mm:ss".
std::string fiscalDateTime(TimePoint moment);

// Reads a stored date-time: a local "YYYY-MM-DDTHH:mm(:ss(.fff))" text as it stands, or one
// carrying "Z" or an offset as that instant in local time, or a bare date as its midnight.
std::optional<LocalDateTime> readLocalDateTime(std::string_view text);

// An instant as "YYYY-MM-DDTHH:mm:ss.sssZ".
std::string isoInstant(TimePoint moment);
// Reads an ISO 8601 instant: with "Z" or an offset as given; without a zone as local time; a
// bare date as UTC midnight.
std::optional<TimePoint> readInstant(std::string_view text);
// Reads a gateway's date: an HTTP date ("Sun, 01 Mar 2026 10:15:00 GMT") or an ISO instant.
std::optional<TimePoint> readServerDate(std::string_view text);

}  // namespace kestro::fiscal
