// The Glance's figures: what the owner sees on opening the back office, every figure worked out
// by the same functions the screen it links to uses, and the list of what needs attention today.
//
// `buildGlance` is a pure function of what was read (`GlanceInputs`); an input left absent (not
// read, not permitted, or failed) leaves out its card and its alerts and nothing else. The
// helpers beside it are pure too. Dates are local "YYYY-MM-DD"; amounts cents of the base
// currency unless said otherwise. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/books/accounting_service.h"
#include "app/books/daily_export.h"
#include "app/books/signoffs.h"
#include "app/books/statements.h"
#include "app/data/core_repository_records.h"
#include "app/data/stock_layers.h"
#include "app/fiscal/fiscal_day.h"
#include "app/payroll/amounts_owed.h"
#include "app/payroll/qpd.h"

namespace kestro::shell {

// ---- Periods and days ----

inline constexpr std::string_view GLANCE_PERIOD_IDS[] = {"month", "lastMonth", "year"};
std::string_view glancePeriodLabel(std::string_view period);  // "This month", "Last month", "This year so far"

struct GlancePeriodRange {
  std::string from, to, priorFrom, priorTo;
  bool operator==(const GlancePeriodRange&) const = default;
};
// `period` is "month", "lastMonth" or "year"; anything else is taken as "month".
GlancePeriodRange glancePeriodRange(std::string_view period, std::string_view today);
// The date n days earlier, counted in whole calendar days (negative n counts forward).
std::string daysBefore(std::string_view date, std::int64_t n);
// Whole days from a to b (negative when b is earlier).
std::int64_t daysBetween(std::string_view a, std::string_view b);

// ---- Comparisons ----

struct Comparison {
  std::int64_t nowMinor = 0;
  std::int64_t thenMinor = 0;
  std::optional<double> changePct;  // none when the earlier figure is 0; to the nearest tenth
};
Comparison compareFigures(std::int64_t nowMinor, std::int64_t thenMinor);

// ---- Takings ----

struct TakingsSummary {
  std::int64_t grossMinor = 0;
  std::int64_t count = 0;
  std::vector<books::MethodTotal> byMethod;
};
// The day's takings as the day's export sums them.
TakingsSummary takingsSummary(const books::DailyExportInput& day);
// The sales of the day kept to those made no later than `cutOffIso` (the same moment a week on).
books::DailyExportInput salesUpToSameTime(books::DailyExportInput day, std::string_view cutOffIso);

struct DayFigure {
  std::string date;
  std::int64_t grossMinor = 0;
};
// One entry per day of the `days` days ending `today`, oldest first, 0 where nothing was sold;
// only the base currency's rows are counted.
std::vector<DayFigure> dailyTakingsSeries(const std::vector<data::DayTakings>& rows, std::string_view currency,
                                          std::string_view today, int days);

// ---- Money in and out ----

struct MoneyLine {
  std::string entryId;
  std::string date;
  std::int64_t debit = 0;
  std::int64_t credit = 0;
};
struct WeekFlow {
  std::string monday;
  std::int64_t inMinor = 0;
  std::int64_t outMinor = 0;
};
// Six weeks, Monday to Sunday, the last holding today. Lines of one entry are netted first, so
// money moved between the accounts is neither in nor out.
std::vector<WeekFlow> weeklyMoneyFlow(const std::vector<MoneyLine>& lines, std::string_view today);

// ---- What is owed and when ----

// The date of the first credit the debits do not cover, walking the lines by date; none when
// every credit is covered.
std::optional<std::string> oldestUnpaidDate(std::vector<books::LedgerLine> lines);
// The effective payment date of the VAT period of `category` holding `date`; none without a
// category, for "D", or without a date.
std::optional<std::string> vatDueDate(const std::optional<std::string>& category,
                                      const std::optional<std::string>& date);
// PAYE and NSSA on the 10th of the next month, ZIMDEF 30 days after the month's end.
std::optional<std::string> payrollDueDate(std::string_view kind, const std::optional<std::string>& date);

struct ReturnDueInput {
  std::string head;  // "paye", "nssa" or "qpd"
  std::string fileBy;
  std::string state;  // "nothing" (or empty), "attention", "ready", "filed", "paid"
};

// The first instalment of the year's provisional tax schedule due today or later, with what is
// still to pay by it: what should have been paid by then less what was, never below nothing.
struct NextQpd {
  int quarter = 0;
  std::string dueOn;
  std::int64_t stillToPayMinor = 0;
};
std::optional<NextQpd> nextQpd(const payroll::QpdSchedule& schedule, std::string_view today);

struct Obligation {
  std::string kind;
  std::string label;
  std::string detail;
  std::optional<std::string> dueDate;
  std::int64_t amountMinor = 0;
  std::string state;  // "overdue", "owed", "file", "clear"
  std::string tab;
};
struct ObligationsInput {
  std::string today;
  std::vector<payroll::OwedAmount> owed;
  std::map<std::string, std::optional<std::string>> dueDates;  // by owed kind
  bool payeLinesExist = false;
  bool vatRegistered = false;
  std::optional<std::string> vatCategory;
  std::vector<ReturnDueInput> returns;
  std::optional<NextQpd> qpd;
};
std::vector<Obligation> taxObligations(const ObligationsInput& in);

// ---- Attention ----

struct AttentionItem {
  std::string id;
  std::string severity;  // "urgent", "soon", "info"
  std::string tab;
  std::string title;
  std::string detail;
};
// Urgent, then soon, then info, each keeping the order it was built in.
void sortAttention(std::vector<AttentionItem>& items);

// ---- What was read ----

struct FiscalInput {
  std::vector<fiscal::FiscalDay> days;  // newest first
  std::int64_t pending = 0;
  std::optional<std::string> lastReceiptAt;
  std::optional<std::int64_t> maxHours, notifyHours;
};
struct BackupInput {
  bool enabled = false;
  std::optional<std::string> lastRunAt;
  std::optional<std::string> lastError;
  std::optional<std::string> lastManualAt;  // newest "backup" audit row
};
struct SetupInput {
  std::optional<std::int64_t> fiscalDeviceId;
  std::int64_t activeProducts = 0;
  bool vatRegistered = false;
  std::optional<std::string> vatCategory;
  bool hasOpening = false;
  bool backupOn = false;
  std::int64_t activeStaff = 0;
};
struct StockLine {
  std::string name;
  std::int64_t qtyMilli = 0;
  std::int64_t reorderMilli = 0;
};
struct AgeingInput {
  std::vector<std::int64_t> bucketsMinor;  // the ageing report's buckets, current first
  std::int64_t totalMinor = 0;
  bool agrees = true;
  std::int64_t differenceMinor = 0;
};
struct StockReconciliationInput {
  std::int64_t shelvesMinor = 0;
  std::int64_t differenceMinor = 0;
};

struct GlanceOptions {
  std::string pl = "month";
  std::string expenses = "month";
  int takingsDays = 30;
  int productsDays = 30;
};
// Unknown periods and windows keep their defaults.
GlanceOptions glanceOptionsFrom(const nlohmann::json& given);

struct GlanceInputs {
  std::string today;
  std::int64_t nowMs = 0;
  std::string currency = "USD";
  GlanceOptions options;
  bool vatRegistered = false;
  std::optional<std::string> vatCategory;

  std::optional<TakingsSummary> todaySales, lastWeekSales;
  std::optional<std::vector<data::DayTakings>> takingsByDay;
  std::optional<std::vector<books::BalanceRow>> plBalances, plPrior, expensesBalances, expensesPrior;
  std::optional<std::vector<books::BalanceRow>> cumulative;
  // 2300, 2310, 2320, 2100, 1300: whole ledgers, or a line a day summed (the oldest unpaid date
  // is the same either way)
  std::map<std::string, std::vector<books::LedgerLine>> liabilityLedgers;
  std::optional<std::vector<MoneyLine>> moneyLines;
  std::optional<std::vector<books::GrossProfitInputLine>> productLines;
  std::optional<AgeingInput> debtors, creditors;
  std::optional<std::int64_t> receivedOnAccount, bankToReconcile;
  std::optional<std::vector<ReturnDueInput>> returns;
  std::optional<nlohmann::json> vat;  // the VAT card's record
  std::optional<payroll::QpdSchedule> qpd;  // this year's provisional tax schedule
  std::optional<FiscalInput> fiscal;
  std::optional<StockReconciliationInput> stockReconciliation;
  std::optional<std::vector<StockLine>> stockLines;
  std::optional<std::vector<data::StockLayer>> layers;
  std::optional<SetupInput> setup;
  std::optional<BackupInput> backup;
  std::optional<std::int64_t> healthFindings;
  std::optional<std::vector<books::BrokenSignOff>> brokenSignOffs;
  // The inputs whose read failed, by the names the gathering gives them: their cards say so
  // rather than show figures left out as if they were nothing.
  std::vector<std::string> unread;
  std::vector<AttentionItem> moduleAttention;  // what the modules offer (state/glance_alerts.h)
  // What the plant screens' actions answered: the register, the hire list, the job-cost alerts,
  // this month's utilisation and the exceptions; each absent when not read or not permitted.
  std::optional<nlohmann::json> equipmentRegister, hireList, jobCostAlerts, plantUtilisation, plantExceptions;
  bool plantCard = false;  // the person may see the Plant card
  // `contractsSchedule` as at today, when the person may see the Contracts card and it was read.
  std::optional<nlohmann::json> contractsSchedule;
  bool contractsCard = false;  // the person may see the Contracts card
  std::optional<nlohmann::json> kitchen;  // `kitchenToday` with its targetBp
  bool kitchenFailed = false;             // the kitchen's read failed: its card says so
};

struct SetupItem {
  std::string id, tab;
  bool done = false;
  std::string title, detail;
};
std::vector<SetupItem> setupChecklist(const SetupInput& in);

// The whole record the Glance screen shows ({asAt, currency, attention, today, month, expenses,
// cashFlow, invoices, money, tax, stock, trends, setup, vat, contracts, plant, kitchen}), each
// part null when its inputs are absent.
nlohmann::json buildGlance(const GlanceInputs& in);
std::vector<AttentionItem> attentionItems(const GlanceInputs& in);

// "$1,234.56" for USD, "ZWG 1,234.56" otherwise: the absolute amount.
std::string glanceAmount(std::int64_t cents, std::string_view currency);
// "5 March 2026".
std::string glanceLongDate(std::string_view date);

}  // namespace kestro::shell
