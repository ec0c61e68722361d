/*
 * Decides whether a correction may keep the date of what it corrects, and turns before and after
 * values into the change list for the audit trail. settledForCorrection reads the closed months,
 * filed VAT labels and trimmed VAT category once, and correctionDate then judges any number of
 * dates against that snapshot without further queries. The closed month is tested before the VAT
 * period, so where both apply the reason given is the closed month. fieldChanges drops the pairs
 * that did not change; fieldChangesJson writes whatever it is given, unfiltered.
 */
#include "app/books/corrections.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "app/books/accounting_service.h"
#include "app/data/dates.h"
#include "app/fiscal/vat.h"
#include "app/data/text_input.h"
#include "base/text.h"

namespace kestro::books {

namespace {

constexpr std::array<std::string_view, 12> MONTH_NAMES = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

bool correctionsContains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Expects digits only and few of them: another character would add its distance from '0', and a
// long run would overflow the int. "2024" builds up as 2, 20, 202, 2024.
int digitsOf(std::string_view text) {
  int n = 0;
  for (char c : text) n = n * 10 + (c - '0');
  return n;
}

// Why a correction of something dated `date` (already of the local date form) may not keep
// that date; none when it may.
std::optional<std::string> settledReason(std::string_view date, const SettledForCorrection& s) {
  const std::string month(date.substr(0, 7));
  if (correctionsContains(s.lockedMonths, month)) {
    // A month outside 1 to 12 would index past MONTH_NAMES, so it falls through to the VAT test
    // instead.
    const int m = digitsOf(month.substr(5, 2));
    if (m >= 1 && m <= 12) {
      return "Your practice has closed " + std::string(MONTH_NAMES[static_cast<std::size_t>(m - 1)]) + " " +
             month.substr(0, 4) + ".";
    }
  }
  if (!s.vatCategory || s.filedVat.empty()) return std::nullopt;
  const std::optional<fiscal::VatCategory> category = fiscal::parseVatCategory(*s.vatCategory);
  if (!category) return std::nullopt;
  // A period is listed under the year it ends in, so a date late in a year may sit in a
  // period of the next.
  const int year = digitsOf(date.substr(0, 4));
  for (int candidate : {year, year + 1}) {
    for (const fiscal::VatPeriod& period : fiscal::vatPeriods(*category, candidate)) {
      // Both end days belong to the period. Comparing as text works because YYYY-MM-DD sorts in
      // calendar order.
      if (period.periodStart <= date && date <= period.periodEnd) {
        if (correctionsContains(s.filedVat, period.periodLabel)) {
          return "The VAT return for " + period.periodLabel + " is recorded as filed.";
        }
        // The first period holding the date settles the matter: when it is not filed the date may
        // stay, and later periods are not searched.
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> correctionReasonError(std::string_view reason) {
  if (base::trim(reason).size() < 3) return std::string(CORRECTION_NEEDS_REASON);
  return data::textProblem("reason", reason, data::TextLines::Many);
}

SettledForCorrection settledForCorrection(data::DbHandle& db, const std::string& businessId) {
  SettledPeriods settled = AccountingService(db).settledPeriods(businessId);
  SettledForCorrection out{std::move(settled.lockedMonths), std::move(settled.filedVat), std::nullopt};
  if (auto row = db.queryOne("SELECT vat_category FROM business WHERE id = ?1", {businessId})) {
    if (auto category = row->optText("vat_category")) {
      const std::string trimmed(base::trim(*category));
      if (!trimmed.empty()) out.vatCategory = trimmed;
    }
  }
  return out;
}

CorrectionDate correctionDate(std::string_view original, std::string_view today, const SettledForCorrection& settled) {
  if (data::hasLocalDateForm(original)) {
    if (auto why = settledReason(original, settled)) {
      return {std::string(today), *why + " The correction is dated today, so the filed figures are not rewritten."};
    }
  }
  return {std::string(original), std::nullopt};
}

std::vector<FieldChange> fieldChanges(const std::vector<FieldPair>& pairs) {
  std::vector<FieldChange> out;
  for (const FieldPair& p : pairs) {
    // Trimming before the comparison means an edit that only adds or removes outer spaces is not
    // recorded as a change.
    const std::string before(base::trim(p.before));
    const std::string after(base::trim(p.after));
    if (before == after) continue;
    out.push_back({p.label, before.empty() ? "(blank)" : before, after.empty() ? "(blank)" : after});
  }
  return out;
}

std::string fieldChangesJson(const std::vector<FieldChange>& changes) {
  nlohmann::json list = nlohmann::json::array();
  for (const FieldChange& c : changes) list.push_back({{"field", c.field}, {"from", c.from}, {"to", c.to}});
  return list.dump();
}

}  // namespace kestro::books
