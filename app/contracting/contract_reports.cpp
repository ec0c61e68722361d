/*
 * Turns the report records into JSON. The public toJson overloads build one object per report and
 * hand their lists to reportList, which applies a row function to each item in order, while
 * reportNull handles optional fields. Values are copied as they stand: amounts stay whole cents,
 * shares stay basis points, and nothing is recalculated or rounded. The member names are what
 * readers of the JSON depend on, so renaming one breaks them even though this code still compiles.
 */
#include "app/contracting/contract_reports.h"

#include <nlohmann/json.hpp>

namespace kestro::contracting {

using nlohmann::json;

namespace {

// An absent value is written as null and its key is kept, so a reader can tell "none" from a zero
// or an empty text.
template <typename T> json reportNull(const std::optional<T> &v) {
  return v ? json(*v) : json(nullptr);
}

// Takes a plain function pointer whose parameter type must match the list's items, so a row
// function for another type does not compile.
template <typename T>
json reportList(const std::vector<T> &items, json (*one)(const T &)) {
  // Starting from an array matters for empty lists: a default json value is null, while this gives
  // [].
  json out = json::array();
  for (const T &i : items)
    out.push_back(one(i));
  return out;
}

json overBillJson(const OverBill &b) {
  // The library reads a braced list of pairs that each begin with a string as an object, which is
  // how all the row functions here make theirs.
  return {{"billNo", b.billNo},
          {"title", b.title},
          {"overMinor", b.overMinor},
          {"forecastMinor", b.forecastMinor},
          {"budgetMinor", b.budgetMinor}};
}

json unpaidJson(const UnpaidInvoice &u) {
  return {{"label", u.label}, {"dueOn", u.dueOn}, {"leftMinor", u.leftMinor}};
}

json interimJson(const InterimCertified &i) {
  return {{"certifiedOn", i.certifiedOn},
          {"grossToDateMinor", i.grossToDateMinor}};
}

json scheduleRowJson(const ScheduleRow &r) {
  // Carries more than the printed schedule shows, such as the forecast cost, the margin to date
  // and the three nested lists.
  return {{"id", r.id},
          {"number", r.number},
          {"title", r.title},
          {"status", r.status},
          {"customer", reportNull(r.customer)},
          {"basis", r.basis},
          {"adjustedMinor", r.adjustedMinor},
          {"certifiedGrossMinor", r.certifiedGrossMinor},
          {"certifiedLabel", reportNull(r.certifiedLabel)},
          {"invoicedMinor", r.invoicedMinor},
          {"paidMinor", r.paidMinor},
          {"owedMinor", r.owedMinor},
          {"owedDueOn", reportNull(r.owedDueOn)},
          {"retentionHeldMinor", r.retentionHeldMinor},
          {"advanceLeftMinor", r.advanceLeftMinor},
          {"valuedNotCertifiedMinor", r.valuedNotCertifiedMinor},
          {"costToDateMinor", r.costToDateMinor},
          {"forecastCostMinor", r.forecastCostMinor},
          {"marginToDateBp", reportNull(r.marginToDateBp)},
          {"forecastMarginMinor", r.forecastMarginMinor},
          {"forecastMarginBp", reportNull(r.forecastMarginBp)},
          {"wipMinor", r.wipMinor},
          {"stageBp", r.stageBp},
          {"overBills", reportList(r.overBills, overBillJson)},
          {"unpaid", reportList(r.unpaid, unpaidJson)},
          {"interims", reportList(r.interims, interimJson)}};
}

json retentionRowJson(const RetentionRow &r) {
  return {{"contract", r.contract},
          {"title", r.title},
          {"party", r.party},
          {"heldMinor", r.heldMinor},
          {"releasedMinor", r.releasedMinor},
          {"stillMinor", r.stillMinor},
          {"next", r.next}};
}

json sufferedJson(const WhtSufferedRow &r) {
  // Both optional fields go out as null; wording such as "not yet given" belongs to the printed
  // page.
  return {{"date", r.date},
          {"contract", r.contract},
          {"client", reportNull(r.client)},
          {"amountMinor", r.amountMinor},
          {"certificateNo", reportNull(r.certificateNo)}};
}

json deductedJson(const WhtDeductedRow &r) {
  return {{"date", r.date},
          {"contract", r.contract},
          {"subcontractor", r.subcontractor},
          {"grossMinor", r.grossMinor},
          {"whtMinor", r.whtMinor}};
}

json variationJson(const FinalAccountVariation &v) {
  // The valued flag is needed beside the amount, since a valuedMinor of 0 alone cannot tell a
  // variation valued at nothing from one that was not valued.
  return {{"number", v.number},
          {"title", v.title},
          {"wholeMinor", v.wholeMinor},
          {"valued", v.valued},
          {"valuedMinor", v.valuedMinor}};
}

json lineJson(const FinalAccountLine &l) {
  json out{{"label", l.label}, {"amountMinor", l.amountMinor}};
  // Here an absent detail leaves the key out instead of writing null, so readers must test whether
  // it is there.
  if (l.detail)
    out["detail"] = *l.detail;
  return out;
}

// Gives reportList a name with a single meaning, as toJson is overloaded, and keeps a tie inside a
// report the same shape as one sent alone.
json tieJson(const Tie &t) { return toJson(t); }

} // namespace

json toJson(const Tie &t) {
  // The difference is sent as stored, whereas the printed page works it out again from the two
  // amounts.
  return {{"account", t.account},
          {"name", t.name},
          {"reportMinor", t.reportMinor},
          {"ledgerMinor", t.ledgerMinor},
          {"differenceMinor", t.differenceMinor}};
}

json toJson(const ContractsSchedule &s) {
  return {{"asAt", s.asAt},
          {"rows", reportList(s.rows, scheduleRowJson)},
          {"ties", reportList(s.ties, tieJson)}};
}

json toJson(const RetentionReport &r) {
  // Both sides use the same row function, so clients and subcontractors have identical members.
  return {{"asAt", r.asAt},
          {"clients", reportList(r.clients, retentionRowJson)},
          {"subcontractors", reportList(r.subcontractors, retentionRowJson)},
          {"ties", reportList(r.ties, tieJson)}};
}

json toJson(const WhtReport &w) {
  return {{"from", w.from},
          {"to", w.to},
          {"suffered", reportList(w.suffered, sufferedJson)},
          {"deducted", reportList(w.deducted, deductedJson)},
          {"ties", reportList(w.ties, tieJson)}};
}

json toJson(const FinalAccountView &v) {
  const FinalAccount &a = v.account;
  // Built as a separate value to keep the nesting readable, then moved into the result to spare a
  // copy; it must not be used after that. The notMeasured texts need no row function, because the
  // library converts a vector of strings by itself.
  json account{{"contractSumMinor", a.contractSumMinor},
               {"provisionalOmittedMinor", a.provisionalOmittedMinor},
               {"provisionalSpentMinor", a.provisionalSpentMinor},
               {"primeCostAdjustMinor", a.primeCostAdjustMinor},
               {"variations", reportList(a.variations, variationJson)},
               {"variationsMinor", a.variationsMinor},
               {"remeasureMinor", a.remeasureMinor},
               {"finalMinor", a.finalMinor},
               {"certifiedGrossMinor", a.certifiedGrossMinor},
               {"balanceMinor", a.balanceMinor},
               {"notMeasured", a.notMeasured},
               {"lines", reportList(a.lines, lineJson)}};
  return {{"contract",
           {{"number", v.contract.number},
            {"title", v.contract.title},
            {"customer", reportNull(v.contract.customer)}}},
          {"valuationLabel", reportNull(v.valuationLabel)},
          {"account", std::move(account)},
          {"retentionHeldMinor", v.retentionHeldMinor},
          {"defectsEnd", reportNull(v.defectsEnd)}};
}

} // namespace kestro::contracting
