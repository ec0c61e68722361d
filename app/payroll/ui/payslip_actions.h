// The payslip as a paper: shown and printed on A4 through the print helpers, and mailed through
// the host's mail command with its A4 page attached.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/data/database.h"
#include "app/payroll/payslip_paper.h"
#include "app/state/state.h"

namespace kestro::state {
class Store;
}

namespace kestro::payroll {

// mailPayslip({runId, payslipId, to, server {host, port, implicitTls, username, fromAddress,
// fromName}, password}) → {ok, message} or {ok false, error}: the store action's body.
nlohmann::json mailPayslipAction(state::Store& store, const nlohmann::json& args);

struct PrintedPayslip {
  Paper paper;
  std::string jobName;
  std::string html;  // the A4 page, every text escaped
};
// The stored payslip `payslipId` of the run `runId`, when both are the business's.
std::optional<PrintedPayslip> payslipPaper(const state::StoreState& st, const std::string& businessId,
                                           const std::string& runId, const std::string& payslipId);
// The mail server fields the person last mailed a payslip through (never a password).
std::optional<nlohmann::json> storedMailServer(data::DbHandle& db, const std::string& staffId);

}  // namespace kestro::payroll
