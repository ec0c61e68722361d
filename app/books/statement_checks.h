// The statement checks: the ties a set of statements must pass before anyone relies on them
// (the books to themselves, the subledgers to their control accounts, stock and fixed assets
// to their registers, cash to the bank and the cash flow, the tax reports to what was posted),
// and the one-sentence summary every printed statement carries.
//
// Pure functions over figures gathered by the caller; nothing here reads the database or the
// clock. Amounts are cents of the base currency; dates "YYYY-MM-DD".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/books/accounting_service.h"
#include "app/books/cash_flows.h"

namespace kestro::books {

struct StatementCheck {
  std::string id;
  std::string group;  // "books", "cash" or "tax"
  std::string title;
  std::string state;  // "passed", "check" or "info"
  std::string detail;
  std::optional<std::int64_t> left;
  std::optional<std::int64_t> right;
  std::optional<std::int64_t> difference;  // left − right
};

// "The books", "Cash and bank", "The tax reports".
std::string_view checkGroupLabel(std::string_view group);

// 123456 → "1,234.56", -5 → "-0.05".
std::string checkAmount(std::int64_t cents);

StatementCheck amountCheck(std::string id, std::string group, std::string title, std::string_view leftLabel,
                           std::int64_t left, std::string_view rightLabel, std::int64_t right);
StatementCheck flagCheck(std::string id, std::string group, std::string title, bool ok, std::string passedText,
                         std::string checkText);
// `dateText` is the period's last day as formatDate writes it.
std::string checksSummary(const std::vector<StatementCheck>& checks, std::string_view dateText);
std::int64_t checksNeedingAttention(const std::vector<StatementCheck>& checks);

// A cash account other than cash on hand that moved in the period, with its latest sign-off.
struct BankToReconcile {
  std::string code;
  std::string name;
  std::optional<std::string> latestAsAt;
};

struct VatTies {
  std::int64_t outputOnReturn = 0;  // net output tax plus bad debts recovered
  std::int64_t outputInBooks = 0;
  std::optional<std::int64_t> inputOnSchedule;  // claimable plus unsupported; none without a schedule
  std::int64_t inputInBooks = 0;
  std::optional<bool> zimraClean;  // none without a fiscal device
};

// A PAYE or NSSA return filed for a month of the period, as worked out again now.
struct FiledReturn {
  std::string label;        // "PAYE March 2026"
  bool agrees = false;      // its "ledger" check is there and passes
  std::int64_t leftMinor = 0;
  bool pastPaymentDate = false;  // its payment date is before today
};

struct Register {
  std::int64_t books = 0;
  std::int64_t registerAtCost = 0;
};

// Everything the checks compare, gathered for one period.
struct StatementCheckFacts {
  std::string from;
  std::string to;
  std::string today;
  std::vector<BalanceRow> cumulative;    // to `to`
  std::vector<BalanceRow> beforeFrom;    // to the day before `from`
  std::vector<BalanceRow> period;        // from..to
  std::int64_t unbalancedEntries = 0;    // dated on or before `to`
  std::int64_t customersTotal = 0;       // every customer's balance at `to`
  std::int64_t suppliersTotal = 0;
  std::int64_t receivablesControl = 0;   // 1100 at `to`
  std::int64_t payablesControl = 0;      // 2000 at `to`
  std::optional<Register> stock;         // none when the stock reconciliation gives none
  std::optional<Register> assets;
  std::vector<BankToReconcile> banksMoved;
  std::optional<CashFlowStatement> cashFlow;  // none when it could not be built
  std::int64_t futureEntries = 0;
  std::optional<std::int64_t> fiscalWaiting;  // none when the till has no fiscal device
  // The titles of the Data Health checks that found something; none when they could not run.
  std::optional<std::vector<std::string>> dataHealthFindings;
  bool vatRegistered = false;
  std::optional<VatTies> vat;                 // none when the return gives none
  std::optional<std::string> vatProblem;      // the return could not be worked out
  // PAYE and NSSA (both shares) on the payslips of posted runs journalled in the period; none
  // when the payslips could not be read.
  std::optional<std::int64_t> payslipPaye;
  std::optional<std::int64_t> payslipNssa;
  std::int64_t payeInBooks = 0;  // credit − debit on 2300 of the period's payroll lines
  std::int64_t nssaInBooks = 0;  // the same on 2310
  std::optional<std::int64_t> incomeTaxPosted;  // none when the provisions could not be read
  std::int64_t incomeTaxInBooks = 0;            // debit − credit on 9900 of the period's lines
  std::optional<std::vector<FiledReturn>> filedReturns;  // none when the returns could not be read
  std::optional<bool> penaltiesNotDeductible;   // none when 6125 does not exist
};

// The checks in their order; see each check's sentences where it is built.
std::vector<StatementCheck> statementChecksFrom(const StatementCheckFacts& facts);

// The sum of credit − debit over accounts of type equity, income, expense and cost_of_sales.
std::int64_t equityLikeBalance(const std::vector<BalanceRow>& balances);

}  // namespace kestro::books
