// The payslip as a paper: shown and printed on A4 through the print helpers, and mailed through
// the host's mail command with its A4 page attached. These sit above the counter's printing,
// so the application registers them with the counter's own actions.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/payroll/payslip_paper.h"
#include "app/state/store.h"

namespace kestro::payroll {

// mailPayslip.
void registerPayslipActions(state::ActionRegistry& registry);

struct PrintedPayslip {
  Paper paper;
  std::string jobName;
  std::string html;  // the A4 page, every text escaped
};
// The stored payslip `payslipId` of the run `runId`, when both are the business's.
std::optional<PrintedPayslip> payslipPaper(const state::StoreState& st, const std::string& businessId,
                                           const std::string& runId, const std::string& payslipId);
// The mail server fields the person last mailed a payslip through (never a password).
std::optional<nlohmann::json> storedMailServer(state::Services& services, const std::string& staffId);

}  // namespace kestro::payroll
