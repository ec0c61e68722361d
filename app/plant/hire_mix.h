// How a number of hire days is priced: the cheapest mix of an item's month, week and day rates,
// never below its minimum hire. A month is 30 days and a week 7, whatever the calendar, so the
// same days always cost the same. Pure functions; the hire charges and plant hired in from its
// owner both price through here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestro::plant {

struct HireMix {
  bool priced = false;  // false when the item has no day, week or month rate to price the days
  std::int64_t amountMinor = 0;
  std::int64_t months = 0;
  std::int64_t weeks = 0;
  std::int64_t days = 0;
  std::string text;  // "1 month, 1 week, 3 days"; "0 days" when nothing is charged
};

// The cheapest mix for `days` (raised to `minDays` first; 0 days or fewer cost nothing and the
// minimum is not applied). Among mixes of equal cost the one with fewest months, then fewest
// weeks, is kept. A missing rate is never used; a mix needing a missing rate is not offered.
HireMix cheapestMix(std::int64_t days, std::optional<std::int64_t> dayMinor, std::optional<std::int64_t> weekMinor,
                    std::optional<std::int64_t> monthMinor, std::optional<std::int64_t> minDays = std::nullopt);

// The non-zero parts "<m> month", "<w> week", "<d> day" (plural when not 1) joined by ", ";
// "0 days" when all are 0.
std::string mixText(std::int64_t months, std::int64_t weeks, std::int64_t days);

}  // namespace kestro::plant
