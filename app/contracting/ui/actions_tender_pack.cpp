// The tender pack through the store. A copy is checked (size on its decoded length, Base64 text
// only) before anything is written, and every save is one transaction; a bid's number is taken
// inside the transaction that inserts it, so two bids started at once never share one.
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "app/contracting/boq_service.h"
#include "app/contracting/contracts.h"
#include "app/contracting/tender_pack.h"
#include "app/contracting/ui/boq_action_support.h"
#include "app/contracting/ui/tender_pack_actions.h"
#include "app/data/dates.h"
#include "app/data/ids.h"
#include "app/data/permissions.h"
#include "app/state/action_texts.h"
#include "base/base64.h"
#include "base/clock.h"
#include "base/json_args.h"
#include "base/local_time.h"

namespace kestro::contracting {

using nlohmann::json;
namespace bs = boq_support;

namespace {

constexpr const char* NO_CONTRACT_WORK = "No business with contract work is open.";
constexpr const char* DOCUMENT_GONE = "That document could no longer be found.";
constexpr const char* BID_GONE = "That tender could no longer be found.";
// A checklist longer than any notice asks for is not a checklist.
constexpr std::size_t PACK_MAX_ITEMS = 200;

// The business, when it does contract work.
std::optional<bs::Scope> packScope(const state::StoreState& st) {
  // The actions below start here. Reads answer null when there is no such business and saves
  // answer with a refusal, so a page can tell nothing to show from a save that failed. The
  // database is touched only after a scope has been found.
  auto scope = bs::scopeOf(st);
  if (!scope || !bs::contractingOn(st.ctx->db(), scope->businessId)) return std::nullopt;
  return scope;
}

// The local calendar day, not the day in UTC: near midnight the two differ, and a document would
// change state on the wrong day.
std::string packToday(state::Store& store) { return data::localDate(store.clock().now()); }

OptText trimmedText(const json& object, const char* key) { return bs::trimmedOrNone(args::text(object, key)); }

// A date field: none when left out, null or empty; the text otherwise.
OptText dateField(const json& object, const char* key) {
  auto v = args::text(object, key);
  if (v && bs::trimmed(*v).empty()) return std::nullopt;
  return v ? std::optional(bs::trimmed(*v)) : std::nullopt;
}
// Separates a date that was left out from one that is wrong, which dateField alone does not
// report. Missing, null and blank are fine; a number or other non-text value is bad, and so is
// text that is not a calendar date.
bool badDateField(const json& object, const char* key) {
  if (!object.contains(key) || object.at(key).is_null()) return false;
  if (!object.at(key).is_string()) return true;
  const auto v = dateField(object, key);
  return v && !data::isCalendarDate(*v);
}

// The file rule: left out, nothing changes; null, the copy goes; given, it replaces the copy.
struct GivenFile {
  // Holds one of three outcomes. With neither member set the stored copy stays as it is; with
  // change set the copy is replaced or removed; with problem set the save must be refused. The two
  // are never set together.
  std::optional<FileChange> change;
  OptText problem;
};
GivenFile fileGiven(const json& object, const std::string& label) {
  GivenFile out;
  if (!object.is_object() || !object.contains("file")) return out;
  const json& f = object.at("file");
  if (f.is_null()) {
    // The leading true marks a removal, and the empty file beside it is not a new copy.
    out.change = FileChange{true, {}};
    return out;
  }
  // A file with no name takes the label of the document or item it belongs to, so that it still
  // has one inside the pack.
  PackFile file{bs::trimmed(args::textOr(f, "name")), args::textOr(f, "mime"), args::textOr(f, "data")};
  if (file.name.empty()) file.name = label;
  if (auto problem = fileProblem(file)) {
    out.problem = problem;
    return out;
  }
  // The name travels into the pack and onto the disk: keep it to a plain file name.
  file.name = safeFileName(file.name);
  out.change = FileChange{false, std::move(file)};
  return out;
}

bool closingTimeValid(const std::string& t) {
  // The length is tested first because the lines after it read fixed positions. Only the form
  // 2025-03-14T09:30 passes: T24:00 fails since 24 is not below 24, and T9:30 is one character
  // short. Other code relies on this form when it takes the first ten characters as the closing
  // day.
  if (t.size() != 16 || t[10] != 'T' || t[13] != ':' || !data::isCalendarDate(t.substr(0, 10))) return false;
  const auto digit = [&](std::size_t i) { return t[i] >= '0' && t[i] <= '9'; };
  if (!digit(11) || !digit(12) || !digit(14) || !digit(15)) return false;
  return (t[11] - '0') * 10 + (t[12] - '0') < 24 && (t[14] - '0') * 10 + (t[15] - '0') < 60;
}

// The map points into the list it is given and owns nothing. That list must outlive the map and
// must not grow or be reordered meanwhile, so callers keep it in a named variable and never pass a
// temporary.
std::map<std::string, const CompanyDocument*> byId(const std::vector<CompanyDocument>& docs) {
  std::map<std::string, const CompanyDocument*> out;
  for (const auto& d : docs) out.emplace(d.id, &d);
  return out;
}

std::optional<TenderBid> ownBid(data::DbHandle& db, const std::string& businessId, const std::string& id) {
  // Finds the bid by id and then compares the business, so an id from another business looks just
  // like an unknown one. Reads, saves and the pack go through here.
  auto bid = TendersService(db).tender(id);
  if (!bid || bid->businessId != businessId) return std::nullopt;
  return bid;
}

OptText boqLabelOf(data::DbHandle& db, const std::string& businessId, const OptText& boqId) {
  if (!boqId) return std::nullopt;
  const auto h = bs::ownBoq(db, businessId, *boqId);
  return h ? std::optional(h->number + " " + h->title) : std::nullopt;
}
OptText contractLabelOf(data::DbHandle& db, const std::string& businessId, const OptText& contractId) {
  if (!contractId) return std::nullopt;
  // Gives a label only when the contract belongs to this business. saveTender uses that as its
  // test of whether a chosen contract may be linked, so the comparison here is more than a matter
  // of display.
  const auto c = ContractsService(db).get(*contractId);
  return c && c->businessId == businessId ? std::optional(c->number + " " + c->title) : std::nullopt;
}

json itemsWithState(const std::vector<TenderItem>& items, const std::map<std::string, const CompanyDocument*>& active,
                    const std::string& closing) {
  json out = json::array();
  for (const auto& i : items) {
    json j = toJson(i);
    // An item is judged against the closing time of its bid, not against today. A certificate that
    // is good now but runs out before the closing can thus show as a problem while there is time
    // to renew it.
    j["state"] = toJson(itemState(i, active, closing));
    out.push_back(std::move(j));
  }
  return out;
}

json labelOrNull(const OptText& v) { return v ? json(*v) : json(nullptr); }

}  // namespace

// --- Company documents ---

json companyDocuments(state::Store& store, const json&) {
  const auto st = store.state();
  const auto scope = packScope(*st);
  if (!scope) return nullptr;
  const std::string today = packToday(store);
  json out = json::array();
  for (const auto& d : TendersService(st->ctx->db()).documents(scope->businessId)) {
    json j = toJson(d);
    // In this list a document stands on its own, with no bid to measure it by, so its state is
    // taken as at today.
    j["state"] = toJson(documentState(d, today));
    out.push_back(std::move(j));
  }
  return out;
}

json saveCompanyDocument(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto scope = packScope(*st);
  if (!scope) return bs::refusal(NO_CONTRACT_WORK);
  const json& a0 = args::at(arguments, 0);
  // Anything that is not an object is read as an empty one, so the lookups below find nothing and
  // the defaults apply.
  const json given = a0.is_object() ? a0 : json::object();
  std::string kind = bs::trimmed(args::textOr(given, "kind"));
  if (kind.empty()) kind = "other";
  std::string title = bs::trimmed(args::textOr(given, "title"));
  // A blank title takes the name of its kind, so a list or an alert always has something to call
  // the document.
  if (title.empty()) title = documentKindTitle(kind);
  for (const char* key : {"issued_on", "expires_on", "review_on"}) {
    if (badDateField(given, key)) return bs::refusal("Dates are written as YYYY-MM-DD.");
  }
  const OptText issued = dateField(given, "issued_on"), expires = dateField(given, "expires_on");
  // Compared as text in year, month, day order. Expiring on the day of issue is accepted; only an
  // earlier date is refused.
  if (issued && expires && *expires < *issued) return bs::refusal("It expires before it was issued.");
  // The copy is checked before the transaction opens, so a bad file costs no write and its refusal
  // needs no rollback.
  const GivenFile file = fileGiven(given, title);
  if (file.problem) return bs::refusal(*file.problem);
  const OptText id = bs::trimmedOrNone(args::text(given, "id"));
  const std::string now = base::nowIso(store.clock());
  return st->ctx->db().transaction([&](data::DbHandle& tx) -> json {
    TendersService tenders(tx);
    CompanyDocument d;
    if (id) {
      const auto stored = tenders.document(*id);
      if (!stored || stored->businessId != scope->businessId) return bs::refusal(DOCUMENT_GONE);
      // An edit starts from the stored row, so what the form does not send, such as the creation
      // time, is carried over. An unknown id is refused and does not create a new document.
      d = *stored;
      d.updatedAt = now;
    } else {
      d.id = data::newId();
      d.businessId = scope->businessId;
      d.createdAt = now;
    }
    d.kind = kind;
    d.title = title;
    // Number, notes and the dates are set from what was sent, even when nothing was. An edit that
    // leaves out the number clears it, so a caller must send the whole document each time. Only
    // the copy keeps its old value when left out.
    d.number = trimmedText(given, "number");
    d.issuedOn = issued;
    d.expiresOn = expires;
    d.reviewOn = dateField(given, "review_on");
    d.notes = trimmedText(given, "notes");
    // Saving a document that had been taken out brings it back into use.
    d.active = true;
    tenders.saveDocument(d, file.change);
    return bs::done({{"id", d.id}});
  });
}

json removeCompanyDocument(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto scope = packScope(*st);
  if (!scope) return bs::refusal(NO_CONTRACT_WORK);
  const std::string id = args::textValue(args::at(arguments, 0)).value_or("");
  const std::string now = base::nowIso(store.clock());
  return st->ctx->db().transaction([&](data::DbHandle& tx) -> json {
    TendersService tenders(tx);
    auto d = tenders.document(id);
    if (!d || d->businessId != scope->businessId) return bs::refusal(DOCUMENT_GONE);
    // The document is switched off and its row kept, so checklist items that point to it do not
    // lose their target. No file change is passed, so its copy is left alone too.
    d->active = false;
    d->updatedAt = now;
    tenders.saveDocument(*d, std::nullopt);
    return bs::done();
  });
}

json packFile(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto scope = packScope(*st);
  if (!scope) return nullptr;
  auto& db = st->ctx->db();
  TendersService tenders(db);
  const std::string what = args::textValue(args::at(arguments, 0)).value_or("");
  const std::string id = args::textValue(args::at(arguments, 1)).value_or("");
  std::optional<PackFile> file;
  // Any word other than document is treated as asking for a checklist item. An item row names only
  // its bid, so its owner is found through the bid, and the file is read only after that test. A
  // wrong id, another business's id and a missing copy all answer null.
  if (what == "document") {
    const auto d = tenders.document(id);
    if (d && d->businessId == scope->businessId) file = tenders.documentFile(id);
  } else if (const auto owner = db.queryOne("SELECT tender_id FROM tender_item WHERE id = ?1", {id})) {
    if (ownBid(db, scope->businessId, owner->text("tender_id"))) file = tenders.itemFile(id);
  }
  if (!file) return nullptr;
  return {{"name", file->name}, {"mime", file->mime}, {"data", file->data}};
}

// --- Bids ---

json tenderList(state::Store& store, const json&) {
  const auto st = store.state();
  const auto scope = packScope(*st);
  if (!scope) return nullptr;
  auto& db = st->ctx->db();
  TendersService tenders(db);
  const auto docs = tenders.documents(scope->businessId);
  const auto active = byId(docs);
  std::map<std::string, std::vector<TenderItem>> itemsOf;
  // All the items are read once and sorted under their bids, which saves a query for every bid in
  // the list.
  for (auto& i : tenders.allItems(scope->businessId)) itemsOf[i.tenderId].push_back(std::move(i));
  json bids = json::array();
  for (const auto& b : tenders.tenders(scope->businessId)) {
    // Looking up a bid that has no items makes an empty list for it, so its total and ready both
    // come out as zero.
    const auto& items = itemsOf[b.id];
    std::int64_t ready = 0;
    // The comparison adds one for each item whose tone is ok. Three items with tones ok, warn and
    // ok give ready 2 of total 3.
    for (const auto& i : items) ready += itemState(i, active, b.closesAt).tone == "ok";
    json j = toJson(b);
    j["total"] = items.size();
    j["ready"] = ready;
    bids.push_back(std::move(j));
  }
  json boqs = json::array(), contracts = json::array();
  // The bills and contracts are sent along with the bids as pairs of id and label, so a form can
  // offer them for linking without another call.
  for (const auto& h : BoqService(db).list(scope->businessId)) {
    boqs.push_back({{"id", h.id}, {"label", h.number + " " + h.title}});
  }
  for (const auto& c : ContractsService(db).list(scope->businessId)) {
    contracts.push_back({{"id", c.id}, {"label", c.number + " " + c.title}});
  }
  return {{"bids", std::move(bids)}, {"boqs", std::move(boqs)}, {"contracts", std::move(contracts)}};
}

json tenderDetail(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto scope = packScope(*st);
  if (!scope) return nullptr;
  auto& db = st->ctx->db();
  const auto bid = ownBid(db, scope->businessId, args::textValue(args::at(arguments, 0)).value_or(""));
  if (!bid) return nullptr;
  TendersService tenders(db);
  // Kept in a variable because the map built from it in the answer below points into this list.
  const auto docs = tenders.documents(scope->businessId);
  return {{"bid", toJson(*bid)},
          {"items", itemsWithState(tenders.items(bid->id), byId(docs), bid->closesAt)},
          {"boqLabel", labelOrNull(boqLabelOf(db, scope->businessId, bid->boqId))},
          {"contractLabel", labelOrNull(contractLabelOf(db, scope->businessId, bid->contractId))}};
}

json saveTender(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto scope = packScope(*st);
  if (!scope) return bs::refusal(NO_CONTRACT_WORK);
  const json& a0 = args::at(arguments, 0);
  const json given = a0.is_object() ? a0 : json::object();
  const std::string title = bs::trimmed(args::textOr(given, "title"));
  if (title.empty()) return bs::refusal("Give the tender a name, as its notice does.");
  const std::string closesAt = bs::trimmed(args::textOr(given, "closes_at"));
  if (!closingTimeValid(closesAt)) return bs::refusal("Give the closing date and time.");
  // The default applies when no status is sent. One that is sent must be known to isBidStatus, or
  // the save is refused.
  const std::string status = args::textOr(given, "status", "open");
  if (!isBidStatus(status)) return bs::refusal("A tender is being prepared, handed in, won, not won or withdrawn.");
  const OptText contractId = bs::trimmedOrNone(args::text(given, "contract_id"));
  // A won bid has to name its contract. This tests only that one was given; whether it exists and
  // belongs to the business is tested inside the transaction.
  if (status == "won" && !contractId) {
    return bs::refusal("Say which contract it became, or make the contract from its bill first.");
  }
  // An items field that is missing or not a list becomes an empty checklist. For a new bid that
  // brings in the starting checklist below; for an existing bid the empty list is what goes to
  // saveItems.
  const bool itemsGiven = given.contains("items") && given.at("items").is_array();
  const json noItems = json::array();
  const json& itemList = itemsGiven ? given.at("items") : noItems;
  // The 200 in the sentence is written out by hand and must be changed together with
  // PACK_MAX_ITEMS.
  if (itemList.size() > PACK_MAX_ITEMS) return bs::refusal("A checklist holds at most 200 things.");
  std::vector<ItemSave> saves;
  // Every item and its file is checked before the transaction begins. One bad row refuses the
  // whole save, so a bid is never stored with half its checklist.
  for (const json& j : itemList) {
    const std::string label = bs::trimmed(args::textOr(j, "label"));
    if (label.empty()) return bs::refusal("Every item on the checklist needs a name.");
    GivenFile file = fileGiven(j, label);
    if (file.problem) return bs::refusal(*file.problem);
    ItemSave s;
    s.item.id = bs::trimmed(args::textOr(j, "id"));
    s.item.label = label;
    s.item.documentId = bs::trimmedOrNone(args::text(j, "document_id"));
    s.item.done = args::flag(j, "done").value_or(false);
    s.file = std::move(file.change);
    saves.push_back(std::move(s));
  }
  const OptText id = bs::trimmedOrNone(args::text(given, "id"));
  const OptText boqId = bs::trimmedOrNone(args::text(given, "boq_id"));
  const std::string now = base::nowIso(store.clock());

  return st->ctx->db().transaction([&](data::DbHandle& tx) -> json {
    TendersService tenders(tx);
    TenderBid bid;
    // Filled only when an existing bid is edited. For a new bid it stays empty, so each item gets
    // a new id whatever the caller sent.
    std::set<std::string> ownItems;
    if (id) {
      const auto stored = ownBid(tx, scope->businessId, *id);
      if (!stored) return bs::refusal(BID_GONE);
      bid = *stored;
      for (const auto& i : tenders.items(bid.id)) ownItems.insert(i.id);
    } else {
      bid.id = data::newId();
      bid.businessId = scope->businessId;
      // An edit keeps the number its bid already has; only a new bid takes the next one.
      bid.number = tenders.nextNumber(scope->businessId);
      bid.createdAt = now;
      bid.createdBy = scope->staffId;
    }
    // The bill and contract links are tested before the bid or its items are written, so these
    // refusals can simply be returned.
    if (boqId && !bs::ownBoq(tx, scope->businessId, *boqId)) return bs::refusal(bs::NOT_FOUND);
    if (status == "won" && !contractLabelOf(tx, scope->businessId, contractId)) {
      return bs::refusal("That contract could no longer be found.");
    }
    bid.title = title;
    bid.entity = trimmedText(given, "entity");
    bid.reference = trimmedText(given, "reference");
    bid.closesAt = closesAt;
    bid.boqId = boqId;
    bid.status = status;
    // The contract link is kept only while the bid is won. Moving a won bid to another status
    // drops it, even if the form still sends the contract's id.
    bid.contractId = status == "won" ? contractId : std::nullopt;
    bid.notes = trimmedText(given, "notes");

    const auto docs = tenders.documents(scope->businessId);
    std::set<std::string> ownDocs;
    for (const auto& d : docs) ownDocs.insert(d.id);
    // Only a new bid with no items of its own gets the starting checklist. Clearing the list of an
    // existing bid does not bring it back.
    if (!id && saves.empty()) {
      for (const auto& entry : STARTING_CHECKLIST) {
        ItemSave s;
        s.item.label = entry.label;
        for (const auto& d : docs) {
          // An entry with an empty kind matches no document and stays unlinked. For the others the
          // first document of that kind in the list is taken, and the search stops there.
          if (*entry.kind && d.kind == entry.kind) {
            s.item.documentId = d.id;
            break;
          }
        }
        saves.push_back(std::move(s));
      }
    }
    for (auto& s : saves) {
      // An item moves only within its own bid: an id from elsewhere makes a new item.
      if (!ownItems.count(s.item.id)) s.item.id = data::newId();
      // The list of documents settles most links without a query. Only an id that is not in it is
      // looked up singly, which tells a document taken out of use from one that was never this
      // business's. In the second case the link is dropped and the item itself is still saved.
      if (s.item.documentId && !ownDocs.count(*s.item.documentId)) {
        // A document already taken out stays pointed at; another business's never is.
        const auto d = tenders.document(*s.item.documentId);
        if (!d || d->businessId != scope->businessId) s.item.documentId.reset();
      }
    }
    // The bid is written before its items, so the row they belong to is there when they are saved.
    if (id) tenders.updateTender(bid);
    else tenders.insertTender(bid);
    tenders.saveItems(bid.id, saves);
    return bs::done({{"id", bid.id}, {"number", bid.number}});
  });
}

json tenderPack(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto scope = packScope(*st);
  if (!scope) return bs::refusal(NO_CONTRACT_WORK);
  auto& db = st->ctx->db();
  const auto bid = ownBid(db, scope->businessId, args::textValue(args::at(arguments, 0)).value_or(""));
  if (!bid) return bs::refusal(BID_GONE);
  PackHeading heading;
  if (const auto& business = st->loaded().business) {
    // The trading name goes on the pack when there is one that is not empty; otherwise the
    // registered name is used.
    heading.issuer = business->tradingName && !business->tradingName->empty() ? *business->tradingName : business->name;
  }
  heading.boqLabel = boqLabelOf(db, scope->businessId, bid->boqId);
  const std::int64_t now = store.clock().now();
  heading.today = data::localDate(now);
  const std::string local = base::toLocalIsoWithOffset(now);
  // Takes the date and the hours and minutes out of the local time and leaves the seconds and
  // offset behind: 2025-03-14T09:30:00+02:00 becomes 2025-03-14 09:30. The day and this time come
  // from one reading of the clock, so they cannot disagree around midnight.
  heading.modified = local.substr(0, 10) + " " + local.substr(11, 5);
  TendersService tenders(db);
  BuiltPack pack = buildTenderPack(tenders, *bid, heading);
  // The pack is handed over even when something is missing from it. The missing things are
  // returned beside it so that the user can be told, and the archive is sent as Base64 because
  // JSON carries text.
  return bs::done({{"name", pack.name}, {"base64", base::encodeBase64(pack.zip)}, {"missing", pack.missing}});
}

// --- Alerts ---

json tenderAlertsFor(data::DbHandle& db, const std::string& businessId, const std::string& today) {
  // Works from a database handle, a business and a day and not from the store, so the page's
  // alerts and the glance alerts share one set of rules. The caller must already have settled that
  // the business does contract work.
  TendersService tenders(db);
  const auto docs = tenders.documents(businessId);
  json out = json::array();
  for (const auto& d : docs) {
    const StateMark m = documentState(d, today);
    if (m.tone == "bad") {
      out.push_back({{"id", "doc-" + d.id}, {"tone", "bad"}, {"text", d.title + " has expired. Renew it before the next tender."}});
    } else if (m.tone == "warn" && d.expiresOn) {
      std::string text = m.text;
      // The state's text is written to stand alone, and here it follows the title in one sentence,
      // so its capitals are lowered. Only A to Z are touched; the bytes of accented letters are
      // left as they are.
      for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      out.push_back({{"id", "doc-" + d.id}, {"tone", "warn"}, {"text", d.title + " " + text + "."}});
    }
  }
  const auto active = byId(docs);
  std::map<std::string, std::vector<TenderItem>> itemsOf;
  for (auto& i : tenders.allItems(businessId)) itemsOf[i.tenderId].push_back(std::move(i));
  for (const auto& b : tenders.tenders(businessId)) {
    // Bids that are handed in, won, not won or withdrawn need no more preparing, so only open ones
    // can raise an alert.
    if (b.status != "open") continue;
    const std::int64_t days = daysBetween(today, b.closesAt.substr(0, 10));
    // Only the day of the closing counts, not its hour. A bid closing today gives 0 and one
    // closing in a week gives 7, and both are reported; yesterday gives -1 and is passed over, as
    // is 8.
    if (days < 0 || days > 7) continue;
    std::int64_t notReady = 0;
    bool bad = false;
    for (const auto& i : itemsOf[b.id]) {
      const StateMark m = itemState(i, active, b.closesAt);
      if (m.tone != "ok") ++notReady;
      bad = bad || m.tone == "bad";
    }
    if (notReady == 0) continue;
    const std::string when = days == 0 ? "today" : days == 1 ? "in 1 day" : "in " + std::to_string(days) + " days";
    // The alert is bad when an item is bad or when two days or fewer are left. Two things not
    // ready with 3 days to go, neither of them bad, give a warn that ends in "closes in 3 days,
    // with 2 things not ready."; a day later the same bid gives bad.
    out.push_back({{"id", "tender-" + b.id},
                   {"tone", bad || days <= 2 ? "bad" : "warn"},
                   {"text", b.number + " " + b.title + " closes " + when + ", with " + std::to_string(notReady) +
                                (notReady == 1 ? " thing" : " things") + " not ready."}});
  }
  return out;
}

json tenderAlerts(state::Store& store, const json&) {
  const auto st = store.state();
  const auto scope = packScope(*st);
  if (!scope) return nullptr;
  return tenderAlertsFor(st->ctx->db(), scope->businessId, packToday(store));
}

std::vector<state::GlanceAlert> tenderGlanceAlerts(state::Store& store) {
  const auto st = store.state();
  const auto scope = packScope(*st);
  const auto& person = st->currentStaff;
  // Any one of the three permissions is enough. A person with none of them gets an empty list, the
  // same as when no contract business is open.
  if (!scope || !(data::hasPermission(person, "estimates") || data::hasPermission(person, "accounting") ||
                  data::hasPermission(person, "settings"))) {
    return {};
  }
  std::vector<state::GlanceAlert> out;
  for (const auto& a : tenderAlertsFor(st->ctx->db(), scope->businessId, packToday(store))) {
    // The glance list has its own words for how pressing a thing is: bad becomes urgent and
    // everything else becomes soon.
    out.push_back({"equipment-" + a["id"].get<std::string>(), a["tone"] == "bad" ? "urgent" : "soon", "tenderpack",
                   a["text"].get<std::string>(), "Open it under Tender Pack."});
  }
  return out;
}

// --- The service's reads ---

std::vector<std::pair<const char*, state::ServiceMethod>> tenderServiceMethods() {
  // The helpers are copied into each method below by the [=] captures. That is needed because the
  // methods are returned and run after this function has ended, when references to its locals
  // would no longer be valid.
  const auto business = [](const state::StoreState& st) { return st.businessId().value_or(""); };
  const auto text = [](const json& a, std::size_t i) { return args::textValue(args::at(a, i)).value_or(""); };
  const auto list = [](const auto& rows) {
    json out = json::array();
    for (const auto& r : rows) out.push_back(toJson(r));
    return out;
  };
  const auto fileJson = [](const std::optional<PackFile>& f) -> json {
    if (!f) return nullptr;
    return {{"name", f->name}, {"mime", f->mime}, {"data", f->data}};
  };
  return {
      {"tenders.documents",
       [=](data::DbHandle& db, const json&, const state::StoreState& st) {
         return list(TendersService(db).documents(business(st)));
       }},
      {"tenders.document",
       [=](data::DbHandle& db, const json& a, const state::StoreState& st) -> json {
         const auto d = TendersService(db).document(text(a, 0));
         // The service looks a document up by id alone, so the business is compared before
         // anything is given out. The methods for a document's file, a bid and its items make the
         // same test.
         return d && d->businessId == business(st) ? toJson(*d) : json(nullptr);
       }},
      {"tenders.documentFile",
       [=](data::DbHandle& db, const json& a, const state::StoreState& st) -> json {
         TendersService tenders(db);
         const auto d = tenders.document(text(a, 0));
         return d && d->businessId == business(st) ? fileJson(tenders.documentFile(d->id)) : json(nullptr);
       }},
      {"tenders.tenders",
       [=](data::DbHandle& db, const json&, const state::StoreState& st) {
         return list(TendersService(db).tenders(business(st)));
       }},
      {"tenders.tender",
       [=](data::DbHandle& db, const json& a, const state::StoreState& st) -> json {
         const auto b = ownBid(db, business(st), text(a, 0));
         return b ? toJson(*b) : json(nullptr);
       }},
      {"tenders.nextNumber",
       [=](data::DbHandle& db, const json&, const state::StoreState& st) -> json {
         // Only shows what the next number would be. It reserves nothing: saveTender asks again
         // inside its own transaction, so the number a bid ends up with may differ from the one
         // shown.
         return TendersService(db).nextNumber(business(st));
       }},
      {"tenders.items",
       [=](data::DbHandle& db, const json& a, const state::StoreState& st) -> json {
         const auto b = ownBid(db, business(st), text(a, 0));
         // An unknown bid answers with an empty list and not null, so the caller can loop over the
         // result either way.
         return b ? list(TendersService(db).items(b->id)) : json::array();
       }},
      {"tenders.allItems",
       [=](data::DbHandle& db, const json&, const state::StoreState& st) {
         return list(TendersService(db).allItems(business(st)));
       }},
      {"tenders.itemFile",
       [=](data::DbHandle& db, const json& a, const state::StoreState& st) -> json {
         // An item does not name its business, so the bid it hangs from is found first and tested
         // for ownership. This is the route packFile takes for an item as well.
         const auto owner = db.queryOne("SELECT tender_id FROM tender_item WHERE id = ?1", {text(a, 0)});
         if (!owner || !ownBid(db, business(st), owner->text("tender_id"))) return nullptr;
         return fileJson(TendersService(db).itemFile(text(a, 0)));
       }},
  };
}

// --- The audit trail's details ---

namespace tender_pack_texts {

using namespace state::texts;

std::optional<std::string> describeSaveDocument(const state::DescribeInput& in) {
  const json& given = arg(in.args, 0);
  // The trail tells a change from an addition by whether an id was sent, the same sign
  // saveCompanyDocument goes by. A blank id counts as none.
  const bool existed = optTextOf(given, "id").has_value() && !bs::trimmed(*optTextOf(given, "id")).empty();
  std::string title = bs::trimmed(optTextOf(given, "title").value_or(""));
  // Falls back to the title of the kind as the save does, so the trail names the document as it
  // was stored.
  if (title.empty()) title = documentKindTitle(bs::trimmed(optTextOf(given, "kind").value_or("other")));
  std::string text = std::string(existed ? "Changed " : "Added ") + state::texts::quoted(title);
  if (const auto expires = optTextOf(given, "expires_on"); expires && !expires->empty()) text += ", expires " + *expires;
  // Only a new copy is mentioned. A file sent as null, which removes the copy, adds nothing to the
  // sentence.
  if (given.is_object() && given.contains("file") && given.at("file").is_object()) text += ", with a new copy";
  return text;
}

std::optional<std::string> describeRemoveDocument(const state::DescribeInput&) {
  return std::string("Took a document out of the tender pack");
}

std::optional<std::string> describeSaveTender(const state::DescribeInput& in) {
  const json& given = arg(in.args, 0);
  const bool existed = optTextOf(given, "id").has_value() && !bs::trimmed(*optTextOf(given, "id")).empty();
  std::string closes = bs::trimmed(optTextOf(given, "closes_at").value_or(""));
  // Turns the stored form into one that reads as text: 2025-03-14T09:30 is shown as 2025-03-14
  // 09:30.
  for (char& c : closes) {
    if (c == 'T') c = ' ';
  }
  return std::string(existed ? "Changed" : "Started") + " tender " +
         state::texts::quoted(bs::trimmed(optTextOf(given, "title").value_or(""))) + ", " +
         optTextOf(given, "status").value_or("open") + ", closing " + closes;
}

std::optional<std::string> describePack(const state::DescribeInput&) { return std::string("Saved a tender pack"); }

}  // namespace tender_pack_texts

}  // namespace kestro::contracting
