// The store actions over whole bills of quantities and their bills: the list, one bill, a
// revision, making one (empty or from an import), its details and stage, deleting a draft, and
// adding, changing and deleting its numbered bills. Checks that depend on what is stored run
// inside the transaction that writes, so two people working at once cannot both pass them.
#include <algorithm>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "app/contracting/boq_pricing.h"
#include "app/contracting/boq_service.h"
#include "app/contracting/ui/boq_action_support.h"
#include "app/contracting/ui/boq_actions.h"
#include "app/data/core_repository.h"
#include "app/data/ids.h"
#include "base/json_args.h"

namespace kestro::contracting {

using nlohmann::json;
namespace bs = boq_support;

namespace {

constexpr const char* STALE =
    "Somebody else changed this bill of quantities since you opened it. Open it again to see their changes.";
constexpr const char* CONTRACT_ONLY = "A bill of quantities becomes a contract only when a contract is made from it.";

// The label of the revision kept when a bill moves to a stage. The caller has already checked the
// stage and left out draft, so whatever is neither tender nor contract is labelled as the final
// account.
std::string revisionLabelFor(const std::string& stage) {
  if (stage == "tender") return "Tender";
  if (stage == "contract") return "Contract";
  return "Final account";
}

// In the order they were taken in, as the comparison and the Tenders panel list them and rank
// equal totals: a received date typed earlier than another's must not reorder the columns.
json tendersOf(data::DbHandle& db, const std::string& boqId) {
  json tenders = json::array();
  // A stated total that was never given goes out as null, not 0, so the page can tell the two
  // apart.
  for (const auto& r :
       db.query("SELECT id, boq_id, tenderer, source_file, received_on, stated_total_minor, created_at, created_by "
                "FROM boq_tender WHERE boq_id = ?1 ORDER BY created_at, id",
                {boqId})) {
    tenders.push_back({{"id", r.text("id")},
                       {"boq_id", r.text("boq_id")},
                       {"tenderer", r.text("tenderer")},
                       {"source_file", r.optText("source_file") ? json(*r.optText("source_file")) : json(nullptr)},
                       {"received_on", r.text("received_on")},
                       {"stated_total_minor",
                        r.optInteger("stated_total_minor") ? json(*r.optInteger("stated_total_minor")) : json(nullptr)},
                       {"created_at", r.text("created_at")},
                       {"created_by", r.optText("created_by") ? json(*r.optText("created_by")) : json(nullptr)}});
  }
  return tenders;
}

// The rates of every tender on the bill in one list, found through the tender each belongs to. The
// query asks for no order, so a reader must match them by tender_id and line_id and not by
// position.
json tenderRatesOf(data::DbHandle& db, const std::string& boqId) {
  json rates = json::array();
  for (const auto& r :
       db.query("SELECT tr.tender_id AS tender_id, tr.line_id AS line_id, tr.rate_minor AS rate_minor, "
                "tr.stated_amount_minor AS stated_amount_minor FROM boq_tender_rate tr JOIN boq_tender t "
                "ON t.id = tr.tender_id WHERE t.boq_id = ?1",
                {boqId})) {
    const auto rate = r.optInteger("rate_minor");
    const auto stated = r.optInteger("stated_amount_minor");
    rates.push_back({{"tender_id", r.text("tender_id")},
                     {"line_id", r.text("line_id")},
                     {"rate_minor", rate ? json(*rate) : json(nullptr)},
                     {"stated_amount_minor", stated ? json(*stated) : json(nullptr)}});
  }
  return rates;
}

// The save of a header, for the pages (which never reach the contract stages) and for the
// contracts side (which does). Runs inside the caller's transaction.
json saveHeaderWithin(data::DbHandle& tx, const bs::Scope& scope, const json& given, bool contractsSide) {
  // Looked up within the business, so the id of another business's bill gets the same answer as
  // one that does not exist.
  auto stored = bs::ownBoq(tx, scope.businessId, args::textOr(given, "id"));
  if (!stored) return bs::refusal(bs::NOT_FOUND);
  const std::string title = bs::trimmed(args::textOr(given, "title"));
  if (title.empty()) return bs::refusal("Give the bill of quantities a title.");
  // Checked only when given, because a missing section number keeps the stored one further down.
  if (args::given(given, "section_no") && bs::notWholeWithin(given, "section_no", 1, INT64_MAX)) {
    return bs::refusal(bs::SECTION_NUMBER);
  }
  const std::string stage = args::textOr(given, "status", stored->status);
  if (!isBoqStage(stage)) return bs::refusal("\"" + stage + "\" is not a stage a bill of quantities can be at.");
  // A bill at a locked stage may not go back to an open one while its contract stands. Moves
  // between locked stages are not stopped here.
  if (isLockedStage(stored->status) && !isLockedStage(stage) && bs::contractStands(tx, stored->id)) {
    return bs::refusal(stored->number +
                       " is the bill of a signed contract. It stays at the contract stage; change the work through a "
                       "variation.");
  }
  // Only a move into a locked stage is refused. A page may still save the title or notes of a bill
  // already there, since its stage is then unchanged.
  if (!contractsSide && stage != stored->status && isLockedStage(stage)) return bs::refusal(CONTRACT_ONLY);
  const auto customerId = bs::trimmedOrNone(args::text(given, "customer_id"));
  // The customer is looked up only when it changes, so a bill whose stored customer can no longer
  // be found can still have its other details saved.
  if (customerId && customerId != stored->customerId && !bs::ownCustomer(tx, scope.businessId, *customerId)) {
    return bs::refusal(bs::CUSTOMER_GONE);
  }

  // Starts from the stored header, so fields not set below, such as the number and currency, carry
  // over. The title is required, and the section number and stage fall back to what is stored, but
  // a section title, customer or note that is left out is cleared. A caller therefore sends the
  // whole header, not just what changed.
  BoqHeader h = *stored;
  h.title = title;
  h.sectionNo = args::wholeField(given, "section_no").value_or(stored->sectionNo);
  h.sectionTitle = bs::trimmedOrNone(args::text(given, "section_title"));
  h.customerId = customerId;
  h.notes = args::text(given, "notes");
  h.status = stage;
  // The version is the one the caller read when opening the bill, not the one just loaded; taking
  // the stored one would hide a change made in between. A missing version becomes -1.
  h.version = args::wholeField(given, "version").value_or(-1);
  // A false answer from the update is reported as somebody else's change, and no revision is kept.
  if (!BoqService(tx).update(h, scope.staffId)) return bs::refusal(STALE);
  // A change of stage keeps a revision, except a return to draft: draft to tender keeps one
  // labelled "Tender", while saving a tender that stays a tender keeps none. The header is read
  // again so that the revision holds what was just written, not the copy from before the update.
  if (stage != stored->status && stage != "draft") {
    keepRevision(tx, *BoqService(tx).get(h.id), revisionLabelFor(stage), scope.staffId);
  }
  return bs::done();
}

// Finds the business and staff member, then runs the body in one transaction with the scope. A
// refusal is an ordinary return value and not an exception, so a body should make its checks
// before it writes anything.
json inTransaction(state::Store& store, const std::function<json(data::DbHandle&, const bs::Scope&)>& body) {
  const auto st = store.state();
  const auto scope = bs::scopeOf(*st);
  if (!scope) return bs::refusal(bs::NO_BUSINESS);
  return st->ctx->db().transaction([&](data::DbHandle& tx) { return body(tx, *scope); });
}

}  // namespace

// --- Reading ---

json listBoqs(state::Store& store, const json&) {
  const auto st = store.state();
  const auto scope = bs::scopeOf(*st);
  if (!scope) return json::array();
  auto& db = st->ctx->db();
  BoqService boq(db);
  // Read once for the business and handed to each bill, instead of again for every bill in the
  // list.
  const auto prices = boq.resources(scope->businessId);
  json out = json::array();
  data::CoreRepository repos(db);
  for (const auto& h : boq.list(scope->businessId)) {
    // The counts and the total are worked from the bill's lines on every call, so listing loads
    // each bill in full.
    const WorkedBoq w = workBoq(loadBoqData(db, h, prices));
    json customerName = nullptr;
    if (h.customerId) {
      // The name is shown only when the customer belongs to this business; otherwise it stays null
      // and the bill is listed all the same.
      if (auto c = repos.customerById(*h.customerId); c && c->businessId == scope->businessId) customerName = c->name;
    }
    out.push_back({{"boq", toJson(h)},
                   {"customerName", customerName},
                   {"bills", w.bills.size()},
                   {"items", w.items},
                   {"unpriced", w.unpriced},
                   {"totalMinor", w.totalMinor},
                   {"problems", w.problems.size()}});
  }
  return out;
}

// Answers null, not a refusal, when there is no business or the bill is not one of its own.
// Otherwise the bill's data is joined by its revisions, its tenders and their rates.
json boqDetail(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto scope = bs::scopeOf(*st);
  if (!scope) return nullptr;
  auto& db = st->ctx->db();
  const auto h = bs::ownBoq(db, scope->businessId, args::textValue(args::at(arguments, 0)).value_or(""));
  if (!h) return nullptr;
  json out = toJson(loadBoqData(db, *h));
  json revisions = json::array();
  for (const auto& r : BoqService(db).revisions(h->id)) revisions.push_back(toJson(r));
  out["revisions"] = std::move(revisions);
  out["tenders"] = tendersOf(db, h->id);
  out["tenderRates"] = tenderRatesOf(db, h->id);
  return out;
}

json boqRevision(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto scope = bs::scopeOf(*st);
  if (!scope) return nullptr;
  auto& db = st->ctx->db();
  auto r = BoqService(db).revision(args::textValue(args::at(arguments, 0)).value_or(""));
  // A revision is fetched by its own id alone, so ownership is checked through the bill it belongs
  // to. A missing revision and another business's both answer null.
  if (!r || !bs::ownBoq(db, scope->businessId, r->boqId)) return nullptr;
  return toJson(*r);
}

// --- The bill of quantities ---

json takeBoqRevision(state::Store& store, const json& arguments) {
  // The bill is recorded as it stands, with no check on its stage. The label is trimmed first, so
  // one made only of spaces is refused.
  const std::string boqId = args::textValue(args::at(arguments, 0)).value_or("");
  const std::string label = bs::trimmed(args::textValue(args::at(arguments, 1)).value_or(""));
  return inTransaction(store, [&](data::DbHandle& tx, const bs::Scope& scope) -> json {
    const auto h = bs::ownBoq(tx, scope.businessId, boqId);
    if (!h) return bs::refusal(bs::NOT_FOUND);
    if (label.empty())
      return bs::refusal("Say what this revision is: Tender, Post-tender, Contract, or your own words.");
    const auto kept = keepRevision(tx, *h, label, scope.staffId);
    return bs::done({{"id", kept.id}, {"number", kept.number}});
  });
}

// Works in three steps: check everything given, build the header, bills and lines in memory under
// new ids, then write them in one transaction. The ids in the import serve only to tie its lines
// to its bills and to each other, so the same import can be taken in twice without clashing.
json createBoq(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto scope = bs::scopeOf(*st);
  if (!scope) return bs::refusal(bs::NO_BUSINESS);
  auto& db = st->ctx->db();
  const json& given = args::at(arguments, 0);
  if (!bs::contractingOn(db, scope->businessId)) return bs::refusal(bs::SWITCHED_OFF);
  const std::string title = bs::trimmed(args::textOr(given, "title"));
  if (title.empty()) return bs::refusal("Give the bill of quantities a title: the job, as its cover page names it.");
  if (args::given(given, "sectionNo") && bs::notWholeWithin(given, "sectionNo", 1, INT64_MAX)) {
    return bs::refusal(bs::SECTION_NUMBER);
  }
  const json noList = json::array();
  // Anything but a list counts as an empty one, so an empty bill and an import go through the same
  // steps.
  const json& billsGiven =
      given.is_object() && given.contains("bills") && given["bills"].is_array() ? given["bills"] : noList;
  const json& linesGiven =
      given.is_object() && given.contains("lines") && given["lines"].is_array() ? given["lines"] : noList;
  std::set<std::string> billIds;
  for (const auto& b : billsGiven) billIds.insert(args::textOr(b, "id"));
  for (const auto& l : linesGiven) {
    if (!l.is_object() || billIds.count(args::textOr(l, "bill_id")) == 0) {
      return bs::refusal("A line in the import belongs to no bill.");
    }
    // A copy is checked with its letter trimmed and raised, as it will be stored, so " a " is
    // judged as "A". A letter of spaces alone is judged as none. The first problem found refuses
    // the whole import, before anything is written.
    json check = l;
    if (auto letter = args::text(l, "letter")) {
      const std::string t = bs::upper(bs::trimmed(*letter));
      check["letter"] = t.empty() ? json(nullptr) : json(t);
    }
    if (auto problem = bs::checkLine(check)) return bs::refusal(*problem);
  }
  const auto customerId = bs::trimmedOrNone(args::text(given, "customerId"));

  BoqHeader h;
  h.id = data::newId();
  h.businessId = scope->businessId;
  h.title = title;
  h.sectionNo = args::wholeField(given, "sectionNo").value_or(1);
  h.sectionTitle = bs::trimmedOrNone(args::text(given, "sectionTitle"));
  h.customerId = customerId;
  h.status = "draft";
  h.sourceFile = bs::trimmedOrNone(args::text(given, "sourceFile"));
  h.createdAt = base::nowIso(store.clock());
  h.createdBy = scope->staffId;

  std::vector<BoqBill> bills;
  std::map<std::string, std::string> newBill;
  for (const auto& b : billsGiven) {
    BoqBill bill;
    bill.id = data::newId();
    bill.boqId = h.id;
    // The place in the list sets the sort, and the number too when none is given: a third bill
    // with neither number nor title becomes number 3, "Bill 3".
    bill.sort = static_cast<std::int64_t>(bills.size() + 1);
    bill.number = args::wholeField(b, "number").value_or(bill.sort);
    bill.title = bs::trimmed(args::textOr(b, "title"));
    if (bill.title.empty()) bill.title = "Bill " + std::to_string(bill.number);
    bill.provisional = args::flag(b, "provisional").value_or(false);
    // Remembers which new id replaced the import's own, for the lines to follow below.
    newBill[args::textOr(b, "id")] = bill.id;
    bills.push_back(std::move(bill));
  }
  // Reached only when there are no lines either, as each line had to name a given bill. The new
  // bill of quantities then starts with one bill to write in: number 1, not provisional, first in
  // order.
  if (bills.empty()) bills.push_back({data::newId(), h.id, 1, "BILL NO. 1", false, 1});

  std::map<std::string, std::string> newLine;
  // Every line gets its new id before any line is built, so a reference to a line further down the
  // import can be followed as well as one further up.
  for (const auto& l : linesGiven) newLine[args::textOr(l, "id")] = data::newId();
  // A reference to a line that is not in the import is dropped, so no line keeps an id that means
  // nothing here.
  const auto moved = [&](const OptText& id) -> OptText {
    if (!id) return std::nullopt;
    const auto found = newLine.find(*id);
    return found == newLine.end() ? std::nullopt : OptText(found->second);
  };
  std::vector<BoqLine> lines;
  std::int64_t items = 0;
  for (const auto& l : linesGiven) {
    BoqLine line = lineFromJson(l);
    line.id = newLine[args::textOr(l, "id")];
    line.boqId = h.id;
    line.billId = newBill[args::textOr(l, "bill_id")];
    line.letter = bs::trimmedOrNone(line.letter);
    if (line.letter) line.letter = bs::upper(*line.letter);
    // Lines are named in a formula as {id}, and each id is swapped for its new one while the text
    // between is copied as it is. With L1 now N1, "2*{L1}+5" becomes "2*{N1}+5".
    if (line.qtyFormula) {
      std::string formula;
      const std::string& f = *line.qtyFormula;
      std::size_t i = 0;
      while (i < f.size()) {
        const auto open = f.find('{', i);
        const auto close = open == std::string::npos ? open : f.find('}', open + 1);
        // With no further complete pair of braces, the rest is copied unchanged and the loop ends:
        // in "2*{L1}+{L2" the tail "+{L2" stays as written.
        if (close == std::string::npos) {
          formula += f.substr(i);
          break;
        }
        const std::string id = f.substr(open + 1, close - open - 1);
        const auto to = newLine.find(id);
        // An id not found in the import is kept in the formula as it was, unlike the single
        // references below, which are cleared.
        formula += f.substr(i, open - i) + "{" + (to == newLine.end() ? id : to->second) + "}";
        i = close + 1;
      }
      line.qtyFormula = bs::trimmedOrNone(formula);
    }
    line.rateFrom = moved(line.rateFrom);
    line.pcOf = moved(line.pcOf);
    // Counts only the lines that are items, for the answer; lines of other kinds are stored but
    // not counted.
    if (line.kind == "item") ++items;
    lines.push_back(std::move(line));
  }

  try {
    return db.transaction([&](data::DbHandle& tx) -> json {
      // Checked inside the transaction and not with the rest above, so the customer is known to be
      // there when the bill is written.
      if (customerId && !bs::ownCustomer(tx, scope->businessId, *customerId)) return bs::refusal(bs::CUSTOMER_GONE);
      // The currency comes from the business at the time of making; when the business has none, it
      // is USD.
      auto business = tx.queryOne("SELECT base_currency FROM business WHERE id = ?1", {scope->businessId});
      h.currency = business ? business->optText("base_currency").value_or("USD") : "USD";
      BoqService boq(tx);
      // Numbered inside the transaction that writes it, so two made at once take two numbers.
      h.number = boq.nextNumber(scope->businessId);
      // Header, then bills, then lines: each names the id of a row written before it.
      boq.insert(h);
      for (const auto& b : bills) boq.insertBill(b);
      boq.insertLines(lines);
      return bs::done({{"id", h.id}, {"number", h.number}, {"items", items}});
    });
  } catch (const data::SqlError& e) {
    // A failure in the database comes back as a refusal carrying its message, instead of leaving
    // the action as an exception.
    return bs::refusal(e.what());
  }
}

// Saves for the pages: the last argument, false, keeps them from moving a bill into a locked
// stage.
json saveBoq(state::Store& store, const json& arguments) {
  const json& given = args::at(arguments, 0);
  return inTransaction(
      store, [&](data::DbHandle& tx, const bs::Scope& scope) { return saveHeaderWithin(tx, scope, given, false); });
}

json setBoqStatus(state::Store& store, const json& arguments) {
  const std::string boqId = args::textValue(args::at(arguments, 0)).value_or("");
  const json& stage = args::at(arguments, 1);
  return inTransaction(store, [&](data::DbHandle& tx, const bs::Scope& scope) -> json {
    const auto h = bs::ownBoq(tx, scope.businessId, boqId);
    if (!h) return bs::refusal(bs::NOT_FOUND);
    // The header just read stands in for a page's form with only its stage changed, so a move of
    // stage meets the same checks as a full save and keeps a revision in the same way.
    json header = toJson(*h);
    header["status"] = stage.is_string() ? stage : json("");
    return saveHeaderWithin(tx, scope, header, false);
  });
}

// The way into the locked stages for the contracts side. It is handed a database handle, business
// and staff member instead of the store, so its caller can make the move part of its own work. A
// refusal comes back as a value, which the caller must look at before going on.
json moveBoqStageForContract(data::DbHandle& tx, const std::string& businessId,
                             const std::optional<std::string>& staffId, const std::string& boqId,
                             const std::string& stage) {
  return tx.transaction([&](data::DbHandle& inner) -> json {
    const bs::Scope scope{businessId, staffId};
    const auto h = bs::ownBoq(inner, businessId, boqId);
    if (!h) return bs::refusal(bs::NOT_FOUND);
    json header = toJson(*h);
    header["status"] = stage;
    // True lifts only the rule against moving into a locked stage; the bill of a standing contract
    // still cannot leave it this way.
    return saveHeaderWithin(inner, scope, header, true);
  });
}

json deleteBoq(state::Store& store, const json& arguments) {
  const std::string boqId = args::textValue(args::at(arguments, 0)).value_or("");
  return inTransaction(store, [&](data::DbHandle& tx, const bs::Scope& scope) -> json {
    // The checks run from the bill's owner, to bids that name it, to its stage. Only the first bid
    // by number is named, so with several the user meets them one at a time.
    if (!bs::ownBoq(tx, scope.businessId, boqId)) return bs::refusal(bs::NOT_FOUND);
    // A bid keeps the bill it was priced on.
    if (const auto bid = tx.queryOne("SELECT number FROM tender WHERE boq_id = ?1 ORDER BY number LIMIT 1", {boqId})) {
      return bs::refusal("Tender " + bid->text("number") +
                         " names this bill of quantities. Choose another bill on it first.");
    }
    // The service itself refuses what is not a draft, and its false answer is turned into words
    // here.
    if (!BoqService(tx).deleteDraft(boqId)) {
      return bs::refusal("Only a draft can be deleted. One that went out to tender is kept as part of the record.");
    }
    return bs::done();
  });
}

// --- Its bills ---

json addBoqBill(state::Store& store, const json& arguments) {
  const std::string boqId = args::textValue(args::at(arguments, 0)).value_or("");
  const std::string title = bs::trimmed(args::textValue(args::at(arguments, 1)).value_or(""));
  return inTransaction(store, [&](data::DbHandle& tx, const bs::Scope& scope) -> json {
    const auto h = bs::ownBoq(tx, scope.businessId, boqId);
    if (!h) return bs::refusal(bs::NOT_FOUND);
    if (auto locked = bs::lockProblem(*h)) return bs::refusal(*locked);
    BoqService boq(tx);
    const auto bills = boq.bills(boqId);
    // Numbered from the highest in use, not from the count, so a gap is not filled: after bills 1,
    // 2 and 5 the new one is number 6, though it is fourth in order. The first bill gets number 1.
    std::int64_t highest = 0;
    for (const auto& b : bills) highest = std::max(highest, b.number);
    BoqBill bill{data::newId(), boqId, highest + 1, title, false, static_cast<std::int64_t>(bills.size() + 1)};
    if (bill.title.empty()) bill.title = "BILL NO. " + std::to_string(bill.number);
    boq.insertBill(bill);
    // Every change to a bill also touches the bill of quantities it belongs to, within the same
    // transaction, with the staff member who made it.
    boq.touch(boqId, scope.staffId);
    return bs::done({{"id", bill.id}, {"number", bill.number}, {"title", bill.title}});
  });
}

json saveBoqBill(state::Store& store, const json& arguments) {
  const json& given = args::at(arguments, 0);
  return inTransaction(store, [&](data::DbHandle& tx, const bs::Scope& scope) -> json {
    BoqService boq(tx);
    const auto bill = boq.bill(args::textOr(given, "id"));
    // A bill is found by its id alone, so it is its bill of quantities that must belong to the
    // business. A missing bill leaves this empty too and gets the same answer.
    const auto h = bill ? bs::ownBoq(tx, scope.businessId, bill->boqId) : std::nullopt;
    if (!h) return bs::refusal(bs::NOT_FOUND);
    if (auto locked = bs::lockProblem(*h)) return bs::refusal(*locked);
    const std::string title = bs::trimmed(args::textOr(given, "title"));
    if (title.empty()) return bs::refusal("Give the bill a title.");
    const auto number = args::wholeField(given, "number");
    if (!number || *number < 1) return bs::refusal("A bill number is a whole number from 1.");
    // Numbers are unique within one bill of quantities. The bill being saved is passed over, or
    // saving it under its own number would be refused.
    for (const auto& other : boq.bills(h->id)) {
      if (other.id != bill->id && other.number == *number) {
        return bs::refusal("There is already a bill " + std::to_string(*number) + ".");
      }
    }
    // Starts from the stored bill, so its place in the order stays, whatever its new number.
    // Leaving out the provisional mark clears it.
    BoqBill changed = *bill;
    changed.number = *number;
    changed.title = title;
    changed.provisional = args::flag(given, "provisional").value_or(false);
    boq.updateBill(changed);
    boq.touch(h->id, scope.staffId);
    return bs::done();
  });
}

// Deletes a bill only when nothing outside it is worked from its lines. An item elsewhere can lean
// on a line here in three ways: by taking its rate, by being a percentage or other share of it
// through pcOf, or by naming it in a quantity formula.
json deleteBoqBill(state::Store& store, const json& arguments) {
  const std::string billId = args::textValue(args::at(arguments, 0)).value_or("");
  return inTransaction(store, [&](data::DbHandle& tx, const bs::Scope& scope) -> json {
    BoqService boq(tx);
    const auto bill = boq.bill(billId);
    const auto h = bill ? bs::ownBoq(tx, scope.businessId, bill->boqId) : std::nullopt;
    if (!h) return bs::refusal(bs::BILL_GONE);
    if (auto locked = bs::lockProblem(*h)) return bs::refusal(*locked);
    const BoqData data = loadBoqData(tx, *h);
    // The ids of the lines that would go, against which every reference from the other bills is
    // tested.
    std::set<std::string> inBill;
    for (const auto& l : data.lines) {
      if (l.billId == billId) inBill.insert(l.id);
    }
    // Worked only to learn the reference people know an item by, for the message below.
    const WorkedBoq worked = workBoq(data);
    for (const auto& l : data.lines) {
      // Lines inside the bill may depend on each other freely, as they go together.
      if (l.billId == billId) continue;
      bool dependent = (l.rateFrom && inBill.count(*l.rateFrom)) || (l.pcOf && inBill.count(*l.pcOf));
      // The formula is read only when the two single references have not already settled the
      // matter; one reference into the bill is enough, however many others it holds.
      if (!dependent && l.qtyFormula) {
        for (const auto& ref : formulaRefs(*l.qtyFormula)) dependent = dependent || inBill.count(ref) > 0;
      }
      if (dependent) {
        // A dependent line that has no worked item is called "An item" in the message. The search
        // stops at the first one, so after changing it the user may be told of another.
        const WorkedItem* it = worked.item(l.id);
        return bs::refusal((it ? it->ref : std::string("An item")) +
                           " in another bill is worked from this bill. Change it first.");
      }
    }
    boq.deleteBill(billId);
    boq.touch(h->id, scope.staffId);
    return bs::done();
  });
}

}  // namespace kestro::contracting
