// The income tax computation of one year and currency as the books stand: read once, over the
// handle given (the database or a transaction's), and worked both ways. The posting actions,
// the QPD returns, the ITF 12B and the Income Tax panel all start from this one reading.
//
// `workTaxComputation` only reads; it builds its services on the handle and keeps nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/books/accounting_service.h"
#include "app/books/capital_allowances.h"
#include "app/books/tax_storage.h"
#include "app/data/database.h"
#include "app/payroll/income_tax.h"
#include "app/payroll/qpd.h"

namespace kestro::payroll {

// What the computation needs of the business.
struct TaxBusiness {
  std::string id;
  std::string baseCurrency = "USD";
  std::int64_t incomeTaxBp = 2400;
  std::int64_t aidsLevyBp = 300;
  std::optional<std::string> legalForm;
  std::optional<std::string> tin;
  // The local date the business was set up: its trading start when none was given.
  std::optional<std::string> setUpOn;
};

// A year's posting as the `tax_provision` row holds it.
struct TaxProvision {
  std::string id;
  int year = 0;
  std::string currency;
  std::optional<std::string> legalForm;
  std::int64_t directMinor = 0;
  std::int64_t indirectMinor = 0;
  std::int64_t taxableIncomeMinor = 0;
  std::int64_t taxMinor = 0;
  std::int64_t levyMinor = 0;
  std::int64_t qpdsMinor = 0;
  std::string postedOn;
  std::string entryId;
  std::string postedAt;
  std::optional<std::string> postedBy;
  std::optional<std::int64_t> assessedMinor;
  std::optional<std::string> assessedOn;
  std::optional<std::string> assessmentEntryId;
};
// The year's latest posting that is not reversed, or none.
std::optional<TaxProvision> postedProvision(books::AccountingService& accounting, const std::string& businessId,
                                            int year, const std::string& currency);

struct TaxComputation {
  int year = 0;
  std::string currency;
  books::TaxComputation computation;  // the indirect method
  books::AllowanceSchedule allowances;
  std::vector<books::StoredTaxAdjustment> adjustments;  // the manual ones
  std::vector<TaxAdjustment> automatic;                 // from the accounts (base currency only)
  std::optional<books::TaxYear> taxYear;
  QpdSchedule schedule;
  std::vector<books::QpdPayment> qpdPayments;
  std::optional<std::string> firstSaleOn;
  std::optional<DirectComputation> direct;  // base currency only
  std::int64_t booksDepreciationMinor = 0;
  std::int64_t addedBackDepreciationMinor = 0;
  bool methodsAgree = true;
  std::optional<std::string> legalForm;
  std::optional<TaxProvision> posted;
  // What the reading rests on, kept for the returns built from it.
  std::vector<books::Account> accounts;
  std::vector<books::BalanceRow> balances;
  std::int64_t profitBeforeTaxMinor = 0;
  std::int64_t incomeTaxBp = 2400;
  std::int64_t aidsLevyBp = 300;
};

// The year's computation in the currency, with `today` deciding which QPD dates have passed.
TaxComputation workTaxComputation(data::DbHandle& db, const TaxBusiness& business, int year,
                                  const std::string& currency, const std::string& today);

// The books' manual adjustments as the computation takes them.
std::vector<TaxAdjustment> manualAdjustments(const std::vector<books::StoredTaxAdjustment>& stored);

}  // namespace kestro::payroll

#include "app/payroll/qpd_return.h"

namespace kestro::payroll {

// What the books hold of the year's provisional tax on Income Tax (2410).
struct QpdLedgerFacts {
  std::int64_t postedPaymentsMinor = 0;
  std::int64_t postedLedgerMinor = 0;  // what the payments' entries and their reversals hold
  std::int64_t unpostedPaymentsMinor = 0;
  std::int64_t otherMovementsMinor = 0;  // entries in the year that are neither payments nor income tax
};
QpdLedgerFacts qpdLedgerFacts(data::DbHandle& db, const std::string& businessId, const TaxComputation& c);

// The months of a year the books cover for the QPD return: 12 for a past year, 0 for a future
// one, this month's number for this year.
int qpdMonthsCovered(int year, const std::string& today);

// The quarter's return (1 to 4) from the year's computation.
QpdReturn qpdReturnOf(const TaxComputation& c, int quarter, const QpdLedgerFacts& facts, const std::string& today);

// The ITF 12B of the quarter, from the year's computation (in the base currency) and the books
// to the end of the last complete month.
Itf12bReturn itf12bOf(data::DbHandle& db, const std::string& businessId, const TaxComputation& c, int quarter,
                      const std::string& today);

}  // namespace kestro::payroll
