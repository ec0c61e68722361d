/*
 * Works out three reports for one business by walking its contracts, adding up a figure for each
 * row and setting the totals against the account balances at the closing date. The schedule and
 * the retention report first cut a contract's certificates down to those certified by that date,
 * so that rows and balances speak of the same day. The running totals must take in just what the
 * rows or their period add, because the ties at the end are worked from them and not from the
 * rows.
 */
#include "app/contracting/contracts_schedule.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

#include "app/books/ledgers.h"
#include "app/data/core_repository.h"
#include "app/data/dates.h"

namespace kestro::contracting {

namespace {

// The ties take their account codes from the defaults of this type, so a code is changed there and
// not in the reports.
constexpr books::SystemAccounts REPORT_CODES{};

// Only the contracts schedule uses this test. The retention report leaves out just the cancelled
// contracts, and the withholding tax report leaves out none.
bool contractIsLive(const Contract& c) {
  return c.status == "signed" || c.status == "on_site" || c.status == "practical" || c.status == "final";
}

// a ÷ b to the nearest whole, halves away from zero; b is not 0.
std::int64_t stageQuotient(std::int64_t a, std::int64_t b) {
  // The sign is set aside first because integer division cuts toward zero, and adding half the
  // divisor rounds properly only on positive numbers.
  const bool negative = (a < 0) != (b < 0);
  const std::int64_t ua = a < 0 ? -a : a;
  const std::int64_t ub = b < 0 ? -b : b;
  // For -7 ÷ 2 this gives (7 + 1) / 2 = 4, returned as -4; for 7 ÷ 3 it gives (7 + 1) / 3 = 2.
  const std::int64_t q = (ua + ub / 2) / ub;
  return negative ? -q : q;
}

// The difference is report less ledger: rows of 1,200 against a balance of 1,000 leave 200.
// `holdsCredits` must match the side the account normally sits on, or the balance changes sign and
// the two figures add up instead of cancelling.
Tie reportTie(const std::vector<books::BalanceRow>& balances, std::string_view code, const char* name,
              std::int64_t report, bool holdsCredits) {
  const std::int64_t ledger = ledgerBalance(balances, code, holdsCredits);
  return {std::string(code), name, report, ledger, report - ledger};
}

// The employer's name when the customer is the business's; none otherwise.
std::optional<std::string> reportEmployer(data::CoreRepository& repos, const std::string& businessId,
                                          const OptText& customerId) {
  if (!customerId) return std::nullopt;
  const auto c = repos.customerById(*customerId);
  // A customer record of another business is treated as no customer, so its name cannot appear in
  // this business's report.
  if (!c || c->businessId != businessId) return std::nullopt;
  return c->name;
}

// Gives none both for a missing business row and for an empty setting; `revenueBasis` takes the
// result along with the contract's own choice.
OptText reportBasisSetting(data::DbHandle& db, const std::string& businessId) {
  const auto r = db.queryOne("SELECT contract_revenue FROM business WHERE id = ?1", {businessId});
  return r ? r->optText("contract_revenue") : std::nullopt;
}

// "IPC 2", "Advance", "Release 3": how an unpaid invoice is named.
std::string unpaidLabel(const Valuation& v) {
  // An advance is named without a number. Any kind other than advance or release is named as an
  // interim certificate.
  if (v.kind == "advance") return "Advance";
  if (v.kind == "release") return "Release " + std::to_string(v.number);
  return "IPC " + std::to_string(v.number);
}

std::string interimLabel(const Valuation& v) { return "IPC " + std::to_string(v.number); }

// Work valued beyond the last certificate, on the completion basis: the valued certificates'
// gross as frozen when valued (worked again from the bill for a row that kept none).
std::int64_t valuedBeyondCertified(data::DbHandle& db, const Contract& c, const std::vector<Valuation>& all,
                                   const std::string& asAt, std::int64_t certifiedGross) {
  std::int64_t largest = 0;
  // Tells the first gross from the starting 0, so that a negative first gross replaces it instead
  // of losing to it.
  bool any = false;
  std::optional<FiguresBasis> basis;
  std::optional<std::vector<ValuationLine>> lines;
  for (const auto& v : all) {
    // Dates are compared as text, which orders them rightly while both are written year, month,
    // day.
    if (v.kind != "interim" || v.status != "valued" || v.valuedTo > asAt) continue;
    std::int64_t gross = 0;
    if (v.grossToDateMinor) {
      gross = *v.grossToDateMinor;
    } else {
      // The basis and the lines are loaded only when a row kept no gross, and are then reused for
      // later rows. A row whose basis cannot be loaded is passed over.
      if (!basis) basis = loadFiguresBasis(db, c);
      if (!basis) continue;
      if (!lines) lines = ValuationsService(db).valuationLines(c.id);
      gross = figuresOf(*basis, c, v, all, linesOf(*lines, v.id), std::nullopt).grossMinor;
    }
    // Each gross is a figure to date that already contains the earlier work, so the largest is
    // taken and not the sum.
    largest = any ? std::max(largest, gross) : gross;
    any = true;
  }
  // With 50,000 certified and valuations of 60,000 and 72,000 the result is 22,000; a single
  // valuation of 45,000 gives 0, not -5,000.
  return any ? std::max<std::int64_t>(largest - certifiedGross, 0) : 0;
}

void takeJobCosts(ScheduleRow& row, const std::optional<JobCostFigures>& costs) {
  // Without figures the row keeps the values it started with, and the stage worked from them later
  // comes to 0.
  if (!costs) return;
  row.costToDateMinor = costs->spentMinor;
  row.forecastCostMinor = costs->forecastMinor;
  row.marginToDateBp = costs->marginToDateBp;
  row.forecastMarginMinor = costs->forecastMarginMinor;
  row.forecastMarginBp = costs->forecastMarginBp;
  for (const auto& b : costs->bills) {
    // A bill with no budget is not listed even when it has cost, since there is no budget to be
    // over. A listed bill without a number carries 0.
    if (b.varianceMinor > 0 && b.budgetMinor > 0) {
      row.overBills.push_back({b.billNo.value_or(0), b.title, b.varianceMinor, b.forecastMinor, b.budgetMinor});
    }
  }
}

}  // namespace

// Stops at the first row with the code, so it relies on the balances holding one row for an
// account.
std::int64_t ledgerBalance(const std::vector<books::BalanceRow>& balances, std::string_view code, bool holdsCredits) {
  for (const auto& b : balances) {
    if (b.code == code) return holdsCredits ? b.credit - b.debit : b.debit - b.credit;
  }
  return 0;
}

std::vector<Valuation> certifiedBy(const std::vector<Valuation>& valuations, const std::string& asAt) {
  std::vector<Valuation> out;
  for (const auto& v : valuations) {
    // A certified row without a date is dropped too, which lets callers read `certifiedOn` from
    // the result without testing it. The order of the input is kept.
    if (v.status == "certified" && v.certifiedOn && *v.certifiedOn <= asAt) out.push_back(v);
  }
  return out;
}

std::string datePlusDays(const std::string& date, std::int64_t n) {
  // Must come first: the fixed positions and number conversions below rely on a well-formed date.
  if (!data::isCalendarDate(date)) return date;
  using namespace std::chrono;
  const year_month_day ymd{year{std::stoi(date.substr(0, 4))},
                           month{static_cast<unsigned>(std::stoi(date.substr(5, 2)))},
                           day{static_cast<unsigned>(std::stoi(date.substr(8, 2)))}};
  // Noon, so the sum never lands on a day's edge.
  const auto noon = sys_days{ymd} + hours{12} + hours{24 * n};
  // Rounding down takes the noon time back to its day: 2024-02-20 and 21 days gives 2024-03-12,
  // through the leap day.
  const year_month_day out{floor<std::chrono::days>(noon)};
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(out.year()),
                static_cast<unsigned>(out.month()), static_cast<unsigned>(out.day()));
  return buffer;
}

ContractsSchedule contractsSchedule(data::DbHandle& db, const std::string& businessId, const std::string& asAt,
                                    const JobCostReader& jobCosts) {
  ContractsSchedule out;
  out.asAt = asAt;
  books::LedgersService ledgers(db);
  // Read once for the whole business, then looked up by sale id for each certificate.
  const auto outstanding = books::outstandingBySale(ledgers, businessId, ledgers.baseCurrency(businessId));
  ContractsService contracts(db);
  ValuationsService valuations(db);
  data::CoreRepository repos(db);
  const OptText basisSetting = reportBasisSetting(db, businessId);
  std::int64_t retentionHeld = 0, valuedNotCertifiedSum = 0, advanceLeftSum = 0;

  for (const auto& c : contracts.list(businessId)) {
    if (!contractIsLive(c)) continue;
    const auto all = valuations.valuations(c.id);
    const auto certified = certifiedBy(all, asAt);
    ScheduleRow row;
    row.id = c.id;
    row.number = c.number;
    row.title = c.title;
    row.status = c.status;
    row.customer = reportEmployer(repos, businessId, c.customerId);
    row.basis = revenueBasis(c, basisSetting);
    row.adjustedMinor = contractSums(c, contracts.variations(c.id), contracts.variationLines(c.id)).adjustedMinor;

    // The invoices that still exist, in one read for the contract.
    std::map<std::string, std::int64_t> invoices;
    // The join drops a valuation whose sale is gone, and the business test drops a sale belonging
    // elsewhere; such certificates count as not invoiced below.
    for (const auto& r : db.query("SELECT s.id AS id, s.grand_total AS total FROM valuation v JOIN sale s ON s.id = "
                                  "v.sale_id WHERE v.contract_id = ?1 AND s.business_id = ?2",
                                  {c.id, businessId})) {
      invoices.emplace(r.text("id"), r.integer("total"));
    }
    for (const auto& v : certified) {
      if (!v.saleId) continue;
      const auto sale = invoices.find(*v.saleId);
      if (sale == invoices.end()) continue;
      row.invoicedMinor += sale->second;
      const auto open = outstanding.find(*v.saleId);
      // A sale absent from the outstanding list has nothing left to pay. It has already been added
      // to the invoiced sum, so it ends up in the paid figure.
      const std::int64_t left = open == outstanding.end() ? 0 : open->second;
      if (left <= 0) continue;
      row.owedMinor += left;
      const std::string dueOn = datePlusDays(*v.certifiedOn, c.paymentDays);
      // Keeps the earliest due date among the unpaid invoices.
      if (!row.owedDueOn || dueOn < *row.owedDueOn) row.owedDueOn = dueOn;
      row.unpaid.push_back({unpaidLabel(v), dueOn, left});
    }
    // Invoices of 10,000 and 8,000 with 3,000 left on the second give 18,000 invoiced, 3,000 owed
    // and 15,000 paid.
    row.paidMinor = row.invoicedMinor - row.owedMinor;

    // Null when no interim is certified by the date; the certified gross and the recovered advance
    // then read 0.
    const Valuation* last = lastCertifiedInterim(certified);
    row.certifiedGrossMinor = last ? last->grossToDateMinor.value_or(0) : 0;
    if (last) row.certifiedLabel = interimLabel(*last);
    if (row.basis == "completion")
      row.valuedNotCertifiedMinor = valuedBeyondCertified(db, c, all, asAt, row.certifiedGrossMinor);

    // The advance as it was invoiced, less what the certificates have recovered of it.
    std::int64_t advance = 0;
    for (const auto& v : certified) {
      // An advance keeps its invoiced amount in the release field.
      if (v.kind == "advance") advance += v.releaseMinor;
    }
    // The last certificate carries the recovery to date, so earlier ones are not added. An advance
    // of 20,000 with 6,000 recovered leaves 14,000.
    const std::int64_t recovered = last ? last->advanceToDateMinor.value_or(0) : 0;
    row.advanceLeftMinor = std::max<std::int64_t>(advance - recovered, 0);
    row.retentionHeldMinor = retentionPosition(c, certified).outstandingMinor;

    // Calling an empty `std::function` throws, so the reader is tested first.
    if (jobCosts) takeJobCosts(row, jobCosts(c, asAt));
    // The stage is cost over forecast in basis points: 30,000 of 80,000 is 3750. It is capped at
    // 10000 when cost passes the forecast, and a forecast of 0 gives 0 instead of a division by
    // zero.
    row.stageBp =
        row.forecastCostMinor == 0
            ? 0
            : std::min<std::int64_t>(10000, stageQuotient(row.costToDateMinor * 10000, row.forecastCostMinor));
    // An adjusted sum of 100,000 at stage 3750 has earned 37,500; with 30,000 certified, 7,500 is
    // work in progress. The result is negative when certificates run ahead of cost.
    row.wipMinor = shareOf(row.adjustedMinor, row.stageBp) - row.certifiedGrossMinor;

    for (auto it = certified.rbegin(); it != certified.rend(); ++it) {
      if (it->kind == "interim") row.interims.push_back({*it->certifiedOn, it->grossToDateMinor.value_or(0)});
    }

    retentionHeld += row.retentionHeldMinor;
    valuedNotCertifiedSum += row.valuedNotCertifiedMinor;
    advanceLeftSum += row.advanceLeftMinor;
    // The row is moved away here, so the totals above must be taken before this line.
    out.rows.push_back(std::move(row));
  }

  // No first date is given, because the row figures also build up from the start of each contract.
  const auto balances = books::AccountingService(db).balances(businessId, std::nullopt, asAt);
  out.ties = {reportTie(balances, REPORT_CODES.RETENTION_RECEIVABLE, "Retention receivable", retentionHeld, false),
              reportTie(balances, REPORT_CODES.CONTRACT_ASSET, "Contract asset", valuedNotCertifiedSum, false),
              reportTie(balances, REPORT_CODES.CLIENT_ADVANCES, "Advances from clients", advanceLeftSum, true)};
  return out;
}

RetentionReport retentionReport(data::DbHandle& db, const std::string& businessId, const std::string& asAt) {
  RetentionReport out;
  out.asAt = asAt;
  ContractsService contracts(db);
  ValuationsService valuations(db);
  data::CoreRepository repos(db);
  // Names are kept across contracts, so a supplier with several subcontracts is looked up once.
  std::map<std::string, std::optional<std::string>> suppliers;
  std::int64_t clientsStill = 0, subcontractorsStill = 0;

  for (const auto& c : contracts.list(businessId)) {
    if (c.status == "cancelled") continue;
    // As the certificates stood at the date, so a report of a past month ties to its ledger.
    const RetentionPosition p = retentionPosition(c, certifiedBy(valuations.valuations(c.id), asAt));
    // A contract that has released everything is still listed; one that has neither held nor
    // released is not.
    if (p.heldMinor != 0 || p.releasedMinor != 0) {
      RetentionRow row{
          c.number,    c.title,         reportEmployer(repos, businessId, c.customerId).value_or("the employer"),
          p.heldMinor, p.releasedMinor, p.outstandingMinor,
          ""};
      if (p.outstandingMinor <= 0) {
        row.next = "all released";
      } else if (p.nextReleaseIs == "practical") {
        // With 10,000 outstanding and 5,000 due at practical completion the row says a share; if
        // both are 10,000 it says all.
        row.next = p.nextReleaseMinor == p.outstandingMinor ? "all at practical completion"
                                                            : "a share at practical completion";
      } else {
        row.next = "the rest at the end of the defects period";
      }
      clientsStill += row.stillMinor;
      out.clients.push_back(std::move(row));
    }

    const auto payments = contracts.subcontractPayments(c.id);
    for (const auto& s : contracts.subcontracts(c.id, businessId)) {
      std::int64_t held = 0;
      for (const auto& pay : payments) {
        // Subcontract status is not tested, so retention kept from a cancelled subcontract still
        // counts.
        if (pay.subcontractId == s.id && pay.paidOn <= asAt) held += pay.retentionMinor;
      }
      if (held == 0) continue;
      auto supplier = suppliers.find(s.supplierId);
      if (supplier == suppliers.end()) {
        const auto found = contracts.clearanceOf(s.supplierId);
        // A supplier that is not found is stored as none, which also saves repeating that lookup.
        supplier = suppliers.emplace(s.supplierId, found ? std::optional(found->name) : std::nullopt).first;
      }
      // The released column is 0 here, so held and still held show the same sum.
      out.subcontractors.push_back({c.number, "SC " + std::to_string(s.number),
                                    supplier->second.value_or("subcontractor"), held, 0, held,
                                    "with the main contract's release"});
      subcontractorsStill += held;
    }
  }

  const auto balances = books::AccountingService(db).balances(businessId, std::nullopt, asAt);
  out.ties = {reportTie(balances, REPORT_CODES.RETENTION_RECEIVABLE, "Retention receivable", clientsStill, false),
              reportTie(balances, REPORT_CODES.RETENTION_PAYABLE, "Retention payable", subcontractorsStill, true)};
  return out;
}

WhtReport whtReport(data::DbHandle& db, const std::string& businessId, const std::string& from, const std::string& to) {
  WhtReport out;
  out.from = from;
  out.to = to;
  ContractsService contracts(db);
  ValuationsService valuations(db);
  data::CoreRepository repos(db);
  std::int64_t suffered = 0, deducted = 0;

  // Cancelled contracts are included, since tax deducted on them is still in the books.
  for (const auto& c : contracts.list(businessId)) {
    const auto client = reportEmployer(repos, businessId, c.customerId);
    for (const auto& w : valuations.whtSuffered(c.id)) {
      if (w.receivedOn > to) continue;
      // The total takes in amounts from before `from`, although only those in the period are
      // listed, because the ledger balance at `to` is cumulative. With 300 before the period and
      // 200 within it, the rows show 200 and the tie uses 500.
      suffered += w.amountMinor;
      if (w.receivedOn >= from)
        out.suffered.push_back({w.receivedOn, c.number, client, w.amountMinor, w.certificateNo});
    }
    const auto subcontracts = contracts.subcontracts(c.id, businessId);
    for (const auto& p : contracts.subcontractPayments(c.id)) {
      if (p.whtMinor == 0 || p.paidOn > to) continue;
      deducted += p.whtMinor;
      if (p.paidOn < from) continue;
      std::string who = "subcontractor";
      const auto s = std::find_if(subcontracts.begin(), subcontracts.end(),
                                  [&](const Subcontract& x) { return x.id == p.subcontractId; });
      if (s != subcontracts.end()) {
        const auto supplier = contracts.clearanceOf(s->supplierId);
        // The supplier's name is preferred, then the subcontract number; the plain word remains
        // when the subcontract itself is not found.
        who = supplier ? supplier->name : "SC " + std::to_string(s->number);
      }
      out.deducted.push_back({p.paidOn, c.number, who, p.grossMinor, p.whtMinor});
    }
  }
  // Rows arrive contract by contract; a stable sort keeps that order among rows of the same date.
  std::stable_sort(out.suffered.begin(), out.suffered.end(),
                   [](const WhtSufferedRow& a, const WhtSufferedRow& b) { return a.date < b.date; });
  std::stable_sort(out.deducted.begin(), out.deducted.end(),
                   [](const WhtDeductedRow& a, const WhtDeductedRow& b) { return a.date < b.date; });

  const auto balances = books::AccountingService(db).balances(businessId, std::nullopt, to);
  out.ties = {reportTie(balances, REPORT_CODES.WHT_SUFFERED, "Withholding tax suffered", suffered, false),
              reportTie(balances, REPORT_CODES.WHT_PAYABLE, "Withholding tax payable", deducted, true)};
  return out;
}

}  // namespace kestro::contracting
