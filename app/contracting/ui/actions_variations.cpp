// The variation and subcontract actions: proposing, pricing and deciding a variation order,
// letting work to a subcontractor, recording their tax clearance, and paying them with retention
// and withholding tax held back, the payment's journal posted in the same transaction.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "app/books/accounting_service.h"
#include "app/books/journal_draft.h"
#include "app/books/posting_rules.h"
#include "app/books/signoffs.h"
#include "app/contracting/contracts.h"
#include "app/contracting/ui/contract_action_support.h"
#include "app/contracting/ui/contract_actions.h"
#include "app/data/ids.h"
#include "base/json_args.h"
#include "base/text.h"

namespace kestro::contracting {

using nlohmann::json;
namespace cs = contract_support;

namespace {

constexpr const char* INSTRUCTION_DATE = "The date of the instruction is not a date.";

// The variation and its contract, when the contract is the business's.
struct OwnVariation {
  Variation variation;
  Contract contract;
};
// The variation is found by its id alone, so ownership is settled by its contract: ownContract is
// asked with the caller's business id. An unknown variation and one on another business's contract
// both come back empty, and the callers answer both with the same refusal.
std::optional<OwnVariation> ownVariation(data::DbHandle& db, const std::string& businessId, const std::string& id) {
  auto v = ContractsService(db).variation(id);
  if (!v) return std::nullopt;
  auto c = cs::ownContract(db, businessId, v->contractId);
  if (!c) return std::nullopt;
  return OwnVariation{*v, *c};
}

// The id, the bill of quantities and the kind must match in the same row. A line that exists but
// sits in another bill, or a row of another kind such as a heading, therefore counts as not found.
bool itemOfBill(data::DbHandle& db, const std::string& boqId, const std::string& lineId) {
  return db.queryOne("SELECT 1 AS found FROM boq_line WHERE id = ?1 AND boq_id = ?2 AND kind = 'item'", {lineId, boqId})
      .has_value();
}

std::string quotedLabel(const std::string& label) { return "\"" + label + "\""; }

}  // namespace

// --- Variations ---

json addVariation(state::Store& store, const json& arguments) {
  const std::string contractId = args::textValue(args::at(arguments, 0)).value_or("");
  const json& given = args::at(arguments, 1);
  return cs::writing(store, [&](data::DbHandle& tx, const cs::Scope& scope) -> json {
    const auto c = cs::ownContract(tx, scope.businessId, contractId);
    if (!c) return cs::refusal(cs::CONTRACT_GONE);
    if (c->status == "final" || c->status == "cancelled") return cs::refusal(cs::NO_MORE_VARIATIONS);
    Variation v;
    v.title = base::trimmed(args::textOr(given, "title"));
    if (v.title.empty()) return cs::refusal("Say what the variation is: the instruction in a few words.");
    const auto on = cs::dateField(given, "instructed_on");
    // A date that cannot be read is refused, but a date left out is not bad: it passes here and is
    // stored as no date.
    if (on.bad) return cs::refusal(INSTRUCTION_DATE);
    ContractsService contracts(tx);
    // The next number follows the highest in use, not the count. With variations 1, 2 and 4 on the
    // contract the new one is 5, where counting would give 4 a second time. Starting from 0 makes
    // the first one 1. The reading and the insert share one transaction.
    std::int64_t highest = 0;
    for (const auto& other : contracts.variations(c->id)) highest = std::max(highest, other.number);
    v.id = data::newId();
    v.contractId = c->id;
    v.number = highest + 1;
    v.instruction = cs::textField(given, "instruction");
    v.instructedOn = on.date;
    contracts.insertVariation(v, scope.staffId);
    return cs::done({{"id", v.id}, {"number", v.number}, {"title", v.title}});
  });
}

// Takes the heading fields and the full list of lines together. The whole list is checked and
// built in memory before anything is written, so a refusal on the third line leaves the stored
// variation and its lines as they were.
json saveVariation(state::Store& store, const json& arguments) {
  const json& given = args::at(arguments, 0);
  const json& lines = args::at(arguments, 1);
  return cs::writing(store, [&](data::DbHandle& tx, const cs::Scope& scope) -> json {
    const auto own = ownVariation(tx, scope.businessId, args::textOr(given, "id"));
    if (!own) return cs::refusal(cs::VARIATION_GONE);
    // Work starts from the stored record, so what the request does not set, such as the number,
    // the contract and the status, goes back unchanged in the update.
    Variation v = own->variation;
    if (v.status != "proposed") {
      return cs::refusal("VO " + std::to_string(v.number) + " has been " + v.status +
                         ". Only a proposed variation can be changed; propose a new one instead.");
    }
    v.title = base::trimmed(args::textOr(given, "title"));
    if (v.title.empty()) return cs::refusal("Say what the variation is.");
    const auto on = cs::dateField(given, "instructed_on");
    if (on.bad) return cs::refusal(INSTRUCTION_DATE);
    std::vector<VariationLine> out;
    // Anything but an array is read as no lines at all, and an empty list is accepted: a variation
    // may be saved unpriced while it is still proposed.
    const json list = lines.is_array() ? lines : json::array();
    for (std::size_t i = 0; i < list.size(); ++i) {
      const json& l = list[i];
      VariationLine line;
      line.description = base::trimmed(args::textOr(l, "description"));
      const std::string label = line.description.empty() ? "Line " + std::to_string(i + 1) : line.description;
      line.kind = args::textOr(l, "kind");
      if (!labelOf(VARIATION_LINE_KINDS, line.kind)) {
        return cs::refusal(quotedLabel(label) + " is not priced from the bill, a new rate or dayworks.");
      }
      if (line.description.empty()) return cs::refusal("Line " + std::to_string(i + 1) + " needs a description.");
      // A line's sign is carried by its quantity alone. Omitted work has a negative quantity, zero
      // is refused as meaning nothing, and the rate below may be zero but not negative; two
      // negatives would otherwise turn an omission into an addition.
      const auto qty = args::wholeField(l, "qty_milli");
      if (!qty || *qty == 0) return cs::refusal(quotedLabel(label) + " needs a quantity: negative to omit work.");
      const auto rate = args::wholeField(l, "rate_minor");
      if (!rate || *rate < 0) return cs::refusal(quotedLabel(label) + " needs a rate.");
      line.boqLineId = cs::textField(l, "boq_line_id");
      if (line.kind == "bill") {
        if (!line.boqLineId)
          return cs::refusal(quotedLabel(label) + " is priced from the bill but names no bill item.");
        // A rate from another bill, or a heading, would price work this contract never had.
        if (!itemOfBill(tx, own->contract.boqId, *line.boqLineId)) {
          return cs::refusal(quotedLabel(label) + " names an item that is not in this contract's bill.");
        }
      }
      // Each save gives the lines fresh ids, even those whose content has not changed, so a line's
      // id must not be kept as a lasting reference across saves. Their order is held by sort,
      // which runs from 1 in the order sent.
      line.id = data::newId();
      line.variationId = v.id;
      line.sort = static_cast<std::int64_t>(i + 1);
      line.unit = cs::textField(l, "unit");
      line.qtyMilli = *qty;
      line.rateMinor = *rate;
      out.push_back(std::move(line));
    }
    // These fields are overwritten with what the request holds. Leaving one out clears the stored
    // value, so a caller must send back the ones it wants kept.
    v.instruction = cs::textField(given, "instruction");
    v.instructedOn = on.date;
    v.notes = cs::textField(given, "notes");
    ContractsService contracts(tx);
    contracts.updateVariation(v);
    // The list replaces the variation's earlier lines as a whole; a line the caller did not send
    // again is not carried over.
    contracts.replaceVariationLines(v.id, out);
    return cs::done({{"number", v.number}, {"title", v.title}, {"lines", out.size()}});
  });
}

// Besides settling a variation, this can put it back: deciding "proposed" clears the date and the
// name of the earlier decision, and saveVariation will then accept changes to it again. Moving to
// any status is stopped by the checks on the contract and its certificates.
json decideVariation(state::Store& store, const json& arguments) {
  const std::string variationId = args::textValue(args::at(arguments, 0)).value_or("");
  const json& decisionArg = args::at(arguments, 1);
  const std::string by = base::trimmed(args::textValue(args::at(arguments, 2)).value_or(""));
  const json& dateArg = args::at(arguments, 3);
  return cs::writing(store, [&](data::DbHandle& tx, const cs::Scope& scope) -> json {
    const auto own = ownVariation(tx, scope.businessId, variationId);
    if (!own) return cs::refusal(cs::VARIATION_GONE);
    const std::string decision = args::textValue(decisionArg).value_or("");
    if (!labelOf(VARIATION_STATUSES, decision)) return cs::refusal("\"" + decision + "\" is not a decision.");
    const auto date = cs::dateValue(dateArg);
    if (date.bad) return cs::refusal("The date of the decision is not a date.");
    // The sums of a settled contract and of a valued certificate stand on the variations as they
    // are: deciding one now would change figures already agreed or taken into revenue.
    if (own->contract.status == "final" || own->contract.status == "cancelled") {
      return cs::refusal(cs::NO_MORE_VARIATIONS);
    }
    if (cs::certificateValued(tx, own->contract.id)) {
      return cs::refusal(
          "A certificate of this contract stands valued. Certify it, or undo the valuing, before deciding a "
          "variation.");
    }
    ContractsService contracts(tx);
    Variation v = own->variation;
    if (decision == "approved") {
      // The lookup goes by contract and so may bring back lines of its other variations. The
      // filter on variationId matters: without it, a priced VO 1 would let an empty VO 2 be
      // approved.
      const auto lines = contracts.variationLines(v.contractId);
      const bool priced =
          std::any_of(lines.begin(), lines.end(), [&](const VariationLine& l) { return l.variationId == v.id; });
      if (!priced) return cs::refusal("VO " + std::to_string(v.number) + " has nothing priced in it yet.");
      // A name is demanded for an approval only. For another decision it may be blank, and is then
      // stored as no name rather than as empty text.
      if (by.empty()) return cs::refusal("Say who approved it: the QS, the architect, the employer.");
    }
    v.status = decision;
    if (decision == "proposed") {
      v.decidedOn = std::nullopt;
      v.decidedBy = std::nullopt;
    } else {
      // With no date given, the decision is dated on the scope's today.
      v.decidedOn = date.date ? *date.date : scope.today;
      v.decidedBy = by.empty() ? OptText() : OptText(by);
    }
    contracts.updateVariation(v);
    return cs::done({{"number", v.number}});
  });
}

// --- Subcontracts ---

json saveSubcontract(state::Store& store, const json& arguments) {
  const json& given = args::at(arguments, 0);
  return cs::writing(store, [&](data::DbHandle& tx, const cs::Scope& scope) -> json {
    const auto c = cs::ownContract(tx, scope.businessId, args::textOr(given, "contractId"));
    if (!c) return cs::refusal(cs::CONTRACT_GONE);
    Subcontract s;
    s.title = base::trimmed(args::textOr(given, "title"));
    if (s.title.empty()) return cs::refusal("Say what work the subcontract is for.");
    const auto sum = args::wholeField(given, "sumMinor");
    if (!sum || *sum <= 0) return cs::refusal("Give the subcontract sum agreed.");
    const auto retention = args::wholeField(given, "retentionBp");
    // Retention is in basis points, where 10000 is the whole: 500 holds back 5%. Both ends are
    // allowed, and a missing value is refused rather than taken as 0.
    if (!retention || *retention < 0 || *retention > 10000) return cs::refusal("Retention runs from 0 to 100%.");
    ContractsService contracts(tx);
    s.supplierId = args::textOr(given, "supplierId");
    if (!contracts.activeSupplier(scope.businessId, s.supplierId)) {
      return cs::refusal("Choose the subcontractor from your suppliers. Add them under Suppliers first.");
    }
    s.status = args::textOr(given, "status", "let");
    if (!labelOf(SUBCONTRACT_STATUSES, s.status)) {
      return cs::refusal("\"" + s.status + "\" is not a stage a subcontract can be at.");
    }
    std::set<std::int64_t> bills;
    for (const auto& r : tx.query("SELECT number FROM boq_bill WHERE boq_id = ?1", {c->boqId})) {
      bills.insert(r.integer("number"));
    }
    // A set both drops repeats and sorts, so bills sent as 3, 1, 3 are stored as 1, 3. A missing
    // list, or one that is not an array, leaves the subcontract with no bills named.
    std::set<std::int64_t> chosen;
    const json numbers = given.is_object() && given.contains("billNumbers") ? given.at("billNumbers") : json();
    for (const auto& n : numbers.is_array() ? numbers : json::array()) {
      const auto number = args::whole(n);
      if (!number || !bills.count(*number)) {
        return cs::refusal("Bill " + (number ? std::to_string(*number) : n.dump()) +
                           " is not a bill of this contract's bill of quantities.");
      }
      chosen.insert(*number);
    }
    s.billNumbers.assign(chosen.begin(), chosen.end());
    const std::string id = args::textOr(given, "id");
    const auto existing = contracts.subcontracts(c->id, scope.businessId);
    if (!id.empty()) {
      // The search covers this contract's subcontracts alone, so an id from another contract is
      // refused instead of being moved here. The number and creation time are copied from the
      // stored record because the one being saved was built afresh and the request's values for
      // them are not read.
      const auto it = std::find_if(existing.begin(), existing.end(), [&](const Subcontract& x) { return x.id == id; });
      if (it == existing.end()) return cs::refusal(cs::SUBCONTRACT_GONE);
      s.id = id;
      s.number = it->number;
      s.createdAt = it->createdAt;
    } else {
      std::int64_t highest = 0;
      for (const auto& x : existing) highest = std::max(highest, x.number);
      s.id = data::newId();
      s.number = highest + 1;
    }
    s.contractId = c->id;
    s.sumMinor = *sum;
    s.retentionBp = *retention;
    contracts.saveSubcontract(s, scope.staffId);
    return cs::done({{"id", s.id}, {"number", s.number}, {"title", s.title}, {"sumMinor", s.sumMinor}});
  });
}

// The clearance is kept against the supplier, not a subcontract, so one record serves each
// subcontract they hold. paySubcontractor reads it back by supplier when working out the tax.
json saveSubcontractorClearance(state::Store& store, const json& arguments) {
  const json& given = args::at(arguments, 0);
  return cs::writing(store, [&](data::DbHandle& tx, const cs::Scope& scope) -> json {
    ContractsService contracts(tx);
    const std::string supplierId = args::textOr(given, "supplierId");
    if (!contracts.activeSupplier(scope.businessId, supplierId)) {
      return cs::refusal("That subcontractor could no longer be found.");
    }
    const auto from = cs::dateField(given, "from");
    const auto to = cs::dateField(given, "to");
    if (from.bad || to.bad) return cs::refusal("A clearance date is not a date.");
    // The order is checked only when both dates are given, so either end may be left open. A
    // clearance that starts and ends on the same day passes.
    if (from.date && to.date && *to.date < *from.date) return cs::refusal("The clearance ends before it starts.");
    const bool never = args::flag(given, "never").value_or(false);
    // A clearance that never expires is stored without an end date, even if one was sent, so the
    // two cannot contradict each other.
    contracts.saveClearance(supplierId, cs::textField(given, "number"), from.date, never ? OptText() : to.date, never);
    return cs::done();
  });
}

json paySubcontractor(state::Store& store, const json& arguments) {
  const std::string subcontractId = args::textValue(args::at(arguments, 0)).value_or("");
  const json& given = args::at(arguments, 1);
  // Dated into a signed-off reconciliation: paid only when confirmed by somebody who may do the
  // accounting, and the sign-off is then broken.
  const auto confirmed = books::signOffBreakConfirmed(store.state()->currentStaff, given);
  return cs::writing(store, [&](data::DbHandle& tx, const cs::Scope& scope) -> json {
    ContractsService contracts(tx);
    const auto s = contracts.subcontract(subcontractId);
    const auto c = s ? cs::ownContract(tx, scope.businessId, s->contractId) : std::nullopt;
    if (!s || !c) return cs::refusal(cs::SUBCONTRACT_GONE);
    if (s->status == "cancelled") return cs::refusal("That subcontract was cancelled.");
    const auto date = cs::dateField(given, "date");
    // Unlike the other dates here, this one cannot be left out: it decides whether the clearance
    // held and it dates the journal entry.
    if (date.bad || !date.date) return cs::refusal("Give the date of the payment.");
    const auto gross = args::wholeField(given, "grossMinor");
    if (!gross || *gross <= 0) {
      return cs::refusal("Give what their work is worth this time, before anything is held back.");
    }
    const std::string paidFrom = args::textOr(given, "paidFrom");
    const auto account = books::paidFromAccount(paidFrom);
    if (paidFrom != "cash" && paidFrom != "bank" && paidFrom != "mobile") {
      return cs::refusal("Say whether it was paid in cash, from the bank or by mobile money.");
    }
    const auto clearance = contracts.clearanceOf(s->supplierId);
    // Validity is judged on the day of the payment, not today, so a payment entered late is taxed
    // by the clearance in force when it was made. No clearance on record counts as not valid.
    const bool valid = clearance && clearanceValid(*date.date, clearance->from, clearance->to, clearance->never);
    const auto business =
        tx.queryOne("SELECT wht_bp, wht_threshold_minor FROM business WHERE id = ?1", {scope.businessId});
    // The defaults stand in when the business has not set its own figure: 3000 basis points, which
    // is 30%, and a threshold of 100000 in minor units.
    const std::int64_t whtBp = business ? business->optInteger("wht_bp").value_or(3000) : 3000;
    const std::int64_t threshold = business ? business->optInteger("wht_threshold_minor").value_or(100000) : 100000;
    // Retention and tax are each worked out on the gross, so the tax is not reduced by what is
    // retained. On a gross of 500000, with retention of 50000 and tax of 150000, the subcontractor
    // is paid 300000.
    const std::int64_t retention = shareOf(*gross, s->retentionBp);
    const std::int64_t wht = whtDue(*gross, valid, whtBp, threshold);
    const std::int64_t net = *gross - retention - wht;
    // A payment of less than nothing would post money flowing in from the subcontractor.
    if (net < 0) return cs::refusal("Retention and withholding tax come to more than the payment.");

    SubcontractPayment p;
    p.id = data::newId();
    p.subcontractId = s->id;
    p.number = contracts.paymentCount(s->id) + 1;
    p.paidOn = *date.date;
    p.grossMinor = *gross;
    p.retentionMinor = retention;
    p.whtMinor = wht;
    p.netMinor = net;
    p.paidFrom = paidFrom;
    p.reference = cs::textField(given, "reference");
    // The outcome is stored with the payment, so it still shows the basis of the tax after the
    // supplier's clearance is changed.
    p.clearanceValid = valid;
    p.createdBy = scope.staffId;

    books::JournalDraft draft;
    draft.date = p.paidOn;
    draft.memo = "Payment " + std::to_string(p.number) + " on SC " + std::to_string(s->number) + ", " + c->number +
                 ": " + s->title;
    draft.source = "contract";
    draft.source_id = p.id;
    draft.branch_id = scope.branchId;
    // The full gross is the cost, and the credits share it out. They balance because net is gross
    // less the other two: 500000 against 50000, 150000 and 300000. A part that comes to zero gets
    // no line, so a payment wholly held back has no line for money paid out.
    draft.lines.push_back(books::debitLine("5200", p.grossMinor, "Subcontract work"));
    if (retention != 0)
      draft.lines.push_back(books::creditLine("2160", retention, "Retention held from the subcontractor"));
    if (wht != 0) draft.lines.push_back(books::creditLine("2420", wht, "Withholding tax deducted, due to ZIMRA"));
    if (net != 0) draft.lines.push_back(books::creditLine(std::string(*account), net, "Paid to the subcontractor"));
    try {
      p.entryId = books::AccountingService(tx).post(draft, scope.businessId, scope.staffId);
    } catch (const books::AccountingError& e) {
      // A posting the books will not take leaves by exception, carrying the books' own message as
      // the refusal. The insert below is then not reached, so no payment is recorded without its
      // entry.
      throw cs::Refused(e.what());
    }
    // The payment goes in after the posting because it carries the entry's id. The entry already
    // names the payment as its source, which is why p.id is made before the draft.
    contracts.insertSubcontractPayment(p);
    return cs::done({{"id", p.id},
                     {"whtMinor", wht},
                     {"netMinor", net},
                     {"retentionMinor", retention},
                     {"grossMinor", p.grossMinor}});
  });
}

}  // namespace kestro::contracting
