// The certificates' store actions: a contract's certificates read for its panel, and opening,
// measuring, valuing, taking back and cancelling a certificate. Every check that guards a write
// runs inside the transaction that writes, so two screens acting at once cannot both pass it.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "app/books/accounting_service.h"
#include "app/contracting/valuations.h"
#include "app/contracting/ui/answer_text.h"
#include "app/contracting/ui/contract_action_support.h"
#include "app/contracting/ui/valuation_actions.h"
#include "app/data/dates.h"
#include "app/data/ids.h"
#include "app/data/money.h"
#include "app/fiscal/vat.h"
#include "app/state/action_texts.h"
#include "app/state/state.h"
#include "base/json_args.h"
#include "base/text.h"

namespace kestro::contracting {

using nlohmann::json;
namespace cs = contract_support;

namespace {

// Shared by the actions that take a certificate's id, so an unknown id and another business's
// certificate read alike.
constexpr const char* CERTIFICATE_GONE = "That certificate could no longer be found.";

// A certificate with the contract that proves whose it is. Both are copies: changing the valuation
// here alters nothing stored until updateValuation is called.
struct Found {
  Contract contract;
  Valuation valuation;
};

// The certificate is fetched by its id alone, so ownership is proved through its contract. Callers
// must come through here rather than use the bare lookup, or an id from another business would be
// accepted.
std::optional<Found> ownValuation(data::DbHandle& db, const std::string& businessId, const std::string& id) {
  if (id.empty()) return std::nullopt;
  auto v = ValuationsService(db).valuation(id);
  if (!v) return std::nullopt;
  auto c = cs::ownContract(db, businessId, v->contractId);
  if (!c) return std::nullopt;
  return Found{std::move(*c), std::move(*v)};
}

// A kind that is not in the table is shown as its raw code rather than failing.
std::string certificateKindText(const std::string& kind) { return labelOf(CERTIFICATE_KINDS, kind).value_or(kind); }

// Returns the id of the entry posted. With `reversed` set, the draft is posted as the reversal of
// that entry. A ledger error leaves as cs::Refused with the ledger's own words; as a throw it also
// stops the caller before it updates the certificate.
std::string postOrRefuse(data::DbHandle& tx, const books::JournalDraft& draft, const cs::Scope& scope,
                         const std::optional<std::string>& reversed = std::nullopt) {
  try {
    books::AccountingService books(tx);
    return reversed ? books.postReversal(draft, scope.businessId, scope.staffId, *reversed)
                    : books.post(draft, scope.businessId, scope.staffId);
  } catch (const books::AccountingError& e) {
    throw cs::Refused(e.what());
  }
}

// The base that both valuing and its undoing subtract from, so the two arrive at amounts by the
// same rule. It is zero when no interim certificate has been certified yet.
std::int64_t lastCertifiedGross(const std::vector<Valuation>& all) {
  const Valuation* last = lastCertifiedInterim(all);
  return last ? last->grossToDateMinor.value_or(0) : 0;
}

}  // namespace

// The panel's read carries every line and every item of every certificate: written straight to
// its text, each item from the bill item or variation it values. Named rather than anonymous:
// the contracting actions share one unity build.
namespace certificate_detail_text {

// Keys are written by hand in alphabetical order, the order a json object would give them; a new
// field belongs in its sorted place. The same holds for the other writers here.
void writeLine(AnswerText& out, const ValuationLine& l) {
  out.beginObject()
      .field("boq_line_id", l.boqLineId)
      .field("pct_done_bp", l.pctDoneBp)
      .field("qty_done_milli", l.qtyDoneMilli)
      .field("valuation_id", l.valuationId)
      .field("variation_id", l.variationId)
      .endObject();
}

// Without a bill item the variation is read unchecked, so a valued line must have one or the
// other. Both branches write the same keys, which gives the reader a single shape.
void writeItem(AnswerText& out, const ValuedLine& l) {
  out.beginObject();
  if (l.item) {
    out.field("billQtyMilli", l.item->qtyMilli)
        .field("description", l.item->line.text)
        .field("doneBp", l.line.pctDoneBp)
        .field("doneQtyMilli", l.line.qtyDoneMilli)
        .field("over", l.over)
        .field("rateMinor", l.item->rateMinor)
        .field("ref", l.item->ref)
        .field("unit", l.item->line.unit);
  } else {
    // A variation is valued by share alone, so its quantity, rate and unit go out as null. Its
    // reference is made from its number: variation 3 becomes "VO 3".
    out.field("billQtyMilli", nullptr)
        .field("description", l.variation->title)
        .field("doneBp", l.line.pctDoneBp)
        .field("doneQtyMilli", nullptr)
        .field("over", l.over)
        .field("rateMinor", nullptr)
        .field("ref", "VO " + std::to_string(l.variation->number))
        .field("unit", nullptr);
  }
  out.field("valueMinor", l.valueMinor).endObject();
}

// The figures around their items, already written.
void writeFigures(AnswerText& out, const CertificateFigures& f, std::string_view itemsText) {
  // itemsText goes in as it stands, so it must already be a complete JSON array. A half-written
  // one would spoil the whole answer.
  out.beginObject()
      .field("advanceMinor", f.advanceMinor)
      .field("billMinor", f.billMinor)
      .field("dueMinor", f.dueMinor)
      .field("grossMinor", f.grossMinor)
      .key("increment")
      .beginObject()
      .field("advanceMinor", f.increment.advanceMinor)
      .field("grossMinor", f.increment.grossMinor)
      .field("retentionMinor", f.increment.retentionMinor)
      .endObject()
      .key("items")
      .written(itemsText)
      .field("materialsMinor", f.materialsMinor)
      .field("netMinor", f.netMinor)
      .field("previousNetMinor", f.previousNetMinor)
      .field("retentionCapped", f.retentionCapped)
      .field("retentionMinor", f.retentionMinor)
      .field("totalMinor", f.totalMinor)
      .field("variationsMinor", f.variationsMinor)
      .field("vatMinor", f.vatMinor)
      .endObject();
}

}  // namespace certificate_detail_text

// Reads the business already loaded in the state, not the database. With no business loaded, the
// defaults of BusinessTerms stand.
BusinessTerms businessTermsOf(const state::StoreState& st) {
  BusinessTerms t;
  if (const auto& b = st.loaded().business) {
    t.vatRegistered = b->vatRegistered;
    t.pricesIncludeVat = b->pricesIncludeVat;
    t.contractRevenue = b->contractRevenue;
    // The defaults apply only where nothing is stored; a stored zero is kept. The rate is in basis
    // points, so 3000 is 30%.
    t.whtBp = b->whtBp.value_or(3000);
    t.whtThresholdMinor = b->whtThresholdMinor.value_or(100000);
  }
  return t;
}

// An unregistered business gets no rate at all, which is not the same as a rate of zero. For the
// rest the rate is that of `today`, not of the date a certificate is valued to.
std::optional<std::int64_t> certificateVatBp(const BusinessTerms& terms, const std::string& today) {
  if (!terms.vatRegistered) return std::nullopt;
  return fiscal::standardVatBpOn(today);
}

// Builds the panel's whole answer in one walk over the certificates, with a second cursor moving
// through their lines. It only reads, and takes its terms and date as arguments, so it needs no
// store.
std::string certificateDetailText(data::DbHandle& db, const std::string& businessId, const std::string& contractId,
                                  const BusinessTerms& terms, const std::string& today) {
  namespace detail = certificate_detail_text;
  const auto c = cs::ownContract(db, businessId, contractId);
  // The answer is JSON text already, so "no such contract" is the text "null" and not an empty
  // string.
  if (!c) return "null";
  ValuationsService valuations(db);
  const auto all = valuations.valuations(c->id);
  // In the valuations' order, so each one's lines are the run that follows the last one's.
  const auto lines = valuations.valuationLines(c->id);
  // Loaded when the first interim certificate that is not cancelled needs it, then shared by the
  // later ones. A contract with only an advance never loads it.
  std::optional<FiguresBasis> basis;
  const auto vatBp = certificateVatBp(terms, today);
  // Only a certified advance counts, the same test addValuation uses to refuse a second one; a
  // cancelled advance leaves the way open.
  const bool advanceInvoiced = std::any_of(all.begin(), all.end(), [](const Valuation& v) {
    return v.kind == "advance" && v.status == "certified";
  });

  AnswerText out;
  // About what a line and its item take, so the text is seldom moved as it grows.
  out.reserve(4096 + lines.size() * 400);
  out.beginObject()
      .field("advanceInvoiced", advanceInvoiced)
      .field("advanceMinor", shareOf(c->contractSumMinor, c->advanceBp))
      .field("basis", revenueBasis(*c, terms.contractRevenue))
      .key("certificates")
      .beginArray();
  // A certificate's figures come after its items are counted, and their key sorts before
  // "items": the items are written aside first.
  AnswerText items;
  // Both lists are walked side by side. With certificates A, B, C and lines A, A, C, A takes two,
  // B none because the next line is C's, and C the last. This rests on both lists having the same
  // order: a line out of place would stop the cursor, and the certificates after it would show no
  // lines.
  auto next = lines.begin();
  for (const auto& v : all) {
    const auto first = next;
    while (next != lines.end() && next->valuationId == v.id) ++next;
    // A view into `lines`, not a copy, so that vector must not change while the loop runs.
    const std::span<const ValuationLine> ownLines(first, next);
    out.beginObject().key("figures");
    std::optional<CertificateFigures> figures;
    // Advances, releases and cancelled certificates have no measured work to show, so their
    // figures are written as null.
    if (v.kind == "interim" && v.status != "cancelled") {
      if (!basis) basis = loadFiguresBasis(db, *c);
      if (basis) {
        // One buffer serves all the certificates; without the clear, each would repeat the items
        // of those before it.
        items.clear();
        items.beginArray();
        // One pass yields both results: figuresOf returns the totals and hands each valued line to
        // the callback, which appends it to the items. The text is complete only after endArray.
        figures = figuresOf(*basis, *c, v, all, ownLines, vatBp,
                            [&](const ValuedLine& l) { detail::writeItem(items, l); });
        items.endArray();
      }
    }
    if (figures) {
      detail::writeFigures(out, *figures, items.text());
    } else {
      out.value(nullptr);
    }
    // The stored lines are written for every certificate, including those whose figures are null.
    out.key("lines").beginArray();
    for (const auto& l : ownLines) detail::writeLine(out, l);
    out.endArray().field("valuation", toJson(v)).endObject();
  }
  out.endArray().key("retention").value(toJson(retentionPosition(*c, all)));
  json payments = json::array();
  for (const auto& p : ContractsService(db).subcontractPayments(c->id)) payments.push_back(toJson(p));
  out.field("subcontractPayments", payments).field("whtBp", terms.whtBp);
  json wht = json::array();
  for (const auto& w : valuations.whtSuffered(c->id)) wht.push_back(toJson(w));
  out.field("whtSuffered", wht).field("whtThresholdMinor", terms.whtThresholdMinor).endObject();
  // Hands over the buffer instead of copying it, so `out` must not be used after this.
  return std::move(out.text());
}

// The store's side of the read: it finds the business, terms and date, and leaves the rest to
// certificateDetailText. No open scope and no matching contract both answer "null".
std::string certificateDetail(state::Store& store, const json& arguments) {
  const auto scope = cs::scopeOf(store);
  if (!scope) return "null";
  const auto st = store.state();
  return certificateDetailText(st->ctx->db(), scope->businessId,
                               args::textValue(args::at(arguments, 0)).value_or(""), businessTermsOf(*st),
                               scope->today);
}

// Takes the contract's id, the kind (interim when not given) and the date valued to. Whatever the
// kind, the certificate starts as an entry that saveValuation can still change.
json addValuation(state::Store& store, const json& arguments) {
  const std::string contractId = args::textValue(args::at(arguments, 0)).value_or("");
  const std::string kind = args::textValue(args::at(arguments, 1)).value_or("interim");
  const auto date = cs::dateValue(args::at(arguments, 2));
  return cs::writing(store, [&](data::DbHandle& tx, const cs::Scope& scope) -> json {
    const auto c = cs::ownContract(tx, scope.businessId, contractId);
    if (!c) return cs::refusal(cs::CONTRACT_GONE);
    if (c->status == "final" || c->status == "cancelled") {
      return cs::refusal("This contract is closed; it takes no more certificates.");
    }
    if (date.bad || !date.date) return cs::refusal("Give the date the work is valued to.");
    if (!labelOf(CERTIFICATE_KINDS, kind)) return cs::refusal("Say which kind of certificate to start.");
    ValuationsService valuations(tx);
    // Read inside the transaction that inserts, so two screens cannot both open one.
    const auto all = valuations.valuations(c->id);
    // A contract has at most one open certificate. Certified and cancelled ones do not block a new
    // one, while a draft or a valued one does.
    for (const auto& v : all) {
      if (v.status == "draft" || v.status == "valued") {
        return cs::refusal("Certify or cancel the certificate already open before starting another.");
      }
    }
    // Stays zero for an interim certificate, whose worth comes from its lines. For the other kinds
    // it is a proposed amount that saveValuation may change within its own limits.
    std::int64_t amount = 0;
    if (kind == "advance") {
      amount = shareOf(c->contractSumMinor, c->advanceBp);
      if (amount <= 0) return cs::refusal("This contract has no advance payment. Set the advance % on the contract first.");
      for (const auto& v : all) {
        if (v.kind == "advance" && v.status == "certified") return cs::refusal("The advance has already been invoiced.");
      }
    } else if (kind == "release") {
      const auto position = retentionPosition(*c, all);
      amount = position.nextReleaseMinor;
      if (amount <= 0) return cs::refusal("There is no retention held to release.");
      // The release due at practical completion waits until the contract has that status. Other
      // releases pass without a status check here.
      if (position.nextReleaseIs == "practical" && c->status != "practical") {
        return cs::refusal(
            "Retention is released at practical completion. Record practical completion on the contract first.");
      }
    }
    Valuation v;
    v.id = data::newId();
    v.contractId = c->id;
    v.number = valuations.nextNumber(c->id);
    v.kind = kind;
    v.valuedTo = *date.date;
    v.releaseMinor = amount;
    valuations.insertValuation(v, scope.staffId);
    if (kind == "interim") {
      // A new valuation starts from last month's work to date.
      if (const Valuation* last = lastCertifiedInterim(all)) {
        // Lines hold work done to date, not this month's share, so copying them is the right
        // start: an item at 4000 bp last month opens at 4000 bp and is raised to, say, 6000. Only
        // the certificate's id changes on each copy.
        std::vector<ValuationLine> copied;
        for (auto& l : valuations.valuationLines(c->id)) {
          if (l.valuationId != last->id) continue;
          l.valuationId = v.id;
          copied.push_back(std::move(l));
        }
        valuations.replaceValuationLines(v.id, copied);
      }
    }
    // The kind goes back in words because describeAdd puts it straight into its sentence.
    return cs::done({{"id", v.id}, {"number", v.number}, {"kind", certificateKindText(kind)}, {"valuedTo", v.valuedTo}});
  });
}

// Replaces the draft's contents as a whole rather than patching them. All checks come before the
// first write, so a refusal leaves the certificate as it was.
json saveValuation(state::Store& store, const json& arguments) {
  const std::string id = args::textValue(args::at(arguments, 0)).value_or("");
  const json& given = args::at(arguments, 1);
  return cs::writing(store, [&](data::DbHandle& tx, const cs::Scope& scope) -> json {
    auto found = ownValuation(tx, scope.businessId, id);
    if (!found) return cs::refusal(CERTIFICATE_GONE);
    Valuation& v = found->valuation;
    // Once valued, the journal rests on these measurements; changing them would leave the books
    // and the certificate apart. unvalueValuation is the way back.
    if (v.status == "valued") {
      return cs::refusal("It has been valued and its revenue taken. Undo the valuing to change it.");
    }
    if (v.status != "draft") return cs::refusal("A certified certificate is kept as it was issued.");
    const auto date = cs::dateField(given, "valued_to");
    if (date.bad || !date.date) return cs::refusal("Give the date the work is valued to.");
    const bool hasMaterials = args::given(given, "materials_minor");
    // Not given means zero, while a value that is given but is not a whole number comes out empty
    // and is refused below instead of passing as zero.
    const auto materials = hasMaterials ? args::wholeField(given, "materials_minor") : std::optional<std::int64_t>(0);
    if (!materials || *materials < 0) return cs::refusal("Materials on site cannot be below nothing.");
    std::vector<ValuationLine> lines;
    const json& givenLines = given.is_object() && given.contains("lines") ? given["lines"] : json();
    // Lines that are absent or not an array count as none, and for an interim certificate that
    // clears the ones stored. A caller must send the full list each time.
    if (givenLines.is_array()) {
      if (givenLines.size() > 20000) return cs::refusal("A valuation takes at most 20,000 lines.");
      for (const auto& l : givenLines) {
        ValuationLine line{v.id, cs::textField(l, "boq_line_id"), cs::textField(l, "variation_id"), std::nullopt,
                           std::nullopt};
        // Equal answers mean both ids are set or neither is, so one comparison refuses both cases.
        if (line.boqLineId.has_value() == line.variationId.has_value()) {
          return cs::refusal("Each line values one bill item or one variation.");
        }
        // A quantity left out stays null, which differs from zero. One that is given but
        // unreadable is refused. The share below follows the same rule.
        if (args::given(l, "qty_done_milli")) {
          line.qtyDoneMilli = args::wholeField(l, "qty_done_milli");
          if (!line.qtyDoneMilli || *line.qtyDoneMilli < 0) return cs::refusal("Work done cannot be below nothing.");
        }
        if (args::given(l, "pct_done_bp")) {
          line.pctDoneBp = args::wholeField(l, "pct_done_bp");
          // The ceiling of 20000 bp lets work run past 100% of the bill, up to double. Quantities
          // have no upper limit here.
          if (!line.pctDoneBp || *line.pctDoneBp < 0 || *line.pctDoneBp > 20000) {
            return cs::refusal("A share done runs from 0 to 200%.");
          }
        }
        lines.push_back(std::move(line));
      }
    }
    std::int64_t amount = 0;
    if (v.kind != "interim") {
      const auto release = args::wholeField(given, "release_minor");
      if (!release || *release <= 0) return cs::refusal("Give the amount this certificate is for.");
      amount = *release;
      ValuationsService valuations(tx);
      if (v.kind == "advance") {
        // Worked out afresh from the contract as it stands now, not from the amount proposed when
        // the certificate was opened.
        const std::int64_t advance = shareOf(found->contract.contractSumMinor, found->contract.advanceBp);
        if (amount > advance) {
          return cs::refusal("The advance agreed on the contract is " +
                             data::formatMoney(advance, found->contract.currency) +
                             "; an advance certificate cannot be for more.");
        }
      } else {
        const auto position = retentionPosition(found->contract, valuations.valuations(v.contractId));
        // The limit is all that is still held, not just the next release. With 500,000 held and
        // 250,000 proposed, 400,000 is accepted and 600,000 refused.
        if (amount > position.outstandingMinor) {
          return cs::refusal("A release cannot be more than the " +
                             data::formatMoney(position.outstandingMinor, found->contract.currency) + " still held.");
        }
      }
    }
    v.valuedTo = *date.date;
    // Materials and lines belong to interim certificates only; for the other kinds the materials
    // are stored as zero and the lines are not written.
    v.materialsMinor = v.kind == "interim" ? *materials : 0;
    v.releaseMinor = amount;
    v.notes = cs::textField(given, "notes");
    ValuationsService valuations(tx);
    valuations.updateValuation(v);
    if (v.kind == "interim") valuations.replaceValuationLines(v.id, lines);
    return cs::done({{"lines", lines.size()}, {"materialsMinor", v.materialsMinor}});
  });
}

// Takes the revenue for work done but not yet certified. It works out the gross to date, posts the
// part above the last certified certificate, then stores the entry's id and that gross, which
// unvalueValuation needs to undo it.
json valueValuation(state::Store& store, const json& arguments) {
  const std::string id = args::textValue(args::at(arguments, 0)).value_or("");
  const auto terms = businessTermsOf(*store.state());
  return cs::writing(store, [&](data::DbHandle& tx, const cs::Scope& scope) -> json {
    auto found = ownValuation(tx, scope.businessId, id);
    if (!found) return cs::refusal(CERTIFICATE_GONE);
    const Contract& c = found->contract;
    Valuation& v = found->valuation;
    // Only a contract on the completion basis takes revenue at this step. On the other basis,
    // valuing here would take it before the certificate is issued.
    if (revenueBasis(c, terms.contractRevenue) != "completion") {
      return cs::refusal(
          "Revenue on this contract is taken when a certificate is issued, so there is nothing to value at the month "
          "end.");
    }
    if (v.kind != "interim" || v.status != "draft") return cs::refusal("Only a draft monthly valuation is valued.");
    const auto basis = loadFiguresBasis(tx, c);
    if (!basis) return cs::refusal(CERTIFICATE_GONE);
    ValuationsService valuations(tx);
    const auto all = valuations.valuations(c.id);
    // No VAT rate is passed, as only the gross is read from the result.
    const auto figures = figuresOf(*basis, c, v, all, linesOf(valuations.valuationLines(c.id), v.id), std::nullopt);
    // Lines are cumulative, so what was certified before must come off: 900,000 to date less
    // 600,000 certified posts 300,000. A measure lower than the last certificate gives a negative
    // amount.
    const std::int64_t amount = figures.grossMinor - lastCertifiedGross(all);
    const auto draft = valuingJournal(v.valuedTo,
                                      "Valuation " + std::to_string(v.number) + ", " + c.number +
                                          ": work valued to " + v.valuedTo,
                                      v.id, scope.branchId, amount);
    // There may be no journal to post; the certificate is then valued without an entry id. Posting
    // comes before the update, so the id is saved in the same write as the status, and a ledger
    // refusal throws before that write.
    v.accrualEntryId = draft ? std::optional<std::string>(postOrRefuse(tx, *draft, scope)) : std::nullopt;
    v.status = "valued";
    v.grossToDateMinor = figures.grossMinor;
    valuations.updateValuation(v);
    return cs::done({{"amountMinor", amount}});
  });
}

// Undoes valueValuation: posts the opposite amount against the original entry, then returns the
// certificate to a draft that can be measured again.
json unvalueValuation(state::Store& store, const json& arguments) {
  const std::string id = args::textValue(args::at(arguments, 0)).value_or("");
  return cs::writing(store, [&](data::DbHandle& tx, const cs::Scope& scope) -> json {
    auto found = ownValuation(tx, scope.businessId, id);
    if (!found) return cs::refusal(CERTIFICATE_GONE);
    Valuation& v = found->valuation;
    if (v.status != "valued") return cs::refusal("Only a valued certificate can be taken back to a draft.");
    ValuationsService valuations(tx);
    // Repeats the subtraction made when valuing, from the gross stored then rather than from the
    // lines. If 300,000 was posted, the journal below is drawn for -300,000.
    const std::int64_t amount = v.grossToDateMinor.value_or(0) - lastCertifiedGross(valuations.valuations(v.contractId));
    // Dated today and not on the date valued to, so the reversal falls on the day it is made.
    const auto draft = valuingJournal(scope.today, "Valuation " + std::to_string(v.number) + " taken back to a draft",
                                      v.id, scope.branchId, -amount);
    // Valuing may have posted nothing, and then there is no entry to reverse and only the status
    // goes back.
    if (draft && v.accrualEntryId) postOrRefuse(tx, *draft, scope, v.accrualEntryId);
    v.status = "draft";
    // A draft keeps no gross and no entry id; both are set again the next time it is valued.
    v.grossToDateMinor.reset();
    v.accrualEntryId.reset();
    valuations.updateValuation(v);
    return cs::done();
  });
}

// Marks the certificate and keeps its row and lines. As a cancelled one no longer counts as open,
// addValuation can then start another.
json cancelValuation(state::Store& store, const json& arguments) {
  const std::string id = args::textValue(args::at(arguments, 0)).value_or("");
  return cs::writing(store, [&](data::DbHandle& tx, const cs::Scope& scope) -> json {
    auto found = ownValuation(tx, scope.businessId, id);
    if (!found) return cs::refusal(CERTIFICATE_GONE);
    Valuation& v = found->valuation;
    if (v.status == "certified") {
      return cs::refusal("A certified certificate has a fiscal invoice. It is corrected by the next certificate, never "
                         "cancelled.");
    }
    // Cancelling straight from here would leave the journal in the books with no live certificate
    // behind it.
    if (v.status == "valued") return cs::refusal("Take it back to a draft first, which reverses the revenue taken.");
    v.status = "cancelled";
    ValuationsService(tx).updateValuation(v);
    return cs::done();
  });
}

namespace valuation_texts {

// Built from addValuation's answer alone, so the keys kind, number and valuedTo have to keep their
// names there.
std::optional<std::string> describeAdd(const state::DescribeInput& in) {
  using namespace state::texts;
  return "Started " + requiredText(in.result, "kind") + " certificate " + std::to_string(in.result.value("number", 0)) +
         ", valued to " + data::formatDate(requiredText(in.result, "valuedTo"));
}

std::optional<std::string> describeSave(const state::DescribeInput& in) {
  using namespace state::texts;
  // The default's type decides how the number is read: the 64-bit zero keeps large amounts whole,
  // where a plain 0 would read them as int.
  return "Measured a valuation: " + std::to_string(in.result.value("lines", 0)) + " line(s), materials on site " +
         amountText(in.result.value("materialsMinor", std::int64_t{0}), std::nullopt, in.state);
}

}  // namespace valuation_texts

}  // namespace kestro::contracting
