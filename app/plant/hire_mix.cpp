#include "app/plant/hire_mix.h"

#include <algorithm>

namespace kestro::plant {

namespace {

std::int64_t ceilDiv(std::int64_t n, std::int64_t d) { return n <= 0 ? 0 : (n + d - 1) / d; }

void addPart(std::string& out, std::int64_t n, const char* unit) {
  if (n == 0) return;
  if (!out.empty()) out += ", ";
  out += std::to_string(n);
  out += ' ';
  out += unit;
  if (n != 1) out += 's';
}

}  // namespace

std::string mixText(std::int64_t months, std::int64_t weeks, std::int64_t days) {
  std::string out;
  addPart(out, months, "month");
  addPart(out, weeks, "week");
  addPart(out, days, "day");
  return out.empty() ? "0 days" : out;
}

HireMix cheapestMix(std::int64_t days, std::optional<std::int64_t> dayMinor, std::optional<std::int64_t> weekMinor,
                    std::optional<std::int64_t> monthMinor, std::optional<std::int64_t> minDays) {
  HireMix best;
  if (days <= 0) {
    best.priced = true;
    best.text = mixText(0, 0, 0);
    return best;
  }
  const std::int64_t n = std::max(days, minDays.value_or(0));
  if (!dayMinor && !weekMinor && !monthMinor) return best;

  const std::int64_t maxMonths = monthMinor ? ceilDiv(n, 30) : 0;
  for (std::int64_t m = 0; m <= maxMonths; ++m) {
    const std::int64_t u = std::max<std::int64_t>(0, n - 30 * m);
    // Below u/7 weeks the cost moves in a straight line with the weeks, so its least is at either
    // end of that run; those two ends and the mix with no days left are all that can win, taken in
    // rising weeks so a tie keeps the fewest. This keeps a long hire as quick as a short one.
    const std::int64_t lastWeeks = weekMinor ? ceilDiv(u, 7) : 0;
    const std::int64_t candidates[] = {0, std::min(u / 7, lastWeeks), lastWeeks};
    std::int64_t tried = -1;
    for (const std::int64_t w : candidates) {
      if (w <= tried) continue;
      tried = w;
      const std::int64_t p = std::max<std::int64_t>(0, u - 7 * w);
      if (p > 0 && !dayMinor) continue;
      const std::int64_t cost =
          m * monthMinor.value_or(0) + w * weekMinor.value_or(0) + p * dayMinor.value_or(0);
      if (!best.priced || cost < best.amountMinor) {
        best.priced = true;
        best.amountMinor = cost;
        best.months = m;
        best.weeks = w;
        best.days = p;
      }
    }
  }
  if (best.priced) best.text = mixText(best.months, best.weeks, best.days);
  return best;
}

}  // namespace kestro::plant
