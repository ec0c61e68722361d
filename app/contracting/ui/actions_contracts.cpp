// The contract actions: reading the list and one contract, making a contract from a priced bill,
// changing its terms, and its guarantees and insurance. Every check that depends on what is
// stored runs inside the transaction that writes, so two people at once cannot both pass it.
#include <nlohmann/json.hpp>
#include <utility>

#include "app/books/ledgers.h"
#include "app/contracting/boq_pricing.h"
#include "app/contracting/boq_service.h"
#include "app/contracting/contracts.h"
#include "app/contracting/ui/boq_action_support.h"
#include "app/contracting/ui/boq_actions.h"
#include "app/contracting/ui/contract_action_support.h"
#include "app/contracting/ui/contract_actions.h"
#include "app/data/core_repository.h"
#include "app/data/ids.h"
#include "base/clock.h"
#include "base/json_args.h"
#include "base/text.h"

namespace kestro::contracting {

using nlohmann::json;
namespace cs = contract_support;

namespace {

constexpr const char* NOT_A_DATE = "A date is not a date.";
// Shown when update in saveContract reports false: the version the page sent no longer fits the
// stored row.
constexpr const char* STALE_CONTRACT =
    "Somebody else changed this contract since you opened it. Open it again to see their changes.";
constexpr const char* PERCENTAGE = "A percentage runs from 0 to 100.";
constexpr const char* DEFECTS = "The defects liability period is a number of months, up to 60.";
constexpr const char* MARKUP = "The markup is a percentage, such as 15, or left empty.";
constexpr const char* PAYMENT_DAYS = "Paid within so many days of certifying, such as 21.";
constexpr const char* BASIS_WHILE_VALUED =
    "The revenue basis cannot change while a certificate stands valued. Certify it, or undo the valuing, first.";
constexpr const char* COVER_GONE = "That cover could no longer be found.";

// Shared by createContract and by the path in saveContract that brings a cancelled contract back,
// so both refusals over a bill already taken read the same.
std::string alreadyContract(const std::string& boqNumber) { return boqNumber + " is already a contract."; }

// The employer's name when the customer is the business's; none otherwise.
json customerNameOf(data::CoreRepository& repos, const std::string& businessId, const OptText& customerId) {
  if (!customerId) return nullptr;
  auto c = repos.customerById(*customerId);
  // A customer of another business gives null just as a missing one does, so its name never
  // reaches this business's page.
  if (!c || c->businessId != businessId) return nullptr;
  return c->name;
}

// A contract's summary from its rows as already read.
json summaryOf(data::DbHandle& db, const std::string& businessId, const Contract& c, const std::string& today,
               const std::vector<Variation>& variations, const std::vector<VariationLine>& lines,
               const std::vector<ContractCover>& cover, data::CoreRepository& repos) {
  // The caller passes the variation, line and cover rows, so contractDetailJson can use one read
  // for both the sums and the lists it sends. Only the bill's number and the customer's name are
  // looked up here. A bill that cannot be read gives an empty number, not an error.
  const auto boq = db.queryOne("SELECT number FROM boq WHERE id = ?1", {c.boqId});
  json attention = json::array();
  for (const auto& a : coverWarnings(c, cover, today)) attention.push_back(toJson(a));
  return {{"contract", toJson(c)},
          {"customerName", customerNameOf(repos, businessId, c.customerId)},
          {"boqNumber", boq ? boq->text("number") : std::string()},
          {"sums", toJson(contractSums(c, variations, lines))},
          {"attention", attention}};
}

// The terms of a record as the page sends it, checked in order; the stored row gives what the
// record leaves out.
struct ShareField {
  // Pairs the key the page sends with the contract member it fills, so saveContract can check and
  // set these shares in one loop.
  const char* key;
  std::int64_t Contract::*field;
};
// Shares are in hundredths of a percent: 10 % is 1000 and the ceiling of 10000 is 100 %. A row
// added here gets the same range check and the same refusal in saveContract, so a field with other
// limits does not belong in the table.
constexpr ShareField SHARES[] = {
    {"retention_bp", &Contract::retentionBp},
    {"retention_limit_bp", &Contract::retentionLimitBp},
    {"release_at_practical_bp", &Contract::releaseAtPracticalBp},
    {"advance_bp", &Contract::advanceBp},
    {"advance_recovery_bp", &Contract::advanceRecoveryBp},
};

// A whole number within [least, most] when given; the stored value when not; none when given
// and not such a number.
std::optional<std::int64_t> wholeOr(const json& given, const char* key, std::int64_t stored, std::int64_t least,
                                    std::int64_t most) {
  // The stored value is returned without a range check, so a save that leaves the field out is not
  // held up by it. With limits 0 to 60 and 12 stored, a missing key gives 12, a sent 24 gives 24,
  // and a sent 61 gives none, which callers turn into a refusal.
  if (!args::given(given, key)) return stored;
  const auto v = args::wholeField(given, key);
  if (!v || *v < least || *v > most) return std::nullopt;
  return v;
}

}  // namespace

// --- Reading ---

json contractSummariesJson(data::DbHandle& db, const std::string& businessId, const std::string& today) {
  ContractsService contracts(db);
  data::CoreRepository repos(db);
  json out = json::array();
  for (const auto& c : contracts.list(businessId)) {
    // Variations, their lines and the cover are read anew for each contract, so the cost of the
    // list grows with the number of contracts.
    out.push_back(summaryOf(db, businessId, c, today, contracts.variations(c.id), contracts.variationLines(c.id),
                            contracts.cover(c.id), repos));
  }
  return out;
}

json contractDetailJson(data::DbHandle& db, const std::string& businessId, const std::string& contractId,
                        const std::string& today) {
  const auto c = cs::ownContract(db, businessId, contractId);
  if (!c) return nullptr;
  ContractsService contracts(db);
  data::CoreRepository repos(db);
  // Read once and used twice: summaryOf works the sums and warnings from these rows, and the same
  // rows go out below as lists, so the page's figures and its rows agree.
  const auto coverRows = contracts.cover(c->id);
  const auto variationRows = contracts.variations(c->id);
  const auto lineRows = contracts.variationLines(c->id);
  json out = summaryOf(db, businessId, *c, today, variationRows, lineRows, coverRows, repos);
  json cover = json::array();
  for (const auto& x : coverRows) cover.push_back(toJson(x));
  json variations = json::array();
  for (const auto& v : variationRows) variations.push_back(toJson(v));
  json lines = json::array();
  for (const auto& l : lineRows) lines.push_back(toJson(l));
  json subcontracts = json::array();
  for (const auto& s : contracts.subcontracts(c->id, businessId)) subcontracts.push_back(toJson(s));
  json payments = json::array();
  for (const auto& p : contracts.subcontractPayments(c->id)) payments.push_back(toJson(p));
  json clearances = json::array();
  // Clearances are asked for by business, not by contract, so the same list goes out with the
  // detail of every contract the business has.
  for (const auto& k : contracts.clearances(businessId)) clearances.push_back(toJson(k));
  std::string revisionLabel;
  // Revision 3 labelled Contract reads "revision 3, Contract". If the revision row is not found
  // the label stays empty and the rest of the detail is still sent.
  if (auto r = db.queryOne("SELECT number, label FROM boq_revision WHERE id = ?1", {c->revisionId})) {
    revisionLabel = "revision " + std::to_string(r->integer("number")) + ", " + r->text("label");
  }
  out["cover"] = std::move(cover);
  out["variations"] = std::move(variations);
  out["variationLines"] = std::move(lines);
  out["subcontracts"] = std::move(subcontracts);
  out["payments"] = std::move(payments);
  out["clearances"] = std::move(clearances);
  out["revisionLabel"] = revisionLabel;
  // The day the cover warnings were judged by goes back too, so the page can reckon from the same
  // day and not from its own clock.
  out["today"] = today;
  return out;
}

json listContracts(state::Store& store, const json&) {
  const auto scope = cs::scopeOf(store);
  // With no scope the list is empty, while contractDetail answers null.
  if (!scope) return json::array();
  return contractSummariesJson(store.state()->ctx->db(), scope->businessId, scope->today);
}

json contractDetail(state::Store& store, const json& arguments) {
  const auto scope = cs::scopeOf(store);
  if (!scope) return nullptr;
  // A missing or unreadable id becomes the empty string and goes through the same lookup as any
  // other id.
  return contractDetailJson(store.state()->ctx->db(), scope->businessId,
                            args::textValue(args::at(arguments, 0)).value_or(""), scope->today);
}

// --- Making and changing ---

json createContract(state::Store& store, const json& arguments) {
  const json& given = args::at(arguments, 0);
  // The order matters: every refusal that is returned comes before the bill is moved, while
  // nothing has been written. From the stage move onwards a failure is thrown as cs::Refused
  // instead. A new check that only reads belongs above the move.
  return cs::writing(store, [&](data::DbHandle& tx, const cs::Scope& scope) -> json {
    if (!boq_support::contractingOn(tx, scope.businessId)) return cs::refusal(boq_support::SWITCHED_OFF);
    const auto boq = boq_support::ownBoq(tx, scope.businessId, args::textOr(given, "boqId"));
    if (!boq) return cs::refusal(boq_support::NOT_FOUND);
    ContractsService contracts(tx);
    // One bill carries one live contract. A cancelled contract does not stand in the way; its bill
    // may already be at the contract stage, which alreadyAtContract deals with below.
    if (contracts.forBoq(boq->id)) return cs::refusal(alreadyContract(boq->number));
    if (boq->status == "final") return cs::refusal(boq->number + " is at its final account already.");
    std::string title = base::trimmed(args::textOr(given, "title"));
    // A title that is empty or only spaces falls back to the bill's title. saveContract has no
    // such fallback and refuses an empty title.
    if (title.empty()) title = boq->title;
    const auto possession = cs::dateField(given, "possession_on");
    const auto commencement = cs::dateField(given, "commencement_on");
    const auto due = cs::dateField(given, "completion_due_on");
    // A date left out is allowed and stays empty on the contract; only one that was sent and
    // cannot be read is refused.
    if (possession.bad || commencement.bad || due.bad) return cs::refusal(NOT_A_DATE);
    OptText customerId = cs::textField(given, "customerId");
    if (customerId && !boq_support::ownCustomer(tx, scope.businessId, *customerId)) {
      return cs::refusal(boq_support::CUSTOMER_GONE);
    }
    // A customer named by the page wins; without one the contract takes over the bill's customer.
    if (!customerId) customerId = boq->customerId;
    // Valuations, retention and their postings are all in the books' own currency.
    const std::string base = books::LedgersService(tx).baseCurrency(scope.businessId);
    if (boq->currency != base) return cs::refusal("Contracts are kept in " + base + ", the business's own currency.");

    BoqService boqs(tx);
    // The bill is worked again from the rows as this transaction sees them, so the checks below
    // judge its present state and not what the page showed.
    const WorkedBoq worked = workBoq(loadBoqData(tx, *boq, boqs.resources(scope.businessId)));
    // One and several unpriced items are split only for the wording; either way no contract is
    // made.
    if (worked.unpriced == 1) {
      return cs::refusal("1 item is not priced yet. Price the bill first: the contract sum is its total.");
    }
    if (worked.unpriced > 1) {
      return cs::refusal(std::to_string(worked.unpriced) +
                         " items are not priced yet. Price the bill first: the contract sum is its total.");
    }
    // An item whose quantity or rate cannot be worked counts for nothing in the total: the sum
    // would silently leave it out.
    if (!worked.problems.empty()) return cs::refusal(worked.problems.front());
    // Reached only when every item is priced and could be worked, so this catches a bill that
    // comes to nothing or below, such as one without items.
    if (worked.totalMinor <= 0) {
      return cs::refusal("The bill has no total yet. Price it first: the contract sum is its total.");
    }

    // A bill left at its contract stage by a cancelled contract still gets its own fresh
    // revision for this one.
    const bool alreadyAtContract = boq->status == "contract";
    const json moved = moveBoqStageForContract(tx, scope.businessId, scope.staffId, boq->id, "contract");
    // Thrown, not returned, because the move may already have written something, and a returned
    // refusal would leave the transaction body as an ordinary result.
    if (moved.value("ok", false) != true) throw cs::Refused(moved.value("error", "That was not done."));
    // The bill is read again after the move, so the revision is kept from the current row and not
    // from the copy taken at the start.
    if (alreadyAtContract) keepRevision(tx, *boqs.get(boq->id), "Contract", scope.staffId);
    // The highest number wins because a bill can hold several Contract revisions, one for each
    // contract made from it. With revisions 4 and 7 both so labelled, 7 belongs to this contract
    // and 4 to the cancelled one.
    const auto revision = tx.queryOne(
        "SELECT id, total_minor FROM boq_revision WHERE boq_id = ?1 AND label = 'Contract' ORDER BY number DESC "
        "LIMIT 1",
        {boq->id});
    if (!revision) throw cs::Refused("The bill's Contract revision could not be kept.");

    Contract c;
    c.id = data::newId();
    c.businessId = scope.businessId;
    // Taken inside the transaction that inserts the contract, so the number and the row that uses
    // it stand or fall together.
    c.number = contracts.nextNumber(scope.businessId);
    c.title = title;
    c.boqId = boq->id;
    c.revisionId = revision->text("id");
    c.customerId = customerId;
    c.qsName = cs::textField(given, "qs_name");
    c.architectName = cs::textField(given, "architect_name");
    c.conditions = cs::textField(given, "conditions");
    // The sum comes from the kept revision and not from the total worked above, so the contract
    // always matches the revision its revisionId points to.
    c.contractSumMinor = revision->integer("total_minor");
    c.currency = boq->currency;
    c.status = "signed";
    c.possessionOn = possession.date;
    c.commencementOn = commencement.date;
    c.completionDueOn = due.date;
    // Retention, advance, defects period and damages start from the defaults whatever the page
    // sends here; saveContract is where they are changed.
    c.retentionBp = CONTRACT_DEFAULTS.retentionBp;
    c.retentionLimitBp = CONTRACT_DEFAULTS.retentionLimitBp;
    c.releaseAtPracticalBp = CONTRACT_DEFAULTS.releaseAtPracticalBp;
    c.advanceBp = CONTRACT_DEFAULTS.advanceBp;
    c.advanceRecoveryBp = CONTRACT_DEFAULTS.advanceRecoveryBp;
    c.defectsMonths = CONTRACT_DEFAULTS.defectsMonths;
    c.ldPerDayMinor = CONTRACT_DEFAULTS.ldPerDayMinor;
    c.createdAt = base::nowIso(tx.clock());
    c.createdBy = scope.staffId;
    contracts.insert(c);
    return cs::done({{"id", c.id}, {"number", c.number}, {"title", c.title}});
  });
}

json saveContract(state::Store& store, const json& arguments) {
  const json& given = args::at(arguments, 0);
  // Fields left out of the record are treated in two ways. Status, the shares, defects months,
  // damages and payment days keep their stored values. Dates, revenue basis, markup, customer,
  // names, conditions and notes are emptied. A page that saves must therefore send all of the
  // second group, even those it did not change.
  return cs::writing(store, [&](data::DbHandle& tx, const cs::Scope& scope) -> json {
    const auto stored = cs::ownContract(tx, scope.businessId, args::textOr(given, "id"));
    if (!stored) return cs::refusal(cs::CONTRACT_GONE);
    // Starting from the stored row carries over what this action never sets, such as the bill, the
    // revision, the contract sum and the currency.
    Contract c = *stored;
    c.title = base::trimmed(args::textOr(given, "title"));
    if (c.title.empty()) return cs::refusal("Give the contract a title.");
    c.status = args::textOr(given, "status", stored->status);
    // Only the stage's name is checked here. Conditions on particular stages follow further down:
    // a date for practical, a free bill for leaving cancelled, and the bill's own move for final.
    if (!labelOf(CONTRACT_STAGES, c.status)) {
      return cs::refusal("\"" + c.status + "\" is not a stage a contract can be at.");
    }
    const auto possession = cs::dateField(given, "possession_on");
    const auto commencement = cs::dateField(given, "commencement_on");
    const auto due = cs::dateField(given, "completion_due_on");
    const auto practical = cs::dateField(given, "practical_on");
    if (possession.bad || commencement.bad || due.bad || practical.bad) return cs::refusal(NOT_A_DATE);
    c.possessionOn = possession.date;
    c.commencementOn = commencement.date;
    c.completionDueOn = due.date;
    c.practicalOn = practical.date;
    for (const auto& share : SHARES) {
      // The member pointer picks the stored share for the fallback, and the line after the check
      // writes the same member of the copy.
      const auto v = wholeOr(given, share.key, (*stored).*share.field, 0, 10000);
      if (!v) return cs::refusal(PERCENTAGE);
      c.*share.field = *v;
    }
    const auto defects = wholeOr(given, "defects_months", stored->defectsMonths, 0, 60);
    if (!defects) return cs::refusal(DEFECTS);
    c.defectsMonths = *defects;
    // There is no upper limit; only a negative amount or something that is not a whole number is
    // refused.
    const auto damages = wholeOr(given, "ld_per_day_minor", stored->ldPerDayMinor, 0, INT64_MAX);
    if (!damages) return cs::refusal("Liquidated damages cannot be below nothing.");
    c.ldPerDayMinor = *damages;
    // Checked after the dates are read, so moving to practical completion and giving its date can
    // be done in one save.
    if (c.status == "practical" && !c.practicalOn)
      return cs::refusal("Give the date practical completion was certified.");
    // The conditional yields a fresh value, and binding it to a const reference keeps it alive to
    // the end of the body. A missing key and a null both mean no basis. Past the check below,
    // basis is null or one of two strings, so reading it as text cannot fail.
    const json& basis = given.is_object() && given.contains("revenue_basis") ? given.at("revenue_basis") : json();
    if (!basis.is_null() && basis != "certificate" && basis != "completion") {
      return cs::refusal("Revenue is recognised on certificates or by stage of completion.");
    }
    c.revenueBasis = basis.is_null() ? OptText() : OptText(basis.get<std::string>());
    // A markup above 500 % or payment days outside 1 to 999 are typing slips, never terms.
    if (args::given(given, "markup_bp")) {
      const auto markup = args::wholeField(given, "markup_bp");
      if (!markup || *markup < 0 || *markup > 50000) return cs::refusal(MARKUP);
      c.markupBp = markup;
    } else {
      c.markupBp = std::nullopt;
    }
    const auto days = wholeOr(given, "payment_days", stored->paymentDays, 1, 999);
    if (!days) return cs::refusal(PAYMENT_DAYS);
    c.paymentDays = *days;
    c.customerId = cs::textField(given, "customer_id");
    if (c.customerId && !boq_support::ownCustomer(tx, scope.businessId, *c.customerId)) {
      return cs::refusal(boq_support::CUSTOMER_GONE);
    }
    c.qsName = cs::textField(given, "qs_name");
    c.architectName = cs::textField(given, "architect_name");
    c.conditions = cs::textField(given, "conditions");
    c.notes = cs::textField(given, "notes");
    ContractsService contracts(tx);
    // Bringing a cancelled contract back could give its bill two live contracts, since another may
    // have been made meanwhile. The id comparison keeps the contract from being refused over
    // itself.
    if (stored->status == "cancelled" && c.status != "cancelled") {
      if (auto live = contracts.forBoq(stored->boqId); live && live->id != stored->id) {
        const auto boq = BoqService(tx).get(stored->boqId);
        return cs::refusal(alreadyContract(boq ? boq->number : std::string("The bill")));
      }
    }
    // Only a real change of basis is held back; other terms can still be saved while a certificate
    // stands valued.
    if (c.revenueBasis != stored->revenueBasis && cs::certificateValued(tx, c.id)) {
      return cs::refusal(BASIS_WHILE_VALUED);
    }
    // This must be the version the page opened. The copy taken from the stored row already carries
    // the current version, and leaving that in place would let every save pass the stale check. A
    // record that sends none gets -1.
    c.version = args::wholeField(given, "version").value_or(-1);
    if (!contracts.update(c, scope.staffId)) return cs::refusal(STALE_CONTRACT);
    // Only the step into final moves the bill, so later saves of a final contract leave it alone,
    // as does a bill already at final. The contract row is updated by now, so a failed move is
    // thrown and not returned.
    if (c.status == "final" && stored->status != "final") {
      const auto boq = BoqService(tx).get(stored->boqId);
      if (boq && boq->status != "final") {
        const json moved = moveBoqStageForContract(tx, scope.businessId, scope.staffId, stored->boqId, "final");
        if (moved.value("ok", false) != true) throw cs::Refused(moved.value("error", "That was not done."));
      }
    }
    return cs::done({{"number", c.number}, {"status", c.status}});
  });
}

json saveContractCover(state::Store& store, const json& arguments) {
  const std::string contractId = args::textValue(args::at(arguments, 0)).value_or("");
  const json& given = args::at(arguments, 1);
  return cs::writing(store, [&](data::DbHandle& tx, const cs::Scope& scope) -> json {
    // Ownership is settled on the contract first; the cover's own check below then only has to
    // compare contract ids.
    if (!cs::ownContract(tx, scope.businessId, contractId)) return cs::refusal(cs::CONTRACT_GONE);
    // Built afresh even when an existing cover is edited, so an amount, provider, reference or
    // expiry missing from the record ends up empty and does not keep its old value.
    ContractCover c;
    c.contractId = contractId;
    c.kind = args::textOr(given, "kind");
    if (!labelOf(COVER_KINDS, c.kind)) return cs::refusal("Say what kind of cover this is.");
    c.description = base::trimmed(args::textOr(given, "description"));
    if (c.description.empty()) {
      return cs::refusal("Describe the cover: performance guarantee, contractor's all risks insurance.");
    }
    const auto expires = cs::dateField(given, "expires_on");
    if (expires.bad) return cs::refusal("The expiry is not a date.");
    c.expiresOn = expires.date;
    // The amount may be left out, and 0 is accepted; only a negative or unreadable one is refused.
    if (args::given(given, "amount_minor")) {
      const auto amount = args::wholeField(given, "amount_minor");
      if (!amount || *amount < 0) return cs::refusal("An amount cannot be below nothing.");
      c.amountMinor = amount;
    }
    c.provider = cs::textField(given, "provider");
    c.reference = cs::textField(given, "reference");
    ContractsService contracts(tx);
    const std::string id = args::textOr(given, "id");
    if (!id.empty()) {
      const auto existing = contracts.coverById(id);
      // A cover of another contract is refused as if it did not exist. Without this, saving under
      // its id could move it to the contract named in the call.
      if (!existing || existing->contractId != contractId) return cs::refusal(COVER_GONE);
      c.id = id;
    } else {
      c.id = data::newId();
    }
    contracts.saveCover(c);
    return cs::done({{"id", c.id}});
  });
}

json deleteContractCover(state::Store& store, const json& arguments) {
  const std::string coverId = args::textValue(args::at(arguments, 0)).value_or("");
  return cs::writing(store, [&](data::DbHandle& tx, const cs::Scope& scope) -> json {
    ContractsService contracts(tx);
    const auto cover = contracts.coverById(coverId);
    // The page sends only the cover's id, so the business is checked by way of the contract the
    // cover hangs on. A missing cover and one of another business get the same answer.
    if (!cover || !cs::ownContract(tx, scope.businessId, cover->contractId)) return cs::refusal(COVER_GONE);
    contracts.deleteCover(coverId);
    return cs::done();
  });
}

}  // namespace kestro::contracting
