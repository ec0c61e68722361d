// The contract reports on A4 in the report style every report print shares: the contracts
// schedule (landscape), retention, withholding tax on contracts and a contract's final account
// (portrait). Each is a pure function of the report and the issuer (the business's trading name,
// else its name) to a whole HTML page; every text taken from data is escaped. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "app/contracting/contract_reports.h"

namespace kestro::contracting {

// The titles, which are also the print jobs' names.
inline constexpr std::string_view CONTRACTS_SCHEDULE_TITLE = "Contracts schedule";
inline constexpr std::string_view RETENTION_TITLE = "Retention";
inline constexpr std::string_view WHT_REPORT_TITLE = "Withholding tax on contracts";
// "<contract number> final account".
std::string finalAccountTitle(const FinalAccountView& view);

// "Agrees" when the report and the ledger hold the same, else "Apart by <the difference without
// its sign>".
std::string tieResult(const Tie& tie);

std::string contractsScheduleHtml(const ContractsSchedule& schedule, std::string_view issuer);
std::string retentionHtml(const RetentionReport& report, std::string_view issuer);
std::string whtReportHtml(const WhtReport& report, std::string_view issuer);
std::string finalAccountHtml(const FinalAccountView& view, std::string_view issuer);

}  // namespace kestro::contracting
