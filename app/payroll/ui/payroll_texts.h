// The detail texts the audit trail writes for the payroll's rows whose label tells less than the
// change. Each reads the call's arguments and the pictures before and after, and throws for a
// missing or mistyped field; the pipeline then writes the label with the reason.
#pragma once

#include <optional>
#include <string>

#include "app/state/audit.h"

namespace kestro::payroll {

// payroll.saveEmployee [business, employee {name, ...}]: "Added employee <name>" or "Changed
// employee <name>", and " and took them off the payroll" when the save switched them off.
std::optional<std::string> describeSaveEmployee(const state::DescribeInput& in);

}  // namespace kestro::payroll
