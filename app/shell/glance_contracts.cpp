/*
 * Walks the schedule's rows once, adding up what is owed, the retention held and the month's
 * certified work while building one output entry per contract. The month's figure is the gross
 * certified to date less the gross as it stood before the first of the month. Dates are compared
 * as text, which puts them in order only while they are written year, month, day with leading
 * zeros.
 */
#include "app/shell/glance_contracts.h"

#include <algorithm>
#include <cstdint>

#include "app/shell/glance_json.h"

namespace kestro::shell {

using nlohmann::json;

namespace {

// The certified gross as it stood before `monthStart`: the gross to date of the latest interim
// certified before it, 0 when none was.
std::int64_t grossBefore(const json& row, const std::string& monthStart) {
  // Empty text sorts below any date, so the first dated interim passes `on > latest`, while one
  // with an empty date fails it and is skipped.
  std::string latest;
  std::int64_t gross = 0;
  for (const json& i : glanceList(row, "interims")) {
    const std::string on = glanceText(i, "certifiedOn");
    // Newest first, so on a day with two the first met is the later one.
    if (on < monthStart && on > latest) {
      latest = on;
      gross = glanceInt(i, "grossToDateMinor");
    }
  }
  return gross;
}

// Share in basis points, rounded to nearest and capped at 10000: 2 of 3 gives (20000 + 1) / 3 =
// 6667. A contract sum of nought or less gives 0 and avoids the division.
std::int64_t certifiedShare(std::int64_t certified, std::int64_t adjusted) {
  if (adjusted <= 0 || certified <= 0) return 0;
  return std::min<std::int64_t>(10000, (certified * 10000 + adjusted / 2) / adjusted);
}

}  // namespace

json contractsFigures(const json& schedule, const std::string& today) {
  const std::string monthStart = today.substr(0, 8) + "01";
  std::int64_t owed = 0, retention = 0, thisMonth = 0, late = 0;
  std::string earliestDue;
  json lateLabel = nullptr;
  json contracts = json::array();
  for (const json& r : glanceList(schedule, "rows")) {
    const std::string number = glanceText(r, "number");
    owed += glanceInt(r, "owedMinor");
    retention += glanceInt(r, "retentionHeldMinor");
    const std::int64_t certified = glanceInt(r, "certifiedGrossMinor");
    thisMonth += certified - grossBefore(r, monthStart);
    for (const json& u : glanceList(r, "unpaid")) {
      const std::string due = glanceText(u, "dueOn");
      if (due.empty() || due >= today) continue;
      ++late;
      if (lateLabel.is_null() || due < earliestDue) {
        earliestDue = due;
        lateLabel = glanceText(u, "label") + " on " + number;
      }
    }
    // A margin that is missing or not an integer goes out as null, so it can't be taken for a
    // margin of 0.
    const auto margin = r.find("forecastMarginBp");
    contracts.push_back({{"number", number},
                         {"title", glanceText(r, "title")},
                         {"adjustedMinor", glanceInt(r, "adjustedMinor")},
                         {"certifiedBp", certifiedShare(certified, glanceInt(r, "adjustedMinor"))},
                         {"forecastMarginBp", margin != r.end() && margin->is_number_integer() ? *margin : json()},
                         {"overBudget", !glanceList(r, "overBills").empty()}});
  }
  return {{"owedMinor", owed},
          {"lateCount", late},
          {"lateLabel", std::move(lateLabel)},
          {"retentionMinor", retention},
          {"certifiedThisMonthMinor", thisMonth},
          {"contracts", std::move(contracts)}};
}

}  // namespace kestro::shell
