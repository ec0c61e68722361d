/*
 * Gathers from the database the figures behind the statement checks, the cash flow statement and
 * the accountant's pack, and hands them to functions that judge or lay them out. The overloads
 * taking a `StoreState` reduce it to a handle and a scope, so the same work can run without the
 * store. Movements of a period are read as sums by account and source, from kept totals when these
 * are built and agree, else from the journal. In the checks, most of the secondary facts are read
 * in their own try block, so one failure leaves that fact unset and the rest still come out.
 */
#include "app/books/ui/statements_figures.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <limits>
#include <set>

#include "app/books/accounting_service.h"
#include "app/books/document_vat.h"
#include "app/books/ledgers.h"
#include "app/books/data_checks.h"
#include "app/books/revaluation.h"
#include "app/payroll/payroll_service.h"
#include "app/payroll/return_position.h"
#include "app/payroll/returns.h"
#include "app/data/dates.h"
#include "app/data/speed_build.h"
#include "app/data/speed_structures.h"
#include "app/fiscal/fiscal_service.h"
#include "app/fiscal/receipt_time.h"
#include "app/fiscal/tax_service.h"
#include "app/state/failure_sentence.h"
#include "app/stock/stock_counts.h"
#include "app/fiscal/vat_return.h"
#include "base/json_args.h"

namespace kestro::books {

namespace {

// The services the figures read, built on one handle.
struct FigureServices {
  // `db` is a reference, so the handle must outlive this object. It is made afresh in each
  // function that needs it and keeps nothing between calls.
  explicit FigureServices(data::DbHandle& handle)
      : db(handle),
        accounting(handle),
        ledgers(handle),
        fiscal(handle, fiscal::clockOf(handle.clock())),
        tax(handle),
        payroll(handle),
        returns(handle) {}
  data::DbHandle& db;
  books::AccountingService accounting;
  books::LedgersService ledgers;
  fiscal::FiscalService fiscal;
  fiscal::TaxService tax;
  payroll::PayrollService payroll;
  payroll::ReturnsService returns;
};

// Debit less credit, so money in hand is positive and an overdrawn account lowers the total.
std::int64_t cashIn(const std::vector<books::BalanceRow>& balances) {
  std::int64_t total = 0;
  for (const auto& b : balances) {
    if (books::isCashAccount(b)) total += b.debit - b.credit;
  }
  return total;
}

// The query must name its result column `n`. No row and a null both come back as 0, so a caller
// cannot tell "nothing found" from a sum of zero.
std::int64_t scalar(data::DbHandle& db, std::string_view sql, const data::Params& params) {
  const auto row = db.queryOne(sql, params);
  return row ? row->optInteger("n").value_or(0) : 0;
}

// Net of one account over the period's lines of the given sources: credit − debit.
std::int64_t creditNetOf(const std::vector<books::PeriodLine>& lines, std::string_view code,
                         std::initializer_list<std::string_view> sources) {
  std::int64_t total = 0;
  for (const auto& l : lines) {
    if (l.code != code) continue;
    // An empty list of sources means every source. With credits of 1500 and debits of 300 on the
    // account the result is 1200; callers negate it for accounts that normally stand in debit.
    if (sources.size() != 0 && std::find(sources.begin(), sources.end(), l.source) == sources.end()) continue;
    total += l.credit - l.debit;
  }
  return total;
}

// A return in a currency other than the base one, in the base currency: each document's declared
// tax at the rate its original was booked at, as its journal posted it.
std::int64_t outputTaxInBase(data::DbHandle& db, const std::string& businessId, const std::string& base,
                             const fiscal::Vat7Input& input) {
  // Keeps one lookup for each original sale, including a lookup that found no rate, so several
  // notes against the same sale ask the database once.
  std::int64_t total = 0;
  std::map<std::string, std::optional<data::ExchangeRate>> rates;
  for (const auto& d : input.documents) {
    std::int64_t vat = 0;
    for (const auto& t : d.taxes) vat += t.taxCents;
    // The sign comes from the kind of document, whichever sign its taxes were stored with: a
    // credit note with tax of 150 or of -150 counts as -150. Other kinds keep the sign they have.
    if (d.receiptType == "CreditNote") vat = -std::llabs(vat);
    if (d.receiptType == "DebitNote") vat = std::llabs(vat);
    if (vat == 0) continue;
    // A note that names an original sale is converted at that sale's rate, not at its own; a
    // document with no original uses its own id.
    const std::string original = d.originalSaleId.value_or(d.saleId);
    auto it = rates.find(original);
    if (it == rates.end()) it = rates.emplace(original, books::bookedRate(db, businessId, base, original)).first;
    total += it->second ? data::convertMinor(vat, *it->second) : vat;
  }
  return total;
}

// Items dated after `to` are left out so that the total can be set beside a control balance at the
// same date. The dates compare as text, which holds for YYYY-MM-DD.
std::int64_t partiesTotal(const std::vector<books::PartyItems>& parties, const std::string& to) {
  std::int64_t total = 0;
  for (const auto& p : parties) {
    for (const auto& i : p.items) {
      if (i.date <= to) total += i.amountMinor;
    }
  }
  return total;
}

// The fixed assets of the base currency still held, at cost, against Property, Plant and
// Equipment (1500) as the books stand now. Kept apart: the register belongs to the assets.
books::Register assetRegisterAgainstBooks(FigureServices& s, const std::string& businessId, const std::string& base) {
  books::Register r;
  r.books = s.accounting.balanceOf(businessId, "1500");
  // Assets with no currency recorded count as being in the base currency, and those disposed of
  // are left out.
  r.registerAtCost = scalar(s.db,
                            "SELECT COALESCE(SUM(cost_minor), 0) AS n FROM fixed_asset WHERE business_id = ?1 "
                            "AND disposed_on IS NULL AND COALESCE(currency, ?2) = ?2",
                            {businessId, base});
  return r;
}

// The latest as-at date of a sign-off of the account, or none. Kept apart: the sign-offs
// belong to the bank reconciliation.
std::optional<std::string> latestSignoff(data::DbHandle& db, const std::string& businessId, const std::string& code) {
  // `MAX` over no rows still returns one row, holding null, so an account never signed off comes
  // back as no date through `optText`.
  const auto row = db.queryOne(
      "SELECT MAX(as_at) AS as_at FROM bank_reconciliation WHERE business_id = ?1 AND account_code = ?2",
      {businessId, code});
  return row ? row->optText("as_at") : std::nullopt;
}

// When two sign-offs share an as-at date, the one completed later is taken. A difference that was
// not recorded reads as 0.
std::optional<books::BankSignoff> lastSignoffOf(data::DbHandle& db, const std::string& businessId,
                                                const std::string& code) {
  const auto row = db.queryOne(
      "SELECT as_at, difference_minor FROM bank_reconciliation WHERE business_id = ?1 AND account_code = ?2 "
      "ORDER BY as_at DESC, completed_at DESC LIMIT 1",
      {businessId, code});
  if (!row || !row->optText("as_at")) return std::nullopt;
  return books::BankSignoff{*row->optText("as_at"), row->optInteger("difference_minor").value_or(0)};
}

// Tax plus levy posted from the computation in the period, less what was reversed in it, plus
// the assessments' differences entered in it.
std::int64_t incomeTaxPosted(data::DbHandle& db, const std::string& businessId, const std::string& from,
                             const std::string& to) {
  // Each of the three entries counts by its own date. Tax of 1000 and levy of 30 posted in the
  // period give 1030; an assessment of 1100 entered in it adds 70, making 1100. If the posting is
  // reversed in a later period, this one keeps its 1030 and the later one shows -1030. The left
  // joins keep provisions lacking a reversal or assessment: their missing date fails the
  // `BETWEEN`, so that part adds 0.
  return scalar(db,
                "SELECT COALESCE(SUM("
                "  CASE WHEN pe.date BETWEEN ?2 AND ?3 THEN COALESCE(p.tax_minor, 0) + COALESCE(p.levy_minor, 0) ELSE 0 END"
                "  - CASE WHEN re.date BETWEEN ?2 AND ?3 THEN COALESCE(p.tax_minor, 0) + COALESCE(p.levy_minor, 0) ELSE 0 END"
                "  + CASE WHEN ae.date BETWEEN ?2 AND ?3 THEN COALESCE(p.assessed_minor, 0) - COALESCE(p.tax_minor, 0)"
                "         - COALESCE(p.levy_minor, 0) ELSE 0 END), 0) AS n "
                "FROM tax_provision p "
                "LEFT JOIN journal_entry pe ON pe.id = p.entry_id "
                "LEFT JOIN journal_entry re ON re.id = p.reversal_entry_id "
                "LEFT JOIN journal_entry ae ON ae.id = p.assessment_entry_id "
                "WHERE p.business_id = ?1",
                {businessId, from, to});
}

std::string businessNameOf(const data::Business& b) {
  return b.tradingName && !b.tradingName->empty() ? *b.tradingName : b.name;
}

// Answers two things about the same side and date: the ageing as its result, and through `control`
// the ledger balance it should agree with, 1100 for debtors or 2000 for creditors.
books::AgeingReport ageingAt(FigureServices& s, const std::string& businessId, bool debtors, const std::string& asAt,
                             std::int64_t& control) {
  const auto terms =
      s.db.queryOne("SELECT debtor_terms_days, creditor_terms_days FROM business WHERE id = ?1", {businessId});
  // Days of credit come from the business row, and are 0 when there is no such row.
  const std::int64_t termDays = terms ? terms->integer(debtors ? "debtor_terms_days" : "creditor_terms_days") : 0;
  const std::string base = s.ledgers.baseCurrency(businessId);
  books::AgeingReport report = books::ledgerAgeing(s.ledgers, debtors, businessId, base, asAt, {termDays});
  control = s.ledgers.controlBalance(businessId, debtors ? "1100" : "2000", asAt);
  return report;
}

// The table is there and built (one still being built is not read).
bool tableKept(data::DbHandle& db, std::string_view name) {
  // The catalogue is asked first, and `speedReady` only when the table exists.
  return db.queryOne("SELECT 1 AS found FROM sqlite_master WHERE type = 'table' AND name = ?1", {std::string(name)})
             .has_value() &&
         data::speedReady(db, name);
}

std::vector<books::PeriodLine> periodLinesFrom(const data::Rows& rows) {
  std::vector<books::PeriodLine> out;
  for (const auto& r : rows) {
    // The first field stands in for a single entry, which summed rows no longer have. It becomes
    // "cash:sale" or "other:sale", so sums from entries that touched cash stay apart from those of
    // the same source that did not.
    out.push_back({(r.integer("touches") != 0 ? "cash:" : "other:") + r.text("source"), r.text("source"),
                   r.text("code"), r.text("name"), r.text("type"), r.optText("subtype"), r.integer("debit"),
                   r.integer("credit")});
  }
  return out;
}

// Whether the kept flow totals of the period come, account by account, to the kept day totals:
// a line changed by hand moves the one and not the other, and then the lines are read instead.
bool flowTotalsAgree(data::DbHandle& db, const std::string& businessId, const std::string& from,
                     const std::string& to) {
  // Without the day totals there is nothing to check the flow totals against, so they are treated
  // as not agreeing and the journal lines are read.
  if (!data::hasAccountDay(db)) return false;
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> flow, days;
  for (const auto& r : db.query("SELECT account_id, SUM(debit) AS debit, SUM(credit) AS credit FROM speed_flow_day "
                                "WHERE business_id = ?1 AND date BETWEEN ?2 AND ?3 GROUP BY account_id",
                                {businessId, from, to})) {
    // Accounts whose sums are both zero are left out of both maps. Otherwise an account with zero
    // rows in one table and no rows in the other would look like a disagreement.
    if (r.integer("debit") != 0 || r.integer("credit") != 0) flow[r.text("account_id")] = {r.integer("debit"), r.integer("credit")};
  }
  for (const auto& r : db.query("SELECT account_id, SUM(debit) AS debit, SUM(credit) AS credit FROM speed_account_day "
                                "WHERE business_id = ?1 AND date BETWEEN ?2 AND ?3 GROUP BY account_id",
                                {businessId, from, to})) {
    if (r.integer("debit") != 0 || r.integer("credit") != 0) days[r.text("account_id")] = {r.integer("debit"), r.integer("credit")};
  }
  // Debits and credits are compared separately, account by account, so two errors that cancel out
  // in the net are still noticed.
  return flow == days;
}

// The period's lines summed by account within two kinds of entry, those that touch a cash
// account and those that do not, and by source. The cash flow is linear in its lines once
// each line knows whether its entry touched cash, so these few sums give the same statement as
// every line of the period, without carrying each line out of the database. They are read from
// the kept day totals when those agree with the books, else from the lines. Sums that come to
// nothing either way are left out.
std::vector<books::PeriodLine> periodLineTotals(data::DbHandle& db, const std::string& businessId,
                                                const std::string& from, const std::string& to) {
  // A table that is missing or still being built leads quietly to the journal query; a table that
  // is ready but disagrees also writes a message, because that points to changed data.
  if (tableKept(db, "speed_flow_day")) {
    if (flowTotalsAgree(db, businessId, from, to)) {
      return periodLinesFrom(db.query(
          "SELECT f.touches, f.source, a.code, a.name, a.type, a.subtype, SUM(f.debit) AS debit, "
          "SUM(f.credit) AS credit FROM speed_flow_day f JOIN account a ON a.id = f.account_id "
          "WHERE f.business_id = ?1 AND f.date BETWEEN ?2 AND ?3 GROUP BY f.touches, f.source, a.id "
          "HAVING SUM(f.debit) <> 0 OR SUM(f.credit) <> 0 ORDER BY f.touches, f.source, a.code",
          {businessId, from, to}));
    }
    std::cerr << "The kept cash flow totals disagree with the books, so the lines are read instead.\n";
  }
  // Here cash means asset accounts with codes from 1000 to 1099, and one such line marks the whole
  // entry as touching cash. The result has the same column names as the query above, since
  // `periodLinesFrom` reads both by name.
  return periodLinesFrom(db.query(
      "WITH cash_account AS (SELECT id FROM account WHERE business_id = ?1 AND type = 'asset' "
      "  AND code GLOB '10[0-9][0-9]'), "
      "period AS MATERIALIZED (SELECT e.id, e.source, EXISTS (SELECT 1 FROM journal_line c "
      "  WHERE c.entry_id = e.id AND c.account_id IN cash_account) AS touches FROM journal_entry e "
      "  WHERE e.business_id = ?1 AND e.date BETWEEN ?2 AND ?3) "
      "SELECT p.touches, p.source, a.code, a.name, a.type, a.subtype, SUM(l.debit) AS debit, "
      "SUM(l.credit) AS credit FROM period p JOIN journal_line l ON l.entry_id = p.id "
      "JOIN account a ON a.id = l.account_id GROUP BY p.touches, p.source, a.id "
      "HAVING SUM(l.debit) <> 0 OR SUM(l.credit) <> 0 ORDER BY p.touches, p.source, a.code",
      {businessId, from, to}));
}

// The entries dated on or before `to` whose debits differ from their credits: from what each
// entry's lines are kept to come to, else from every line.
std::int64_t unbalancedEntries(data::DbHandle& db, const std::string& businessId, const std::string& to) {
  // In SQLite `CROSS JOIN` fixes the order of the tables, so the query starts from the kept nets
  // and looks up an entry only where the net is not zero.
  if (tableKept(db, "speed_entry_net")) {
    return scalar(db,
                  "SELECT COUNT(*) AS n FROM speed_entry_net u CROSS JOIN journal_entry e ON e.id = u.entry_id "
                  "WHERE u.net <> 0 AND e.business_id = ?1 AND e.date <= ?2",
                  {businessId, to});
  }
  // Entries are grouped before the business and date are known, so the whole journal is summed.
  // This is the slower path, used until the kept nets are ready.
  return scalar(db,
                "SELECT COUNT(*) AS n FROM (SELECT entry_id FROM journal_line GROUP BY entry_id "
                "HAVING SUM(debit) <> SUM(credit)) u JOIN journal_entry e ON e.id = u.entry_id "
                "WHERE e.business_id = ?1 AND e.date <= ?2",
                {businessId, to});
}

}  // namespace

namespace {

// Opening and closing cash are read from the balances and not from `lines`, so the statement's
// movements can be held against two figures that do not depend on them.
books::CashFlowStatement cashFlowFromTotals(FigureServices& s, const std::string& businessId, const std::string& from,
                                            const std::string& to, std::vector<books::PeriodLine> lines) {
  books::CashFlowInput in;
  in.from = from;
  in.to = to;
  in.lines = std::move(lines);
  // The opening figure is the balance at the end of the day before `from`; movements dated on
  // `from` itself belong to the period.
  in.openingCash = cashIn(s.accounting.balances(businessId, std::nullopt, books::dayBefore(from)));
  in.closingCash = cashIn(s.accounting.balances(businessId, std::nullopt, to));
  return books::cashFlows(in);
}

// The PAYE and NSSA returns filed for the months of the period (the last 24 at most), each
// worked out again from the books as they stand.
std::vector<books::FiledReturn> filedReturnsIn(FigureServices& s, const std::string& businessId,
                                               const std::string& from, const std::string& to,
                                               const std::string& today) {
  std::vector<std::string> months;
  // Walks back from the month of `to`, so a period longer than 24 months keeps its latest ones.
  // From 2024-01-15 to 2024-03-31 it collects March, February and January; January counts though
  // the period starts within it. The list is then turned to run oldest first.
  for (std::string m = to.substr(0, 7); m >= from.substr(0, 7) && months.size() < 24; m = payroll::previousMonth(m)) {
    months.push_back(m);
  }
  std::reverse(months.begin(), months.end());
  // Working a return out reads the whole payroll liability; only the filed ones are worked.
  std::set<std::pair<std::string, std::string>> filed;
  // Filings are matched by tax head and period label, so the stored label must be spelt exactly as
  // `payroll::monthLabel` spells it, or the return is passed over.
  for (const auto& f : s.returns.filings(businessId, {"paye", "nssa"})) {
    if (f.filedOn) filed.insert({f.taxHead, f.periodLabel});
  }
  std::vector<books::FiledReturn> out;
  if (filed.empty()) return out;
  for (const std::string& month : months) {
    const auto label = payroll::monthLabel(month);
    for (const char* head : {"paye", "nssa"}) {
      if (!label || !filed.count({head, *label})) continue;
      const auto p = payroll::returnPosition(s.returns, s.payroll, businessId, head, month);
      // The position is read separately from the list of filings, so it is checked again for a
      // filing and its date before it is used.
      if (!p || !p->filing || !p->filing->filedOn) continue;
      // The position holds either a PAYE or an NSSA return, and the NSSA one is taken as present
      // whenever the PAYE one is not.
      const std::vector<payroll::ReturnCheck>& checks = p->paye ? p->paye->checks : p->nssa->checks;
      const auto ledger = std::find_if(checks.begin(), checks.end(), [](const auto& c) { return c.id == "ledger"; });
      const std::string payBy = p->paye ? p->paye->due.payBy : p->nssa->due;
      // A return with no "ledger" check counts as not agreeing with the books. The last field is
      // true only when the due date is before today, so a return due today is not yet overdue.
      out.push_back({std::string(p->paye ? "PAYE " : "NSSA ") + p->label, ledger != checks.end() && ledger->ok,
                     p->leftMinor, payBy < today});
    }
  }
  return out;
}

}  // namespace

// Unlike the checks and the pack, this lets a failure reach the caller.
books::CashFlowStatement cashFlowStatementFor(data::DbHandle& db, const std::string& businessId,
                                              const std::string& from, const std::string& to) {
  FigureServices s(db);
  return cashFlowFromTotals(s, businessId, from, to, periodLineTotals(s.db, businessId, from, to));
}

// The store must have an open business, since it is read without a test and copied into the scope.
// A till is optional, and without one the fiscal and VAT figures of the checks are not gathered.
StatementsScope statementsScope(const state::StoreState& st) {
  StatementsScope scope{*st.loaded().business, std::nullopt, state::workScope(st)};
  if (st.loaded().till) scope.till = st.loaded().till->till;
  return scope;
}

// Needs an open database as well as an open business; it reads both from the store and passes on
// to the overload below.
std::vector<books::StatementCheck> statementChecksFor(const state::StoreState& st, const std::string& from,
                                                      const std::string& to, const std::string& today) {
  return statementChecksFor(st.ctx->db(), statementsScope(st), from, to, today);
}

std::vector<books::PackFile> accountantPackFor(const state::StoreState& st, const std::string& from,
                                               const std::string& to, const std::string& preparedAt) {
  return accountantPackFor(st.ctx->db(), statementsScope(st), from, to, preparedAt);
}

// Collects facts and makes no judgement: `statementChecksFrom` does that at the end. A fact that
// could not be read or does not apply is left unset, which is different from a figure of zero.
std::vector<books::StatementCheck> statementChecksFor(data::DbHandle& db, const StatementsScope& sc,
                                                      const std::string& from, const std::string& to,
                                                      const std::string& today) {
  FigureServices s(db);
  const data::Business& business = sc.business;
  const std::string& businessId = business.id;
  books::StatementCheckFacts f;
  f.from = from;
  f.to = to;
  f.today = today;
  // Three views of the same accounts: everything up to `to`, everything before `from`, and the
  // movement between them. An absent start date means from the beginning of the books.
  f.cumulative = s.accounting.balances(businessId, std::nullopt, to);
  f.beforeFrom = s.accounting.balances(businessId, std::nullopt, books::dayBefore(from));
  f.period = s.accounting.balances(businessId, from, to);
  // Read once and used for the cash flow, the VAT, the payroll and the income tax figures, so
  // those all rest on the same movements.
  const std::vector<books::PeriodLine> lines = periodLineTotals(s.db, businessId, from, to);

  f.unbalancedEntries = unbalancedEntries(s.db, businessId, to);
  const std::string base = business.baseCurrency;
  f.customersTotal = partiesTotal(s.ledgers.debtors(businessId, base), to);
  f.suppliersTotal = partiesTotal(s.ledgers.creditors(businessId, base), to);
  f.receivablesControl = s.ledgers.controlBalance(businessId, "1100", to);
  f.payablesControl = s.ledgers.controlBalance(businessId, "2000", to);

  // The asset register is read as it stands now and cannot be taken back to an earlier day, so
  // these comparisons are made only when the period reaches today. For an earlier period both
  // facts stay unset.
  if (to >= today) {
    const stock::StockScope& scope = sc.stock;
    if (scope.hasBusiness() && scope.hasBranch()) {
      if (const auto r = stock::StockCountService(s.db).stockReconciliation(scope)) {
        f.stock = books::Register{r->ledgerInventoryMinor, r->shelvesMinor};
      }
    }
    f.assets = assetRegisterAgainstBooks(s, businessId, base);
  }

  // Lists the cash accounts that moved in the period, leaving out 1000. The sign-off date beside
  // each is the latest there is, which may fall before or after the period.
  for (const auto& b : f.period) {
    if (!books::isCashAccount(b) || b.code == "1000" || (b.debit == 0 && b.credit == 0)) continue;
    f.banksMoved.push_back({b.code, b.name, latestSignoff(s.db, businessId, b.code)});
  }

  // The cash flow gets a copy of `lines`, because the VAT and payroll figures below still need
  // them.
  try {
    f.cashFlow = cashFlowFromTotals(s, businessId, from, to, lines);
  } catch (const std::exception& e) {
    std::cerr << "statement checks: the cash flow could not be built: " << e.what() << '\n';
  }

  f.futureEntries = scalar(s.db, "SELECT COUNT(*) AS n FROM journal_entry WHERE business_id = ?1 AND date > ?2",
                           {businessId, today});
  const auto& till = sc.till;
  const bool hasDevice = till && till->fiscalDeviceId.has_value();
  if (hasDevice) {
    // Counts receipts whose status is none of the four listed. The end of the day range is
    // compared with "before", so sales made at any time on the last day are included.
    f.fiscalWaiting = scalar(s.db,
                             "SELECT COUNT(*) AS n FROM fiscal_receipt r JOIN sale s ON s.id = r.sale_id "
                             "WHERE s.business_id = ?1 AND s.timestamp < ?2 AND r.status NOT IN "
                             "('accepted', 'submitted', 'not_applicable', 'stranded')",
                             {businessId, data::dayRange(to, to).end});
  }

  try {
    // The titles are collected apart and handed over only when the run has finished, so a failure
    // halfway leaves the fact unset and not a partial list that looks complete.
    std::vector<std::string> findings;
    for (const books::DataCheck& c : books::runDataChecks(s.db, businessId, sc.stock.branchId)) {
      if (c.state != "ok") findings.push_back(c.title);
    }
    f.dataHealthFindings = std::move(findings);
  } catch (const std::exception& e) {
    std::cerr << "statement checks: Data Health could not run: " << e.what() << '\n';
  }

  f.vatRegistered = business.vatRegistered;
  // The return is worked out for a till, so a registered business without one gets neither a VAT
  // figure nor a VAT problem here.
  if (business.vatRegistered && till) {
    try {
      const fiscal::Vat7Input input = s.tax.vat7Input(till->id, from, to, base);
      const fiscal::OutputTaxReport report = fiscal::outputTaxReport(input);
      const fiscal::BadDebtRecoveries recoveries = s.tax.recoveriesInPeriod(businessId, from, to, base);
      books::VatTies v;
      // Tax on bad debts recovered is added to the report's net output tax, as the books side
      // includes the source "bad_debt".
      v.outputOnReturn = report.netOutputTaxCents + recoveries.outputTaxCents;
      // The base currency is already in the figure and is skipped so that it is not counted twice;
      // each other currency is added after conversion.
      for (const std::string& currency : s.tax.currenciesInPeriod(till->id, from, to)) {
        if (currency == base) continue;
        v.outputOnReturn += outputTaxInBase(s.db, businessId, base, s.tax.vat7Input(till->id, from, to, currency));
      }
      // Limited to the sources that make output tax, so other entries on 2100, such as a payment
      // of the tax, do not disturb the comparison.
      v.outputInBooks = creditNetOf(lines, "2100", {"sale", "refund", "void", "contract", "bad_debt"});
      const fiscal::InputTaxInput purchases = s.tax.inputTaxInput(businessId, from, to, base, base);
      // With no purchase documents the schedule figure stays unset. Otherwise it takes the
      // unsupported tax together with the claimable.
      if (!purchases.documents.empty()) {
        const fiscal::InputTaxSummary summary = fiscal::inputTaxSummary(purchases);
        v.inputOnSchedule = summary.claimable.vatCents + summary.unsupported.vatCents;
      }
      // 1300 normally stands in debit, so the sign is turned: debits of 900 and credits of 100 net
      // to -800 and are reported as 800.
      v.inputInBooks = -creditNetOf(lines, "1300", {"purchase", "expense", "contract"});
      if (hasDevice) v.zimraClean = report.reconciliation.clean;
      // Stored only once every part has been read. If anything above throws, `vat` stays unset and
      // `vatProblem` carries the reason, so half-filled figures are never compared.
      f.vat = v;
    } catch (const std::exception& e) {
      f.vatProblem = state::caughtFailure("statementChecks", e);
    }
  }

  try {
    // Payslips are dated by the journal entry of their run, which puts them in the same period as
    // the ledger lines they are compared with. Runs not yet posted are left out. NSSA adds the
    // employee's and the employer's shares.
    const auto row = s.db.queryOne(
        "SELECT COALESCE(SUM(p.paye_minor), 0) AS paye, "
        "COALESCE(SUM(p.nssa_employee_minor + p.nssa_employer_minor), 0) AS nssa "
        "FROM payslip p JOIN payroll_run r ON r.id = p.run_id JOIN journal_entry e ON e.id = r.entry_id "
        "WHERE r.business_id = ?1 AND r.status = 'posted' AND e.date BETWEEN ?2 AND ?3",
        {businessId, from, to});
    f.payslipPaye = row ? row->integer("paye") : 0;
    f.payslipNssa = row ? row->integer("nssa") : 0;
  } catch (const std::exception& e) {
    std::cerr << "statement checks: the payslips could not be read: " << e.what() << '\n';
  }
  // Restricted to payroll entries, so paying the tax over to the authority does not reduce the
  // figure set beside the payslips.
  f.payeInBooks = creditNetOf(lines, "2300", {"payroll"});
  f.nssaInBooks = creditNetOf(lines, "2310", {"payroll"});
  try {
    f.incomeTaxPosted = incomeTaxPosted(s.db, businessId, from, to);
  } catch (const std::exception& e) {
    std::cerr << "statement checks: the tax provisions could not be read: " << e.what() << '\n';
  }
  // No source is named, so every movement on 9900 counts, including one posted by hand; the sign
  // is turned because a charge is a debit.
  f.incomeTaxInBooks = -creditNetOf(lines, "9900", {});
  try {
    f.filedReturns = filedReturnsIn(s, businessId, from, to, today);
  } catch (const std::exception& e) {
    std::cerr << "statement checks: the filed returns could not be read: " << e.what() << '\n';
  }
  // If the account does not exist the fact keeps its initial value; an account with no treatment
  // recorded gives false.
  if (const auto row = s.db.queryOne("SELECT tax_treatment FROM account WHERE business_id = ?1 AND code = '6125'",
                                     {businessId})) {
    const auto treatment = row->optText("tax_treatment");
    f.penaltiesNotDeductible = treatment && *treatment == "not_deductible";
  }
  return books::statementChecksFrom(f);
}

// Fills one input with balances, files and notes, then hands it over whole. The reads that are not
// in a try block stop the pack if they fail.
std::vector<books::PackFile> accountantPackFor(data::DbHandle& db, const StatementsScope& sc, const std::string& from,
                                               const std::string& to, const std::string& preparedAt) {
  FigureServices s(db);
  const data::Business& business = sc.business;
  const std::string& businessId = business.id;
  books::AccountantPackInput in;
  in.periodBalances = s.accounting.balances(businessId, from, to);
  in.cumulativeBalances = s.accounting.balances(businessId, std::nullopt, to);

  // A reference into `in`, so whatever is written to `n` below travels with the pack.
  books::PackNotes& n = in.notes;
  n.businessName = businessNameOf(business);
  n.from = from;
  n.to = to;
  n.currency = business.baseCurrency;
  n.vatRegistered = business.vatRegistered;
  n.preparedAt = preparedAt;
  // The ledger's rows are written as its lines are read: a year's lines are never all held.
  books::GeneralLedgerFile ledger(n);
  // One pass does two jobs: it writes the ledger rows and notes whether anything was posted to
  // 9900 in the period. The name, dates and currency in `n` are filled in before the ledger file
  // is made from it, and that order must stay.
  s.accounting.eachLedgerLine(businessId, from, to, [&](const books::GeneralLedgerLine& l) {
    ledger.add(l);
    if (l.code == "9900") n.taxChargePosted = true;
  });
  in.generalLedgerFile = ledger.take();
  // The totals of the trial balance file itself: each account's net balance on its side.
  const books::TrialBalance asAt = books::trialBalance(in.cumulativeBalances);
  n.trialBalanceDebit = asAt.totalDebit;
  n.trialBalanceCredit = asAt.totalCredit;
  for (const auto& b : in.cumulativeBalances) {
    // Looks for a credit on 3000 up to `to`, so opening balances entered in an earlier period
    // count as well.
    if (b.code == "3000" && b.credit != 0) n.openingBalancesEntered = true;
  }
  n.lastBankReconciliation = lastSignoffOf(s.db, businessId, "1010");

  // `ageingAt` sets these through its last argument, so both calls must come before the
  // differences are taken.
  std::int64_t debtorsControl = 0, creditorsControl = 0;
  in.debtors = ageingAt(s, businessId, true, to, debtorsControl);
  in.creditors = ageingAt(s, businessId, false, to, creditorsControl);
  n.debtorsDifferenceMinor = books::controlAgreement(in.debtors, debtorsControl).differenceMinor;
  n.creditorsDifferenceMinor = books::controlAgreement(in.creditors, creditorsControl).differenceMinor;

  std::set<std::string> revalued;
  // Only revaluations dated exactly on `to` count; one made earlier does not cover the closing
  // balances.
  for (const auto& r : books::revaluationsAt(s.db, businessId, to)) revalued.insert(r.currency);
  std::set<std::string> unrevalued;
  for (const auto& f : books::foreignBalances(s.db, businessId, to)) {
    const bool monetary = std::find(books::MONETARY_ACCOUNTS.begin(), books::MONETARY_ACCOUNTS.end(),
                                    f.accountCode) != books::MONETARY_ACCOUNTS.end();
    // A currency is named when a monetary account still holds some of it and it was not restated
    // at this date. The set lists it once, however many accounts hold it, and in alphabetical
    // order.
    if (monetary && f.fcBalanceMinor != 0 && !revalued.count(f.currency)) unrevalued.insert(f.currency);
  }
  n.unrevaluedCurrencies.assign(unrevalued.begin(), unrevalued.end());

  n.depreciationRunTo = s.accounting.lastDepreciationRun(businessId);
  // Without a till these two notes keep their initial values.
  if (const auto& till = sc.till) {
    n.unsentFiscalReceipts = s.fiscal.queueSummary(till->id).pending;
    n.unconfirmedFiscalDays = s.fiscal.unconfirmedDayCount(till->id);
  }
  // Every hand-posted journal dated in the period, however many were posted since.
  for (auto& j : s.accounting.listManualJournals(businessId, std::numeric_limits<std::int64_t>::max())) {
    // The period is applied here and not by the listing. A journal that fits is moved out of the
    // list, which is not used again.
    if (j.date >= from && j.date <= to) in.journals.push_back(std::move(j));
  }
  std::reverse(in.journals.begin(), in.journals.end());
  // A copy, because both the notes and the pack's own list need the journals. It is made after the
  // order has been reversed, so the two agree.
  n.manualJournals = in.journals;
  for (const auto& j : in.journals) n.manualJournalsTouchingReturns += books::touchesReturns(j) ? 1 : 0;
  if (business.vatRegistered) {
    // A product with no active flag counts as active, and a code of blanks counts as missing. The
    // count is made only for a business registered for VAT.
    n.productsWithoutHsCode = scalar(s.db,
                                     "SELECT COUNT(*) AS n FROM product WHERE business_id = ?1 AND COALESCE(active, 1) = 1 "
                                     "AND TRIM(COALESCE(hs_code, '')) = ''",
                                     {businessId});
  }
  // Purchases are the expense invoices and the deliveries recorded in the period, as the input
  // side of the VAT figures counts them, less any reversed since.
  n.purchasesRecorded =
      scalar(s.db,
             "SELECT (SELECT COUNT(DISTINCT COALESCE(document_id, id)) FROM expense WHERE business_id = ?1 AND "
             "date BETWEEN ?2 AND ?3 AND net_amount > 0 AND reversed_on IS NULL AND corrected_by_id IS NULL) + "
             "(SELECT COUNT(*) FROM goods_receipt WHERE business_id = ?1 AND date BETWEEN ?2 AND ?3 AND net_amount > 0 "
             "AND corrected_by_id IS NULL) AS n",
             {businessId, from, to});

  // The whole register, not only the period's assets: those disposed of stay in with their date.
  // The id comes last in the ordering so that equal rows keep the same order from one pack to the
  // next.
  for (const auto& r : s.db.query(
           "SELECT a.description, COALESCE(c.name, '') AS class_name, a.acquired_on, a.cost_minor, "
           "COALESCE(a.accumulated_minor, 0) AS accumulated, a.disposed_on FROM fixed_asset a "
           "LEFT JOIN asset_class c ON c.id = a.asset_class_id WHERE a.business_id = ?1 "
           "ORDER BY a.acquired_on, a.description, a.id",
           {businessId})) {
    in.assets.push_back({r.text("description"), r.text("class_name"), r.text("acquired_on"), r.integer("cost_minor"),
                         r.integer("accumulated"), r.optText("disposed_on")});
  }
  n.registerHoldsAssets = !in.assets.empty();

  // If the cash flow cannot be built, the pack is still produced without it and the reason goes to
  // the error log.
  try {
    in.cashFlow = cashFlowStatementFor(s.db, businessId, from, to);
  } catch (const std::exception& e) {
    std::cerr << "accountant pack: the cash flow could not be built: " << e.what() << '\n';
  }
  // `in` is moved away here, and `n` with it, so anything added to the notes must be written
  // before this line.
  return books::accountantPack(std::move(in));
}

}  // namespace kestro::books
