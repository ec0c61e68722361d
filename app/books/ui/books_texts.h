// The detail texts the audit trail writes for the books' actions whose row tells more than its
// label. Each reads the action's arguments (and the state as it was when the action started)
// and throws for a missing or mistyped field; the pipeline then writes the label with the reason.
#pragma once

#include <optional>
#include <string>

#include "app/state/audit.h"

namespace kestro::books {

// postManualJournal [{date, memo, lines [{accountCode, debitMinor, creditMinor}]}]: the date, the
// memo, the lines that count and each side's total.
std::optional<std::string> describePostManualJournal(const state::DescribeInput& in);

}  // namespace kestro::books
