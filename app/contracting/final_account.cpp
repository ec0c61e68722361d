/*
 * Works out what a contract is finally worth by replacing the estimated parts of its sum with what
 * was measured. finalAccountFor loads the contract, its priced bill and its certificates, then
 * picks two certificates that may differ: the latest uncancelled interim one supplies the
 * measurement, the last certified one the gross already certified. workAccount is handed both and
 * does the arithmetic without touching the database. A contract or bill belonging to another
 * business ends the work before any certificate is read.
 */
#include "app/contracting/final_account.h"

#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/contracting/contracts.h"
#include "app/contracting/valuations.h"
#include "app/data/dates.h"
#include "app/data/rounding.h"

namespace kestro::contracting {

namespace {

// The interim certificate with the highest number that is not cancelled: what the account
// takes as measured, whether or not it has been certified yet.
const Valuation* finalMeasurement(const std::vector<Valuation>& all) {
  // The result points into the caller's vector, or is null when there is no such certificate, so
  // the vector must stay alive and unchanged while it is used.
  const Valuation* last = nullptr;
  for (const auto& v : all) {
    if (v.kind == "interim" && v.status != "cancelled" && (!last || v.number > last->number)) last = &v;
  }
  return last;
}

// The customer must belong to the contract's own business; an id that matches only elsewhere gives
// no name, the same as no customer at all.
std::optional<std::string> employerName(data::DbHandle& db, const Contract& c) {
  if (!c.customerId) return std::nullopt;
  const auto r =
      db.queryOne("SELECT name FROM customer WHERE id = ?1 AND business_id = ?2", {*c.customerId, c.businessId});
  if (!r) return std::nullopt;
  return r->text("name");
}

FinalAccount workAccount(const Contract& c, const FiguresBasis& basis, std::span<const ValuationLine> measured,
                         std::int64_t certifiedGross) {
  FinalAccount a;
  a.contractSumMinor = c.contractSumMinor;
  a.certifiedGrossMinor = certifiedGross;

  // These sets and the maps below hold views and pointers into `basis` and `measured`, which the
  // caller keeps alive for the whole call.
  std::set<std::string_view> provisionalBills;
  for (const auto& b : basis.bill.bills) {
    if (b.bill.provisional) provisionalBills.insert(b.bill.id);
  }
  std::set<std::string_view> primeCostTargets;
  for (const auto& it : basis.bill.itemList) {
    if (it.line.pcOf) primeCostTargets.insert(*it.line.pcOf);
  }
  // A measurement names an item once; should it name one twice, its first line stands.
  std::unordered_map<std::string_view, const ValuationLine*> itemLine;
  std::unordered_map<std::string_view, const ValuationLine*> variationLine;
  for (const auto& l : measured) {
    if (l.boqLineId) itemLine.emplace(*l.boqLineId, &l);
    if (l.variationId) variationLine.emplace(*l.variationId, &l);
  }

  for (const auto& it : basis.bill.itemList) {
    if (it.line.tba || !it.amountMinor) continue;
    const std::int64_t amount = *it.amountMinor;
    std::int64_t value = 0;
    const auto found = itemLine.find(it.line.id);
    const ValuationLine* l = found == itemLine.end() ? nullptr : found->second;
    // A measured quantity at the item's rate comes before a percentage; a quantity without a rate
    // falls through to the percentage. With neither, the value stays 0 and the item is listed, so
    // an unmeasured ordinary item of 50,000 takes 50,000 off the account.
    if (l && l->qtyDoneMilli && it.rateMinor) {
      value = data::lineAmount(*l->qtyDoneMilli, *it.rateMinor);
    } else if (l && l->pctDoneBp) {
      value = shareOf(amount, *l->pctDoneBp);
    } else {
      a.notMeasured.push_back(it.ref);
    }
    // The order decides where an item counts: a prime cost item inside a provisional bill moves
    // only the prime cost figure, since adding it to both would count the change twice.
    if (primeCostTargets.contains(it.line.id) || it.line.pcOf) {
      a.primeCostAdjustMinor += value - amount;
    } else if (it.line.provisional || provisionalBills.contains(it.line.billId)) {
      a.provisionalOmittedMinor += amount;
      a.provisionalSpentMinor += value;
    } else {
      a.remeasureMinor += value - amount;
    }
  }

  std::string numbers;
  for (const auto& v : basis.variations) {  // by number
    if (v.status != "approved") continue;
    FinalAccountVariation fv{std::to_string(v.number), v.title, 0, false, 0};
    for (const auto& l : basis.variationLines) {
      if (l.variationId == v.id) fv.wholeMinor += contractLineAmount(l);
    }
    if (const auto m = variationLine.find(v.id); m != variationLine.end()) {
      fv.valued = true;
      // A variation named in the measurement without a percentage is valued at 0, but still marked
      // as valued.
      fv.valuedMinor = shareOf(fv.wholeMinor, m->second->pctDoneBp.value_or(0));
    }
    a.variationsMinor += fv.valuedMinor;
    numbers += (numbers.empty() ? "VO " : ", ") + fv.number;
    a.variations.push_back(std::move(fv));
  }

  // With a sum of 1,000,000, provisional sums of 100,000 spent at 80,000, variations of 20,000 and
  // 5,000 of extra measured work, the final figure is 1,005,000; 900,000 certified leaves 105,000.
  // A negative balance means more was certified than the account comes to.
  a.finalMinor = a.contractSumMinor - a.provisionalOmittedMinor + a.provisionalSpentMinor + a.primeCostAdjustMinor +
                 a.variationsMinor + a.remeasureMinor;
  a.balanceMinor = a.finalMinor - a.certifiedGrossMinor;

  a.lines.push_back({"Contract sum", a.contractSumMinor, std::nullopt});
  if (a.provisionalOmittedMinor != 0) {
    a.lines.push_back({"Less provisional sums omitted", -a.provisionalOmittedMinor, std::nullopt});
    a.lines.push_back({"Add provisional sums as spent and measured", a.provisionalSpentMinor, std::nullopt});
  }
  if (a.primeCostAdjustMinor != 0 || !primeCostTargets.empty()) {
    a.lines.push_back({"Prime cost sums adjusted, with profit and attendance", a.primeCostAdjustMinor, std::nullopt});
  }
  if (!a.variations.empty()) a.lines.push_back({"Add approved variations", a.variationsMinor, numbers});
  a.lines.push_back({"Remeasurement of the measured work", a.remeasureMinor, std::nullopt});
  return a;
}

}  // namespace

std::optional<FinalAccountView> finalAccountFor(data::DbHandle& db, const std::string& businessId,
                                                const std::string& contractId) {
  if (contractId.empty()) return std::nullopt;
  const auto c = ContractsService(db).get(contractId);
  if (!c || c->businessId != businessId) return std::nullopt;
  const auto basis = loadFiguresBasis(db, *c);
  if (!basis || basis->bill.boq.businessId != businessId) return std::nullopt;

  ValuationsService valuations(db);
  const auto all = valuations.valuations(c->id);
  const Valuation* measurement = finalMeasurement(all);
  std::vector<ValuationLine> measured;
  if (measurement) measured = linesOf(valuations.valuationLines(c->id), measurement->id);
  const Valuation* certified = lastCertifiedInterim(all);
  const std::int64_t certifiedGross = certified ? certified->grossToDateMinor.value_or(0) : 0;

  FinalAccountView view;
  view.contract = {c->number, c->title, employerName(db, *c)};
  if (measurement) {
    // The label is read by people on the final account, so its date is written as every other
    // date there is.
    const std::string& to = measurement->valuedTo;
    view.valuationLabel = "IPC " + std::to_string(measurement->number) + ", valued to " +
                          (data::isCalendarDate(to) ? data::formatDate(to) : to);
  }
  view.account = workAccount(*c, *basis, measured, certifiedGross);
  view.retentionHeldMinor = retentionPosition(*c, all).outstandingMinor;
  view.defectsEnd = defectsEnd(*c);
  return view;
}

}  // namespace kestro::contracting
