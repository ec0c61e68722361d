#include "app/data/local_days.h"

#include <ctime>
#include <exception>

#include "base/civil_time.h"
#include "app/data/dates.h"
#include "base/clock.h"

namespace kestro::data {

const std::string& LocalDays::of(std::string_view text) {
  if (hasLocalDateForm(text)) {
    spanKnown_ = false;
    date_.assign(text);
    return date_;
  }
  const auto ms = base::instantMillis(text);
  if (!ms) {
    spanKnown_ = false;
    date_ = toLocalDate(text);  // throws the sentence for a text that is no instant
    return date_;
  }
  if (spanKnown_ && *ms >= start_ && *ms < end_) return date_;
  spanKnown_ = false;
  date_ = localDate(*ms);
  // The day is remembered only when the zone keeps one offset through it and both its ends
  // read as this date: every instant between them then reads as it too.
  try {
    const DayRange day = dayRange(date_, date_);
    if (*ms >= day.startMs && *ms < day.endMs &&
        base::civil::localFields(day.startMs).tm_gmtoff == base::civil::localFields(day.endMs - 1).tm_gmtoff &&
        localDate(day.startMs) == date_ && localDate(day.endMs - 1) == date_) {
      spanKnown_ = true;
      start_ = day.startMs;
      end_ = day.endMs;
    }
  } catch (const std::exception&) {
    // A day the zone cannot place is answered instant by instant.
  }
  return date_;
}

}  // namespace kestro::data
