// The QPD return of each quarter and the ITF 12B provisional return behind it. The QPD return
// says what a payment date asks for against the year's estimate and what was paid towards it,
// with its checks against the books; the ITF 12B lays the books so far, scaled to a year, out
// in TaRMS's order and words.
//
// Pure functions; thread-safe. Amounts are cents of the books' currency.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/books/accounting_service.h"
#include "app/payroll/income_tax.h"
#include "app/payroll/qpd.h"
#include "app/payroll/returns.h"

namespace kestro::payroll {

struct QpdReturn {
  int year = 0;
  int quarter = 0;
  std::string currency;
  std::string label;
  std::string dueOn;
  int sharePct = 0;
  int cumulativePct = 0;
  std::int64_t estimatedTaxMinor = 0;
  std::int64_t cumulativeDueMinor = 0;
  std::int64_t paidBeforeMinor = 0;
  std::int64_t thisPaymentMinor = 0;
  std::int64_t paidTowardsMinor = 0;
  std::int64_t leftMinor = 0;
  std::optional<std::int64_t> projectedTaxMinor;
  std::vector<ReturnCheck> checks;
  bool ready = false;
};

struct QpdReturnInput {
  int quarter = 0;
  const QpdSchedule& schedule;
  bool estimateSet = false;
  std::int64_t paidBeforeSystemMinor = 0;
  std::optional<std::int64_t> yearTaxMinor;  // the computation's tax for the year, when above 0
  int monthsCovered = 0;
  std::int64_t postedPaymentsMinor = 0;    // payments recorded with a journal entry
  std::int64_t postedLedgerMinor = 0;      // what those entries (and their reversals) hold on 2410
  std::int64_t unpostedPaymentsMinor = 0;  // payments recorded without one
  std::int64_t otherMovementsMinor = 0;    // other entries' debits less credits on 2410 in the year
};
QpdReturn qpdReturn(const QpdReturnInput& in);

// Which accounts feed which lines of the ITF 12B.
struct ReturnLineMapping {
  std::vector<std::string> employment;
  std::vector<std::string> interest;
  std::vector<std::string> exportSales;
  std::vector<std::string> directorsFees;
  std::vector<std::string> foreignPayments;
  std::vector<std::string> foreignInterest;
  std::vector<std::string> incomeTax;  // besides 9900, which is always income tax
};
ReturnLineMapping defaultReturnLineMapping();

struct ReturnLineFigures {
  std::int64_t localTurnoverMinor = 0;
  std::int64_t exportTurnoverMinor = 0;
  std::int64_t otherIncomeMinor = 0;
  std::int64_t costOfSalesMinor = 0;
  std::int64_t otherExpensesMinor = 0;
  std::int64_t employmentMinor = 0;
  std::int64_t directorsFeesMinor = 0;
  std::int64_t foreignPaymentsMinor = 0;
  std::int64_t foreignInterestMinor = 0;
  std::int64_t interestMinor = 0;
  std::int64_t incomeTaxMinor = 0;
  std::int64_t netProfitBeforeTaxMinor = 0;
  std::int64_t statementProfitBeforeTaxMinor = 0;  // the income statement's, over the same balances
  std::int64_t openingStockMinor = 0;
};
ReturnLineFigures returnLinesFromAccounts(const std::vector<books::BalanceRow>& balances,
                                          const ReturnLineMapping& mapping, std::int64_t openingStockMinor);

struct Itf12bLine {
  std::string label;
  std::int64_t amountMinor = 0;
  std::int64_t otherMinor = 0;  // the other currency's block: always nil
  std::optional<std::string> note;
  bool total = false;
  std::optional<std::string> answer;  // the one question line, without amounts
};
struct Itf12bSection {
  std::string title;
  std::vector<Itf12bLine> lines;
};

struct Itf12bReturn {
  int year = 0;
  int quarter = 0;
  std::string currency;
  std::string otherCurrency;
  int monthsCovered = 0;
  std::string basis;
  std::vector<Itf12bSection> sections;
  std::array<QpdDebt, 4> debts;
  std::int64_t incomeTaxMinor = 0;
  std::int64_t aidsLevyMinor = 0;
  std::int64_t taxPayableMinor = 0;
  bool traded = false;
  std::vector<ReturnCheck> checks;
  bool ready = false;
};

struct Itf12bInput {
  int year = 0;
  int quarter = 0;
  std::string currency;  // the books'
  int monthsCovered = 0;
  std::vector<books::Account> accounts;
  std::vector<books::BalanceRow> balances;  // over the months covered
  ReturnLineMapping mapping = defaultReturnLineMapping();
  std::int64_t openingStockMinor = 0;
  std::int64_t closingStockMinor = 0;
  std::int64_t openingAssetsMinor = 0;
  std::int64_t additionsMinor = 0;
  std::int64_t disposedCostMinor = 0;
  std::int64_t capitalEmployedMinor = 0;
  bool anySale = false;
  std::vector<TaxAdjustment> manual;
  std::int64_t capitalAllowancesMinor = 0;  // the year's deductible allowances, scrapping included
  std::int64_t scrappingMinor = 0;
  std::int64_t recoupmentMinor = 0;
  std::int64_t lossBroughtForwardMinor = 0;
  std::int64_t incomeTaxBp = 2400;
  std::int64_t aidsLevyBp = 300;
  std::int64_t estimatedTaxMinor = 0;
};
Itf12bReturn itf12bReturn(const Itf12bInput& in);

}  // namespace kestro::payroll
