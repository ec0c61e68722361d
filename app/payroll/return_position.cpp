/*
 * Builds one return's standing by reading payslips, ledger figures and the filing record through
 * the services, handing them to the pure `payeReturn` or `nssaReturn`, and then setting linked
 * differences and payments against the result. `returnPosition` does this for one head and month.
 * `returnsOverview` and `returnsDue` call it for PAYE and NSSA and turn its state into rows, so
 * the screen and the dashboard agree on where a return stands.
 */
#include "app/payroll/return_position.h"

#include <algorithm>

#include "app/data/dates.h"
#include "app/data/money.h"

namespace kestro::payroll {

namespace {

// Entries of another kind add nothing. Amounts keep the sign they were linked with, so the caller
// decides whether a kind adds or subtracts.
std::int64_t sumOf(const std::vector<FilingEntry>& entries, std::string_view kind) {
  std::int64_t n = 0;
  for (const FilingEntry& e : entries) {
    if (e.kind == kind) n += e.amountMinor;
  }
  return n;
}

}  // namespace

std::optional<std::string> returnAccountFor(std::string_view head) {
  if (head == "paye") return "2300";
  if (head == "nssa") return "2310";
  return std::nullopt;
}

std::optional<ReturnPosition> returnPosition(ReturnsService& returns, PayrollService& payroll,
                                             const std::string& businessId, const std::string& head,
                                             const std::string& month) {
  const auto account = returnAccountFor(head);
  const auto range = monthRange(month);
  // This also guards the label below: `monthRange` and `monthLabel` refuse the same months, so
  // once a range is held `*monthLabel(month)` has a value.
  if (!account || !range) return std::nullopt;
  ReturnPosition p;
  p.head = head;
  p.month = month;
  p.label = *monthLabel(month);
  // The filing is keyed by the label, such as "March 2025", not by "2025-03". Changing how labels
  // are worded would cut returns off from their stored filings.
  p.filing = returns.filing(businessId, head, p.label);
  if (p.filing) p.entries = returns.entriesFor(p.filing->id);

  MonthlyReturnInput in;
  in.month = month;
  in.slips = returns.slipsFor(businessId, range->first, range->second);
  in.employees = payroll.listEmployees(businessId, true);
  // Limited to entries whose source is "payroll", so payments out of the account do not upset the
  // comparison with the payslips.
  in.ledgerMinor = returns.creditsBy(businessId, *account, "payroll", range->first, range->second);
  in.draftRuns = returns.draftRunsIn(businessId, range->first, range->second);
  if (head == "paye") {
    if (p.filing) in.tarmsMinor = p.filing->tarmsMinor;
    p.paye = payeReturn(in);
    p.amountMinor = p.paye->totals.payeMinor;
    p.ready = p.paye->ready;
    p.hasLines = !p.paye->lines.empty();
  } else {
    p.nssa = nssaReturn(in);
    p.amountMinor = p.nssa->toPayMinor;
    p.ready = p.nssa->ready;
    p.hasLines = !p.nssa->lines.empty();
  }
  p.unlinked = returns.unlinkedPayments(businessId, *account);
  // Payslips of 50000 with a difference of 2000 and payments of 30000 leave 22000. An overpaid
  // return comes out negative, which `filingState` treats as settled.
  p.leftMinor = p.amountMinor + sumOf(p.entries, "difference") - sumOf(p.entries, "payment");
  p.state = filingState(p.hasLines, p.filing && p.filing->filedOn, p.leftMinor, p.ready);

  p.liability.code = *account;
  p.liability.balanceMinor = returns.creditBalance(businessId, *account);
  std::vector<MonthFacts> facts;
  // A month with no filing record keeps zero differences and payments, so the whole of its payroll
  // credit counts as still owed.
  for (const auto& [m, credits] : returns.monthlyCredits(businessId, *account)) {
    MonthFacts f{m, credits, 0, 0};
    if (auto label = monthLabel(m)) {
      if (auto filing = returns.filing(businessId, head, *label)) {
        const auto entries = returns.entriesFor(filing->id);
        f.differencesMinor = sumOf(entries, "difference");
        f.paymentsMinor = sumOf(entries, "payment");
      }
    }
    facts.push_back(f);
  }
  p.liability.rows = payableByMonth(facts);
  // What the monthly rows do not account for. With a balance of 90000 and rows of 60000 and 25000,
  // 5000 is unexplained. A payment not linked to a filing lowers the balance but no row, so it
  // pulls this figure down.
  std::int64_t explained = 0;
  for (const PayableMonth& r : p.liability.rows) explained += r.leftMinor;
  p.liability.unexplainedMinor = p.liability.balanceMinor - explained;
  return p;
}

std::vector<OverviewRow> returnsOverview(ReturnsService& returns, PayrollService& payroll,
                                         const std::string& businessId, const std::string& today,
                                         const std::string& currency) {
  const std::string thisMonth = today.substr(0, 7);
  const std::string lastMonth = previousMonth(thisMonth);
  std::vector<std::string> months{thisMonth, lastMonth};
  for (const auto& [m, credits] : returns.monthlyCredits(businessId, "2300")) {
    if (std::find(months.begin(), months.end(), m) == months.end()) months.push_back(m);
  }
  // "YYYY-MM" sorts by date as plain text, so descending order puts the latest first and the cut
  // to twelve drops the oldest.
  std::sort(months.begin(), months.end(), std::greater<>());
  if (months.size() > 12) months.resize(12);

  std::vector<OverviewRow> out;
  for (const std::string& m : months) {
    for (const char* head : {"paye", "nssa"}) {
      const auto p = returnPosition(returns, payroll, businessId, head, m);
      if (!p) continue;
      // An empty return is shown only for this month and last month; older ones would be rows with
      // nothing to act on.
      if (p->state == "nothing" && m != thisMonth && m != lastMonth) continue;
      OverviewRow row;
      row.head = head;
      row.month = m;
      row.label = p->label;
      const ReturnDue due = returnDueDates(m);
      row.due = p->head == "paye" ? due.returnBy : due.payBy;
      row.state = p->state;
      // The states "paid" and "filed" both need a filed date, so this text is filled, and
      // `p->filing` present, wherever the notes below use them.
      const std::string filedOn = p->filing && p->filing->filedOn ? data::formatDate(*p->filing->filedOn) : "";
      if (p->state == "nothing") {
        row.note = "No posted payroll this month";
      } else if (p->state == "paid") {
        row.note = "Filed " + filedOn +
                   (p->filing->paidOn ? ", paid " + data::formatDate(*p->filing->paidOn) : std::string());
      } else if (p->state == "filed") {
        row.note = "Filed " + filedOn + ", " + data::formatMoney(p->leftMinor, currency) + " still to pay";
      } else if (p->state == "ready") {
        row.note = "Ready to review";
      } else {
        const auto& checks = p->paye ? p->paye->checks : p->nssa->checks;
        // The first failed blocking check becomes the note, so the order in which the return
        // builders add their checks decides what the user reads first.
        auto failed = std::find_if(checks.begin(), checks.end(), [](const ReturnCheck& c) { return !c.ok && c.blocks; });
        row.note = failed != checks.end() ? failed->text : "Needs a look";
      }
      if (p->state != "nothing") row.amountMinor = p->amountMinor;
      out.push_back(std::move(row));
    }
  }
  return out;
}

std::vector<DueReturn> returnsDue(ReturnsService& returns, PayrollService& payroll, const std::string& businessId,
                                  const std::string& today) {
  // For a `today` in January this is December of the year before. Text that does not begin with a
  // month gives an empty string, which `returnPosition` refuses, so the list comes back empty.
  const std::string month = previousMonth(today.substr(0, 7));
  std::vector<DueReturn> out;
  for (const char* head : {"paye", "nssa"}) {
    const auto p = returnPosition(returns, payroll, businessId, head, month);
    if (!p) continue;
    const ReturnDue due = returnDueDates(month);
    out.push_back({head, p->label, p->head == "paye" ? due.returnBy : due.payBy, p->state});
  }
  return out;
}

}  // namespace kestro::payroll
