// What the corrections of captured transactions (expenses, payments, journals and deliveries)
// share: the reason they need, the date a correction is booked on so that a closed month or a
// filed VAT return is never rewritten, and the list of fields it changed for the audit trail.
//
// `settledForCorrection` reads the database through the handle it is given (the database or a
// transaction's handle); everything else is a pure function. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/database.h"

namespace kestro::books {

inline constexpr std::string_view CORRECTION_NEEDS_REASON =
    "Say why it is being corrected. The reason is kept with it in the audit trail.";

// CORRECTION_NEEDS_REASON when the trimmed reason is shorter than 3 characters; else none.
std::optional<std::string> correctionReasonError(std::string_view reason);

// The periods a correction may not change, with the business's VAT category ("A".."D", none
// when not known; only A, B and C have return periods).
struct SettledForCorrection {
  std::vector<std::string> lockedMonths;  // "YYYY-MM" an accounting practice closed
  std::vector<std::string> filedVat;      // labels of VAT periods whose return is recorded as filed
  std::optional<std::string> vatCategory;
};
// The business's closed months and filed VAT periods (the books' `settledPeriods`) with its
// VAT category.
SettledForCorrection settledForCorrection(data::DbHandle& db, const std::string& businessId);

struct CorrectionDate {
  std::string date;                // the original date, or today
  std::optional<std::string> why;  // set when the date was moved to today
};
// A date in a month the practice closed ("Your practice has closed <Month> <year>.") or in a
// VAT period of the business's category (among the periods of the date's year, else of the
// next year) recorded as filed ("The VAT return for <period> is recorded as filed.") becomes
// `today`, the why followed by " The correction is dated today, so the filed figures are not
// rewritten."; any other date stays, with no why. Dates are local "YYYY-MM-DD"; an original
// that is not one keeps its value and is never moved.
CorrectionDate correctionDate(std::string_view original, std::string_view today,
                              const SettledForCorrection& settled);

struct FieldChange {
  std::string field;  // the label
  std::string from;
  std::string to;

  bool operator==(const FieldChange&) const = default;
};
struct FieldPair {
  std::string label;
  std::string before;
  std::string after;
};
// One change per pair whose trimmed values differ, in the order given, "(blank)" standing for
// an empty side.
std::vector<FieldChange> fieldChanges(const std::vector<FieldPair>& pairs);
// The audit trail's form of changes: [{"field", "from", "to"}] as JSON text.
std::string fieldChangesJson(const std::vector<FieldChange>& changes);

}  // namespace kestro::books
