// The six month-end reports of the contract business as the Reports screen shows and saves them:
// which reports there are, the period each is read for, each loaded report (the JSON its reader
// answers) laid out as a view, its ties to the books, and its workbook. Everything here is a pure
// function of its arguments; the reading, printing and saving are ct_reports_screen's.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kestro::plant {

enum class ReportPeriod { AsAt, Range, None };

struct ReportKind {
  std::string_view kind;
  std::string_view title;
  std::string_view subtitle;
  ReportPeriod period;
};

inline constexpr std::array<ReportKind, 6> REPORT_LIST = {{
    {"schedule", "Contracts schedule",
     "Every live contract: certified, paid, owed, retention, cost, work in progress", ReportPeriod::AsAt},
    {"retention", "Retention", "Held by clients and held from subcontractors, with the next release",
     ReportPeriod::AsAt},
    {"utilisation", "Plant utilisation", "Days out of days available, earnings and cost per item",
     ReportPeriod::Range},
    {"exceptions", "Plant overdue, lost and due a service",
     "What is late back, what was written off, and services due", ReportPeriod::None},
    {"wht", "Withholding tax", "Withheld by clients, and from subcontractors, with the ties to the books",
     ReportPeriod::Range},
    {"labour", "Site labour", "Hours and cost by site, grade and bill, from the site registers", ReportPeriod::Range},
}};

// The entry of `kind`; none for a kind not in the list.
const ReportKind* reportKindOf(std::string_view kind);

struct DayRange {
  std::string from;
  std::string to;
};
// The first of today's month to today.
DayRange thisMonthOf(const std::string& today);
// The whole calendar month before today's; in January, December of the year before.
DayRange lastMonthOf(const std::string& today);

// The period a report is read for: the as-at day, or the range, as chosen.
struct ReportChoice {
  std::string kind;
  std::string asAt;
  std::string from;
  std::string to;
};

// A loaded report laid out: {kind, sections [{title, day, columns, rows [{cells, total}], empty}],
// notes, ties}. Each cell is {text} with, where they apply, {bold} before the text, {sub} in small
// type under it, {pill {text, tone}}, {bar} (0 to 100) and {num} for a figure. Amounts are grouped
// with two places and negatives in brackets; shares have one place and "%".
nlohmann::json reportView(std::string_view kind, const nlohmann::json& data);
// The ties of a report: {title, columns, rows [{account, report, ledger, pill {text, tone}}]};
// null when there are none.
nlohmann::json reportTies(const nlohmann::json& ties);

// One cell of a sheet: a text, a number, a calendar day, or nothing.
struct SheetCell {
  enum class Kind { Blank, Text, Number, Day } kind = Kind::Blank;
  std::string text;
  double number = 0;
  int places = 2;  // a number's places as shown
};
struct Sheet {
  std::string name;
  std::vector<std::vector<SheetCell>> rows;
};

// The workbook's sheets for a loaded report: amounts in units, basis points as percent, tenths of
// hours as hours, and the ties after an empty row. A report with no rows keeps its heading rows.
std::vector<Sheet> reportWorkbook(std::string_view kind, const nlohmann::json& data);
// The finished .xlsx file of those sheets; throws documents::WorkbookError.
std::string reportWorkbookBytes(const std::vector<Sheet>& sheets, const std::string& fileDate);
// "<title> <from> to <to>.xlsx", "<title> <as-at day>.xlsx", or "<title> <today>.xlsx".
std::string reportFileName(const ReportChoice& choice, const std::string& today);

}  // namespace kestro::plant
