/*
 * Turns the worked income tax year and its parts into JSON objects for the store actions. The
 * toJson overload for the payroll TaxComputation is the widest: it calls the overloads for the
 * books' computation, the QPD schedule and the provision, and uses the local helpers for lines,
 * instalments and allowances. Amounts go out as the integer cents they are held in, with no
 * arithmetic or rounding on the way. A value that is missing keeps its key and goes out as null,
 * and an empty list goes out as an empty array. The functions read their argument and share no
 * state.
 */
#include "app/payroll/income_tax_json.h"

#include <nlohmann/json.hpp>

namespace kestro::payroll {

using nlohmann::json;

namespace {

// Keeps a key in the object with null when the value is absent, so a reader can tell "not given"
// from zero or an empty text. An optional holding 0 gives 0, not null.
template <class T>
json orNull(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// Serves both methods' lines, the indirect computation's and the direct one's, so the two lists
// have one shape. The order of the lines is kept, since subtotals depend on what stands above
// them.
json linesJson(const std::vector<books::TaxComputationLine>& lines) {
  // Made an array from the start: a default json is null, and a list without lines would then go
  // out as null.
  json out = json::array();
  for (const auto& l : lines) {
    out.push_back({{"label", l.label}, {"amountMinor", l.amountMinor}, {"note", orNull(l.note)}, {"subtotal", l.subtotal}});
  }
  return out;
}

// Used for the instalments on the estimate and again for those on the final liability, so a new
// field here appears in both lists.
json instalmentsJson(const std::vector<QpdInstalment>& list) {
  json out = json::array();
  for (const auto& q : list) {
    out.push_back({{"quarter", q.quarter},
                   {"dueOn", q.dueOn},
                   {"sharePct", q.sharePct},
                   {"cumulativePct", q.cumulativePct},
                   {"dueMinor", q.dueMinor},
                   {"cumulativeDueMinor", q.cumulativeDueMinor},
                   {"cumulativePaidMinor", q.cumulativePaidMinor},
                   {"shortfallMinor", q.shortfallMinor},
                   {"status", q.status}});
  }
  return out;
}

// The assets that got lines and the ones skipped go out as separate arrays; a skipped asset has
// only its id, description and reason, with no amounts.
json allowancesJson(const books::AllowanceSchedule& s) {
  json lines = json::array();
  for (const auto& l : s.lines) {
    lines.push_back({{"assetId", l.assetId}, {"description", l.description}, {"className", l.className},
                     {"basis", l.basis}, {"costMinor", l.costMinor}, {"qualifyingCostMinor", l.qualifyingCostMinor},
                     {"openingItvMinor", l.openingItvMinor}, {"allowanceMinor", l.allowanceMinor},
                     {"deductibleMinor", l.deductibleMinor}, {"closingItvMinor", l.closingItvMinor},
                     {"recoupmentMinor", l.recoupmentMinor}, {"scrappingMinor", l.scrappingMinor},
                     {"capitalGainMinor", l.capitalGainMinor}});
  }
  json skipped = json::array();
  for (const auto& k : s.skipped) skipped.push_back({{"assetId", k.assetId}, {"description", k.description}, {"reason", k.reason}});
  return {{"year", s.year}, {"currency", s.currency}, {"lines", lines}, {"totalDeductibleMinor", s.totalDeductibleMinor},
          {"totalRecoupmentMinor", s.totalRecoupmentMinor}, {"skipped", skipped}};
}

}  // namespace

// The top-level instalments are those on the estimated tax. Those on the final liability are
// nested under their own key, with their own shortfall to date.
json toJson(const QpdSchedule& s) {
  // Stays null until the schedule has a final liability. workTaxComputation hands one over only
  // when the year's total tax is above zero, so a loss year gives null here.
  json final = nullptr;
  if (s.onFinalLiability) {
    final = {{"finalTaxMinor", s.onFinalLiability->finalTaxMinor},
             {"instalments", instalmentsJson(s.onFinalLiability->instalments)},
             {"shortfallToDateMinor", s.onFinalLiability->shortfallToDateMinor}};
  }
  return {{"year", s.year},
          {"currency", s.currency},
          {"estimatedTaxMinor", s.estimatedTaxMinor},
          {"instalments", instalmentsJson(s.instalments)},
          {"totalPaidMinor", s.totalPaidMinor},
          {"shortfallToDateMinor", s.shortfallToDateMinor},
          {"onFinalLiability", final},
          {"tradingBegan", orNull(s.tradingBegan)}};
}

// The posting date, entry id and posting time are plain texts, so a row without them gives an
// empty string here, while the optional fields give null. The assessment fields are null until
// they are filled in the row.
json toJson(const TaxProvision& p) {
  return {{"id", p.id},
          {"year", p.year},
          {"currency", p.currency},
          {"legalForm", orNull(p.legalForm)},
          {"directMinor", p.directMinor},
          {"indirectMinor", p.indirectMinor},
          {"taxableIncomeMinor", p.taxableIncomeMinor},
          {"taxMinor", p.taxMinor},
          {"levyMinor", p.levyMinor},
          {"qpdsMinor", p.qpdsMinor},
          {"postedOn", p.postedOn},
          {"entryId", p.entryId},
          {"postedAt", p.postedAt},
          {"postedBy", orNull(p.postedBy)},
          {"assessedMinor", orNull(p.assessedMinor)},
          {"assessedOn", orNull(p.assessedOn)},
          {"assessmentEntryId", orNull(p.assessmentEntryId)}};
}

// This overload takes the books' type, the indirect method; the payroll type of the same name has
// its own below. The figures that led from profit to income are grouped under "parts", apart from
// the results.
json toJson(const books::TaxComputation& c) {
  return {{"year", c.year},
          {"currency", c.currency},
          {"lines", linesJson(c.lines)},
          {"incomeBeforeLossReliefMinor", c.incomeBeforeLossReliefMinor},
          {"lossUsedMinor", c.lossUsedMinor},
          {"taxableIncomeMinor", c.taxableIncomeMinor},
          {"lossCarriedForwardMinor", c.lossCarriedForwardMinor},
          {"taxChargeableMinor", c.taxChargeableMinor},
          {"aidsLevyMinor", c.aidsLevyMinor},
          {"totalTaxMinor", c.totalTaxMinor},
          {"balancePayableMinor", c.balancePayableMinor},
          {"parts",
           {{"depreciationMinor", c.parts.depreciationMinor},
            {"addBacksMinor", c.parts.addBacksMinor},
            {"capitalAllowancesMinor", c.parts.capitalAllowancesMinor},
            {"recoupmentMinor", c.parts.recoupmentMinor},
            {"deductionsMinor", c.parts.deductionsMinor},
            {"lossBroughtForwardMinor", c.parts.lossBroughtForwardMinor}}}};
}

// Joins everything the reading found into one object. The automatic adjustments, the accounts, the
// balances and the tax rates are held in the struct but not sent; "adjustments" holds the manual
// ones alone. Year and currency are found inside the nested computation.
json toJson(const TaxComputation& c) {
  json adjustments = json::array();
  for (const auto& a : c.adjustments) {
    adjustments.push_back({{"id", a.id}, {"description", a.description}, {"effect", a.effect}, {"amountMinor", a.amountMinor}});
  }
  json payments = json::array();
  for (const auto& p : c.qpdPayments) {
    payments.push_back({{"id", p.id}, {"year", p.year}, {"currency", p.currency}, {"paidOn", p.paidOn},
                        {"amountMinor", p.amountMinor}, {"reference", orNull(p.reference)},
                        {"paidFrom", orNull(p.paidFrom)}, {"entryId", orNull(p.entryId)}});
  }
  // Null when no record is stored for the year and currency, which differs from a record whose
  // amounts are zero.
  json taxYear = nullptr;
  if (c.taxYear) {
    taxYear = {{"year", c.taxYear->year},
               {"currency", c.taxYear->currency},
               {"lossBroughtForwardMinor", c.taxYear->lossBroughtForwardMinor},
               {"qpdsPaidMinor", c.taxYear->qpdsPaidMinor},
               {"estimatedTaxMinor", orNull(c.taxYear->estimatedTaxMinor)},
               {"turnoverMinor", orNull(c.taxYear->turnoverMinor)},
               {"notes", orNull(c.taxYear->notes)},
               {"tradingBegan", orNull(c.taxYear->tradingBegan)}};
  }
  // Null outside the base currency, where the direct method is not worked. methodsAgree is then
  // true because there was nothing to compare, so read the two together.
  json direct = nullptr;
  if (c.direct) {
    direct = {{"lines", linesJson(c.direct->lines)},
              {"grossIncomeMinor", c.direct->grossIncomeMinor},
              {"exemptMinor", c.direct->exemptMinor},
              {"deductionsMinor", c.direct->deductionsMinor},
              {"incomeBeforeLossReliefMinor", c.direct->incomeBeforeLossReliefMinor}};
  }
  return {{"computation", toJson(c.computation)},
          {"allowances", allowancesJson(c.allowances)},
          {"adjustments", adjustments},
          {"taxYear", taxYear},
          {"schedule", toJson(c.schedule)},
          {"qpdPayments", payments},
          {"firstSaleOn", orNull(c.firstSaleOn)},
          {"direct", direct},
          {"booksDepreciationMinor", c.booksDepreciationMinor},
          {"addedBackDepreciationMinor", c.addedBackDepreciationMinor},
          {"methodsAgree", c.methodsAgree},
          {"legalForm", orNull(c.legalForm)},
          {"posted", c.posted ? toJson(*c.posted) : json(nullptr)}};
}

}  // namespace kestro::payroll
