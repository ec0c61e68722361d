// What the corrections of a settlement write to the audit trail: the fields a correction changed
// between the record as it was and as it is now. The rules of a correction themselves (the reason
// it needs, the date it is booked on) are the books' (app/books/corrections.h). Pure functions,
// thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "app/state/audit.h"

namespace kestro::stock {

struct FieldLabel {
  std::string key;    // the field in the two records
  std::string label;  // what the trail calls it
};
// `books::fieldChanges` over the two records' fields, in the order of the labels: numbers and
// flags are compared as their text, a missing or null field as blank.
std::vector<state::AuditChange> fieldChanges(const std::vector<FieldLabel>& labels, const nlohmann::json& before,
                                             const nlohmann::json& after);

}  // namespace kestro::stock
