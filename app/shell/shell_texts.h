// The detail texts the audit trail writes for the shell's and the backups' actions whose row
// tells more than its label. Each reads the action's arguments and result in the shapes the
// action takes and answers, and throws for a missing or mistyped field; the pipeline then
// writes the label with the reason.
#pragma once

#include <optional>
#include <string>

#include "app/state/audit.h"

namespace kestro::shell {

// runSetup [answers {businessName, ...}] → "Set up <business> on this machine".
std::optional<std::string> describeRunSetup(const state::DescribeInput& in);
// "Automatic backup: <path>" for a file written; nothing for a run that was not due.
std::optional<std::string> describeAutomaticBackup(const state::DescribeInput& in);
// applyDataFix [{check} or {check, saleId, customerId}] → {fixed, skipped}
std::optional<std::string> describeApplyDataFix(const state::DescribeInput& in);

}  // namespace kestro::shell
