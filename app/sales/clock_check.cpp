/*
 * Measures how far a clock reads behind a reference instant and turns the gap into a verdict and,
 * when it matters, a sentence for the person at the till. latestDate can supply the reference from
 * a set of instants, clockCheck grades the gap in seconds, and roughDuration puts it into words.
 */
#include "app/sales/clock_check.h"

#include <algorithm>

#include "app/data/rounding.h"
#include "base/clock.h"

namespace kestro::sales {

const char* clockVerdictName(ClockVerdict verdict) {
  switch (verdict) {
    case ClockVerdict::Ok: return "ok";
    case ClockVerdict::Suspect: return "suspect";
    case ClockVerdict::Wrong: return "wrong";
  }
  return "ok";
}

std::optional<std::int64_t> latestDate(const std::vector<std::optional<std::string>>& dates) {
  std::optional<std::int64_t> latest;
  for (const auto& d : dates) {
    if (!d || d->empty()) continue;
    const auto ms = base::instantMillis(*d);
    if (!ms) continue;
    if (!latest || *ms > *latest) latest = ms;
  }
  return latest;
}

namespace {

std::string counted(std::int64_t n, const char* one, const char* many) {
  return n == 1 ? std::string(one) : std::to_string(n) + " " + many;
}

}  // namespace

std::string roughDuration(std::int64_t seconds) {
  const std::int64_t s = std::max<std::int64_t>(0, seconds);
  // Division drops the remainder, so 7199 seconds still reads "an hour" and 90000 reads "a day".
  if (s >= 86400) return counted(s / 86400, "a day", "days");
  if (s >= 3600) return counted(s / 3600, "an hour", "hours");
  return counted(std::max<std::int64_t>(1, s / 60), "a minute", "minutes");
}

ClockCheck clockCheck(std::int64_t nowMs, std::optional<std::int64_t> referenceMs) {
  ClockCheck out;
  if (!referenceMs) return out;
  // Dividing by 1000.0 keeps the fraction for the rounding: 120400 ms behind gives 120 and passes,
  // 120600 gives 121 and is Suspect. A clock ahead of the reference gives a negative value, which
  // passes with behindSeconds at 0.
  const std::int64_t behind = data::roundHalfAway(static_cast<double>(*referenceMs - nowMs) / 1000.0);
  out.behindSeconds = std::max<std::int64_t>(0, behind);
  if (behind <= CLOCK_OK_SECONDS) return out;
  out.verdict = behind >= CLOCK_WRONG_SECONDS ? ClockVerdict::Wrong : ClockVerdict::Suspect;
  out.message = "This device's clock reads " + roughDuration(behind) +
                " earlier than the last receipt it issued. The date and time are printed on every receipt and "
                "cannot be corrected afterwards, because they form part of the receipt's fiscal identity. Check "
                "the date and time before trading.";
  return out;
}

}  // namespace kestro::sales
