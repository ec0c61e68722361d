// The Contracting reports screen ("ctreports"): the six month-end reports chosen, read for their
// period, laid out, printed and saved as workbooks. The yard's reports and site labour are read
// here; the contract reports (schedule, retention, withholding tax) are read by name through the
// kernel's service methods and print views, so a build without them shows a sentence instead.
// Every read checks the person's permissions for that report; nothing here writes.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "app/plant/ui/ct_reports.h"
#include "app/state/store.h"

namespace kestro::plant {

inline constexpr const char* REPORT_NOT_IN_BUILD = "This report is not available in this build.";
inline constexpr const char* REPORT_NOT_PERMITTED = "You do not have permission to read this report.";

// The report and period asked for in {kind, asAt, from, to}: an unknown kind is the first report;
// a day that is not a calendar day is today for the as-at day, and last month for the range.
ReportChoice reportChoiceOf(const nlohmann::json& args, const std::string& today);

// A report as its reader answered it, or the sentence saying why it could not be read.
struct LoadedReport {
  nlohmann::json data;
  std::string error;
};
LoadedReport loadReport(const state::StoreState& st, const ReportChoice& choice);

// The screen: args {kind, asAt, from, to}; the answer names the kind it was worked for.
nlohmann::json contractingReportsScreenView(const state::StoreState& st, const nlohmann::json& args);
// {kind, asAt, from, to} → {html, jobName} of the report's print under its title, or {error}.
nlohmann::json contractingReportPrintView(const state::StoreState& st, const nlohmann::json& args);
// saveReportWorkbook({kind, asAt, from, to}) → {ok, message, fileName, save} or {ok false, error}.
nlohmann::json saveReportWorkbookAction(state::Store& store, const nlohmann::json& args);

}  // namespace kestro::plant
