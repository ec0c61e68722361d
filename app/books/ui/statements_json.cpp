/*
 * Turns the cash flow statement and the checks into JSON, copying amounts as they stand with no
 * rounding or totalling, and throws std::invalid_argument for a period that cannot be used. The
 * conversions do not check the period themselves, so that call belongs to whoever takes the dates
 * in.
 */
#include "app/books/ui/statements_json.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/data/dates.h"

namespace kestro::books {

using nlohmann::json;

namespace {

// Starts from json::array() so that a section without lines comes out as [] and not as null.
json cashLines(const std::vector<books::CashFlowLine>& lines) {
  json out = json::array();
  for (const auto& l : lines) out.push_back({{"label", l.label}, {"amount", l.amount}});
  return out;
}

json optionalAmount(const std::optional<std::int64_t>& v) { return v ? json(*v) : json(nullptr); }

}  // namespace

void checkStatementPeriod(const books::Period& p) {
  if (!data::isCalendarDate(p.from) || !data::isCalendarDate(p.to)) {
    throw std::invalid_argument("Choose a period with real dates.");
  }
  // Plain string comparison orders "YYYY-MM-DD" dates correctly, so it has to follow the format
  // check above. Equal dates pass as a one-day period.
  if (p.from > p.to) throw std::invalid_argument("Choose a period whose first day is not after its last.");
}

json toJson(const books::CashFlowStatement& s) {
  return {{"from", s.from},
          {"to", s.to},
          {"direct", {{"operating", cashLines(s.direct.operating)}, {"operatingTotal", s.direct.operatingTotal}}},
          {"indirect",
           {{"profit", s.indirect.profit},
            {"adjustments", cashLines(s.indirect.adjustments)},
            {"workingCapital", cashLines(s.indirect.workingCapital)},
            {"operatingTotal", s.indirect.operatingTotal}}},
          {"investing", cashLines(s.investing)},
          {"investingTotal", s.investingTotal},
          {"financing", cashLines(s.financing)},
          {"financingTotal", s.financingTotal},
          {"net", s.net},
          {"openingCash", s.openingCash},
          {"closingCash", s.closingCash},
          {"nonCash", s.nonCash},
          {"checks", {{"methodsAgree", s.checks.methodsAgree}, {"tiesToCash", s.checks.tiesToCash}}}};
}

json toJson(const books::StatementCheck& c) {
  json out{{"id", c.id}, {"group", c.group}, {"title", c.title}, {"state", c.state}, {"detail", c.detail}};
  // The left amount decides for all three: without it none of the keys is written, while with it a
  // missing right or difference is written as null.
  if (c.left) {
    out["left"] = optionalAmount(c.left);
    out["right"] = optionalAmount(c.right);
    out["difference"] = optionalAmount(c.difference);
  }
  return out;
}

json toJson(const std::vector<books::StatementCheck>& checks) {
  json out = json::array();
  for (const auto& c : checks) out.push_back(toJson(c));
  return out;
}

}  // namespace kestro::books
