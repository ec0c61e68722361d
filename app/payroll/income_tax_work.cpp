/*
 * Reads the books once for a year and currency, works the income tax by the indirect and the
 * direct method, and builds the QPD return and the ITF 12B from that reading. workTaxComputation
 * comes first: the TaxComputation it fills carries the accounts, balances, allowances, rates and
 * schedule that qpdLedgerFacts, qpdReturnOf and itf12bOf take. The QPD return also needs the
 * ledger facts, so qpdLedgerFacts must run before it. Dates are handled as YYYY-MM-DD text, whose
 * text order is date order, and the queries here only select.
 */
#include "app/payroll/income_tax_work.h"

#include <cstdio>

#include "app/books/fixed_assets.h"
#include "app/books/statements.h"
#include "base/civil_time.h"

namespace kestro::payroll {

namespace {

// Both ends of the range count, so a sale on 1 January or 31 December is found.
std::optional<std::string> firstSaleIn(data::DbHandle& db, const std::string& businessId, const std::string& from,
                                       const std::string& to) {
  // In date order along the business's date index, so the walk stops at the first sale.
  const auto row = db.queryOne(
      "SELECT date FROM journal_entry WHERE business_id = ?1 AND date >= ?2 AND date <= ?3 AND source = 'sale' "
      "ORDER BY date LIMIT 1",
      {businessId, from, to});
  if (!row) return std::nullopt;
  return row->text("date");
}

}  // namespace

// Takes the first row without a reversal, so which posting counts as the latest rests on the order
// taxProvisions returns them in.
std::optional<TaxProvision> postedProvision(books::AccountingService& accounting, const std::string& businessId,
                                            int year, const std::string& currency) {
  for (const data::Row& r : accounting.taxProvisions(businessId, year, currency)) {
    // A reversed posting stays in the table; passing over it lets a year that was reversed and
    // posted again show its standing posting, and a year with only reversed ones show none.
    if (!r.isNull("reversed_at")) continue;
    TaxProvision p;
    p.id = r.text("id");
    p.year = static_cast<int>(r.integer("year"));
    p.currency = r.text("currency");
    p.legalForm = r.optText("legal_form");
    // A null amount in the row reads as 0 from here to the QPDs.
    p.directMinor = r.optInteger("direct_minor").value_or(0);
    p.indirectMinor = r.optInteger("indirect_minor").value_or(0);
    p.taxableIncomeMinor = r.optInteger("taxable_income_minor").value_or(0);
    p.taxMinor = r.optInteger("tax_minor").value_or(0);
    p.levyMinor = r.optInteger("levy_minor").value_or(0);
    p.qpdsMinor = r.optInteger("qpds_minor").value_or(0);
    p.postedOn = r.optText("posted_on").value_or("");
    p.entryId = r.optText("entry_id").value_or("");
    p.postedAt = r.optText("posted_at").value_or("");
    p.postedBy = r.optText("posted_by");
    // Kept optional, unlike the amounts above: an assessment of 0 is a result, and no assessment
    // is not.
    p.assessedMinor = r.optInteger("assessed_minor");
    p.assessedOn = r.optText("assessed_on");
    p.assessmentEntryId = r.optText("assessment_entry_id");
    return p;
  }
  return std::nullopt;
}

// Keeps the stored order and ids. Both methods and the ITF 12B take their manual adjustments
// through here, so they work from the same list.
std::vector<TaxAdjustment> manualAdjustments(const std::vector<books::StoredTaxAdjustment>& stored) {
  std::vector<TaxAdjustment> out;
  for (const auto& s : stored) out.push_back({s.id, s.description, s.effect, s.amountMinor});
  return out;
}

// The order of the steps matters. Balances, the tax year record and the allowances feed the
// indirect computation; its total tax then feeds the QPD schedule, and its income is compared with
// the direct method's at the end. The rates are copied into the result so that later returns need
// no TaxBusiness.
TaxComputation workTaxComputation(data::DbHandle& db, const TaxBusiness& business, int year,
                                  const std::string& currency, const std::string& today) {
  books::AccountingService accounting(db);
  books::TaxRecordsService records(db);
  books::FixedAssetService assets(db);
  const std::string y = std::to_string(year);
  const std::string from = y + "-01-01", to = y + "-12-31";
  // Decides whether the automatic adjustments and the direct method are worked at all.
  const bool base = currency == business.baseCurrency;

  TaxComputation c;
  c.year = year;
  c.currency = currency;
  c.legalForm = business.legalForm;
  c.incomeTaxBp = business.incomeTaxBp;
  c.aidsLevyBp = business.aidsLevyBp;
  c.balances = accounting.balances(business.id, from, to);
  c.accounts = accounting.listAccounts(business.id);
  c.adjustments = records.listTaxAdjustments(business.id, year, currency);
  c.taxYear = records.getTaxYear(business.id, year, currency);
  // The charge to 6200 in the year is that account's line of the year's balances, which come
  // from the day totals rather than from every line of the year.
  for (const auto& b : c.balances) {
    if (b.code == "6200") c.addedBackDepreciationMinor = b.debit - b.credit;
  }
  c.qpdPayments = records.listQpdPayments(business.id, year, currency);
  c.firstSaleOn = firstSaleIn(db, business.id, from, to);

  std::vector<books::AllowanceAsset> list;
  for (const auto& a : assets.listFixedAssets(business.id)) list.push_back(books::allowanceAssetOf(a));
  std::vector<books::AllowanceClass> classes;
  for (const auto& k : assets.listAssetClasses(business.id)) classes.push_back(books::allowanceClassOf(k));
  c.allowances = books::capitalAllowanceSchedule(year, currency, list, classes);

  const std::vector<TaxAdjustment> manual = manualAdjustments(c.adjustments);
  if (base) c.automatic = taxAdjustmentsFromAccounts(c.accounts, c.balances);

  books::TaxComputationInput in;
  in.year = year;
  in.currency = currency;
  // Kept in the result as well as in the input. The same balances feed the direct method below, so
  // both start from one set of figures.
  c.profitBeforeTaxMinor = books::profitOrLoss(c.balances).profitBeforeTax;
  in.profitBeforeTaxMinor = c.profitBeforeTaxMinor;
  in.depreciationMinor = c.addedBackDepreciationMinor;
  in.capitalAllowancesMinor = c.allowances.totalDeductibleMinor;
  in.recoupmentMinor = c.allowances.totalRecoupmentMinor;
  // Automatic adjustments go in before the manual ones, and the ids are dropped because the
  // computation takes only description, effect and amount.
  for (const auto& a : c.automatic) in.adjustments.push_back({a.description, a.effect, a.amountMinor});
  for (const auto& m : manual) in.adjustments.push_back({m.description, m.effect, m.amountMinor});
  in.lossBroughtForwardMinor = c.taxYear ? c.taxYear->lossBroughtForwardMinor : 0;
  in.incomeTaxBp = business.incomeTaxBp;
  in.aidsLevyBp = business.aidsLevyBp;
  // Tax paid has two sources: one sum on the tax year record and the payments listed one by one.
  // With 50000 on the record and payments of 20000 and 30000, 100000 is set against the tax. A
  // payment entered in both places would count twice.
  std::int64_t itemised = 0;
  for (const auto& p : c.qpdPayments) itemised += p.amountMinor;
  in.qpdsPaidMinor = (c.taxYear ? c.taxYear->qpdsPaidMinor : 0) + itemised;
  c.computation = books::taxComputationLines(in);

  QpdScheduleInput q;
  q.year = year;
  q.currency = currency;
  q.estimatedTaxMinor = c.taxYear ? c.taxYear->estimatedTaxMinor.value_or(0) : 0;
  // Left unset for a nil or loss year, so the schedule can tell no final tax from a figure to
  // measure the instalments against.
  if (c.computation.totalTaxMinor > 0) q.finalTaxMinor = c.computation.totalTaxMinor;
  // Only the listed payments go in, each with its date; the sum on the tax year record is not part
  // of the schedule's payments.
  for (const auto& p : c.qpdPayments) q.payments.push_back({p.paidOn, p.amountMinor});
  q.today = today;
  // No quarter is owed before the business traded: without a stated start, the day it was set up.
  if (c.taxYear && c.taxYear->tradingBegan && !c.taxYear->tradingBegan->empty()) {
    q.tradingBegan = c.taxYear->tradingBegan;
  } else {
    q.tradingBegan = business.setUpOn;
  }
  c.schedule = qpdSchedule(q);

  if (base) {
    // The input holds references to the accounts, balances and manual list, so these must outlive
    // the call; the temporary itself lasts until the call returns.
    c.direct = incomeTaxComputation({c.accounts, c.balances, c.allowances.totalDeductibleMinor,
                                     c.allowances.totalRecoupmentMinor, manual});
  }
  for (const auto& b : c.balances) {
    // Wider than the 6200 figure above: it also takes in cost accounts whose name says
    // depreciation. With 40000 on 6200 and 10000 on such an account, this gives 50000 and the
    // other 40000.
    if (isDepreciationAccount(b.code, b.name, b.type)) c.booksDepreciationMinor += b.debit - b.credit;
  }
  // Compared to the cent, with no tolerance. Without a direct computation there is nothing to
  // disagree with, so it is true.
  c.methodsAgree = !c.direct || c.direct->incomeBeforeLossReliefMinor == c.computation.incomeBeforeLossReliefMinor;
  c.posted = postedProvision(accounting, business.id, year, currency);
  return c;
}

}  // namespace kestro::payroll

namespace kestro::payroll {

namespace {

// Uses parameters 1 to 3, so a query that embeds it must bind business, year and currency in those
// places.
constexpr const char* QPD_ENTRIES =
    "SELECT entry_id FROM qpd_payment WHERE business_id = ?1 AND year = ?2 AND currency = ?3 AND entry_id IS NOT NULL";

// No row and a null total both read as 0.
std::int64_t incomeTaxWorkSumOf(data::DbHandle& db, const std::string& sql, const data::Params& params) {
  const auto row = db.queryOne(sql, params);
  return row && !row->isNull("total") ? row->integer("total") : 0;
}

// Takes leap years into account: 2024 and 2 give "2024-02-29". The zero padding keeps text
// comparison of dates right.
std::string lastDayOf(int year, int month) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, base::civil::daysInMonth(year, month));
  return buf;
}

// Positive for a debit balance, negative for a credit one, and 0 when the account has no row.
std::int64_t debitBalance(const std::vector<books::BalanceRow>& balances, std::string_view code) {
  for (const auto& b : balances) {
    if (b.code == code) return b.debit - b.credit;
  }
  return 0;
}

}  // namespace

// Splits the listed payments by whether they have a journal entry, then reads account 2410 to show
// what the ledger itself holds for them.
QpdLedgerFacts qpdLedgerFacts(data::DbHandle& db, const std::string& businessId, const TaxComputation& c) {
  QpdLedgerFacts f;
  for (const auto& p : c.qpdPayments) {
    if (p.entryId) f.postedPaymentsMinor += p.amountMinor;
    else f.unpostedPaymentsMinor += p.amountMinor;
  }
  const std::string y = std::to_string(c.year);
  const data::Params params{businessId, std::int64_t{c.year}, c.currency, y + "-01-01", y + "-12-31"};
  // From the account to its lines, then each line's entry: Income Tax holds few lines, while
  // the year's entries may be hundreds of thousands, so the join must not start from the dates.
  const std::string lines =
      "SELECT COALESCE(SUM(l.debit - l.credit), 0) AS total FROM account a CROSS JOIN journal_line l CROSS JOIN "
      "journal_entry e WHERE l.account_id = a.id AND e.id = l.entry_id AND a.code = '2410' AND a.business_id = ?1 "
      "AND e.business_id = ?1 ";
  // An entry counts with the payments if it posted one or reverses one. A payment of 30000 debited
  // and later reversed therefore nets to 0 in the ledger sum.
  const std::string ours = std::string("(e.id IN (") + QPD_ENTRIES + ") OR e.reverses_id IN (" + QPD_ENTRIES + "))";
  // Has no date limits: a payment for 2024 whose entry is dated January 2025 still belongs to
  // 2024.
  f.postedLedgerMinor = incomeTaxWorkSumOf(db, lines + "AND " + ours, {businessId, std::int64_t{c.year}, c.currency});
  f.otherMovementsMinor =
      incomeTaxWorkSumOf(db, lines + "AND e.date >= ?4 AND e.date <= ?5 AND e.source <> 'income_tax' AND NOT " + ours, params);
  return f;
}

// The current month counts as covered from its first day. With today 2025-08-14, 2025 gives 8,
// 2024 gives 12 and 2026 gives 0. The text must start with YYYY-MM, or std::stoi throws.
int qpdMonthsCovered(int year, const std::string& today) {
  const int now = std::stoi(today.substr(0, 4));
  if (year < now) return 12;
  if (year > now) return 0;
  return std::stoi(today.substr(5, 2));
}

QpdReturn qpdReturnOf(const TaxComputation& c, int quarter, const QpdLedgerFacts& facts, const std::string& today) {
  QpdReturnInput in{quarter, c.schedule};
  // An estimate of 0 counts as none, the same as a year without a record.
  in.estimateSet = c.taxYear && c.taxYear->estimatedTaxMinor.value_or(0) > 0;
  in.paidBeforeSystemMinor = c.taxYear ? c.taxYear->qpdsPaidMinor : 0;
  if (c.computation.totalTaxMinor > 0) in.yearTaxMinor = c.computation.totalTaxMinor;
  in.monthsCovered = qpdMonthsCovered(c.year, today);
  in.postedPaymentsMinor = facts.postedPaymentsMinor;
  in.postedLedgerMinor = facts.postedLedgerMinor;
  in.unpostedPaymentsMinor = facts.unpostedPaymentsMinor;
  in.otherMovementsMinor = facts.otherMovementsMinor;
  return qpdReturn(in);
}

// Reads the books again only for what the year's reading lacks: balances to the last complete
// month, and positions at the start and the end of that period.
Itf12bReturn itf12bOf(data::DbHandle& db, const std::string& businessId, const TaxComputation& c, int quarter,
                      const std::string& today) {
  books::AccountingService accounting(db);
  books::FixedAssetService assets(db);
  const int now = std::stoi(today.substr(0, 4));
  // Takes one off the current month because only complete months count, unlike qpdMonthsCovered.
  // On 2025-08-14 the year 2025 gives 7 months, ending 2025-07-31; in January it gives 0.
  const int months = c.year < now ? 12 : c.year > now ? 0 : std::stoi(today.substr(5, 2)) - 1;
  const std::string y = std::to_string(c.year);
  const std::string from = y + "-01-01";
  // With no complete month the end falls on 31 December before the year, ahead of the start, so
  // the additions and disposals tests below match nothing.
  const std::string to = months > 0 ? lastDayOf(c.year, months) : std::to_string(c.year - 1) + "-12-31";

  Itf12bInput in;
  in.year = c.year;
  in.quarter = quarter;
  in.currency = c.currency;
  in.monthsCovered = months;
  in.accounts = c.accounts;
  // A full year is the range the reading already covered, so its balances are reused. With 0
  // months the list stays empty.
  if (months == 12) {
    in.balances = c.balances;
  } else if (months > 0) {
    in.balances = accounting.balances(businessId, from, to);
  }
  // No start date: stock and equity are positions built up over all earlier years, not movements
  // of this one.
  const auto before = accounting.balances(businessId, std::nullopt, std::to_string(c.year - 1) + "-12-31");
  const auto toEnd = months > 0 ? accounting.balances(businessId, std::nullopt, to) : before;
  in.openingStockMinor = debitBalance(before, "1200");
  in.closingStockMinor = debitBalance(toEnd, "1200");
  in.capitalEmployedMinor = books::financialPosition(toEnd).totalEquity;
  for (const auto& a : assets.listFixedAssets(businessId)) {
    if (a.currency != c.currency) continue;
    // An asset counts from the day it was brought into use, or from its acquisition when no such
    // day is given.
    const std::string inUse = a.broughtIntoUse.value_or(a.acquiredOn);
    const bool disposedBefore = a.disposedOn && *a.disposedOn < from;
    if (inUse < from && !disposedBefore) in.openingAssetsMinor += a.costMinor;
    if (inUse >= from && inUse <= to) in.additionsMinor += a.costMinor;
    // An asset bought and disposed of within the period is in both the additions and the
    // disposals. One held from before the year is in the opening cost and, once disposed of, here
    // as well.
    if (a.disposedOn && *a.disposedOn >= from && *a.disposedOn <= to && inUse <= to) in.disposedCostMinor += a.costMinor;
  }
  in.anySale = c.firstSaleOn.has_value();
  in.manual = manualAdjustments(c.adjustments);
  in.capitalAllowancesMinor = c.allowances.totalDeductibleMinor;
  for (const auto& l : c.allowances.lines) in.scrappingMinor += l.scrappingMinor;
  in.recoupmentMinor = c.allowances.totalRecoupmentMinor;
  in.lossBroughtForwardMinor = c.taxYear ? c.taxYear->lossBroughtForwardMinor : 0;
  in.incomeTaxBp = c.incomeTaxBp;
  in.aidsLevyBp = c.aidsLevyBp;
  in.estimatedTaxMinor = c.taxYear ? c.taxYear->estimatedTaxMinor.value_or(0) : 0;
  return itf12bReturn(in);
}

}  // namespace kestro::payroll
