// What the actions that correct captured transactions (expenses, payments, journals and
// deliveries) share: the reason they need, the date a correction is booked on and the fields it
// changed. The rules themselves are the books' (app/books/corrections.h); here they are named
// for the store, with the audit trail's form of the changes between two records. Pure
// functions, thread-safe.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/books/corrections.h"
#include "app/state/audit.h"

namespace kestro::state {

using books::CORRECTION_NEEDS_REASON;
using books::CorrectionDate;
using books::correctionDate;
using books::correctionReasonError;
using books::SettledForCorrection;
using books::settledForCorrection;

struct FieldLabel {
  std::string key;    // the field in the two records
  std::string label;  // what the trail calls it
};
// `books::fieldChanges` over the two records' fields, in the order of the labels: numbers and
// flags are compared as their text, a missing or null field as blank.
std::vector<AuditChange> fieldChanges(const std::vector<FieldLabel>& labels, const nlohmann::json& before,
                                      const nlohmann::json& after);

}  // namespace kestro::state
