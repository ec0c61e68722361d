// The Tender Pack screen's view. Documents may be kept by whoever holds `estimates` or
// `settings`, bids read by `estimates` or `accounting` and changed only with `estimates`: the
// view offers no button an action would refuse to that person.
#include "app/contracting/ui/tenderpack_screen.h"

#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "app/contracting/boq_service.h"
#include "app/contracting/contracts.h"
#include "app/contracting/tender_pack.h"
#include "app/contracting/ui/boq_action_support.h"
#include "app/data/dates.h"
#include "app/data/permissions.h"
#include "base/json_args.h"

namespace kestro::contracting {

using nlohmann::json;
namespace bs = boq_support;

namespace {

// The size named here is wording only; the check itself is made against MAX_COPY_BYTES in
// chosenProblem, whose sentence also says 5 MB, so the three change together.
constexpr const char* PACK_FILE_LABEL = "Copy, a scan or PDF up to 5 MB";
// A bid starts three weeks out, at ten in the morning: a notice rarely gives less.
constexpr std::size_t NEW_TENDER_DAYS = 21;

json packTextOrNull(const OptText& v) { return v ? json(*v) : json(nullptr); }
// Text the page sent wins even when it is empty, so a field the person has cleared stays cleared
// and does not spring back to the stored value. A missing key, or a null as documentFormValues
// writes for an unset field, falls through to `stored`.
std::string packTyped(const json& form, const char* key, const OptText& stored) {
  if (form.is_object() && form.contains(key) && form.at(key).is_string()) return form.at(key).get<std::string>();
  return stored.value_or("");
}
// Turns a blank field into null for a request, so spaces alone count as nothing entered.
json packTrimmedOrNull(const std::string& s) {
  const std::string t = bs::trimmed(s);
  return t.empty() ? json(nullptr) : json(t);
}

// A date that cannot be formatted is shown as it stands, so one bad value in a row does not fail
// the whole view.
std::string packDate(const std::string& date) {
  try {
    return data::formatDate(date);
  } catch (const std::exception&) {
    return date;
  }
}
// "12 Jan 2027, 10:00".
std::string packClosing(const std::string& closesAt) {
  // Works by position in "2027-01-12T10:00": the first ten characters are the date and the five
  // from index 11 are the time. A value shorter than 16 characters has no full time and shows the
  // date alone.
  std::string out = packDate(closesAt.substr(0, 10));
  if (closesAt.size() >= 16) out += ", " + closesAt.substr(11, 5);
  return out;
}
json markPill(const StateMark& m) { return {{"tone", m.tone}, {"text", m.text}}; }

// The date `days` calendar days after `from`.
std::string daysAfter(const std::string& from, std::size_t days) {
  // The run counts `from` itself, hence one day more than asked: 21 days after 2027-01-01 takes 22
  // entries and ends on 2027-01-22. If the run comes back shorter, `from` is returned unchanged.
  const auto run = data::calendarDays(from, "9999-12-31", days + 1);
  return run.size() == days + 1 ? run.back() : from;
}

// A file the page has chosen: {name, size, mime}; none when nothing is chosen.
struct Chosen {
  std::string name;
  // In bytes, as it is compared with MAX_COPY_BYTES.
  std::int64_t size = 0;
  std::string mime;
};
// Reads the "chosen" object of either a document form or one checklist row. Only a missing or
// non-object "chosen" means no file; missing details are filled in, with "file" as the name, 0 as
// the size and a general binary type.
std::optional<Chosen> chosenIn(const json& form) {
  if (!form.is_object() || !form.contains("chosen") || !form.at("chosen").is_object()) return std::nullopt;
  const json& c = form.at("chosen");
  Chosen out{args::textOr(c, "name", "file"), 0, args::textOr(c, "mime")};
  if (c.contains("size") && c.at("size").is_number()) out.size = c.at("size").get<std::int64_t>();
  if (out.mime.empty()) out.mime = "application/octet-stream";
  return out;
}
// The refusal of a chosen file that is over the limit, worked before anything is read or sent.
json chosenProblem(const std::optional<Chosen>& c) {
  // Null means nothing stands in the way, either because no file is chosen or because it fits; a
  // file of exactly the limit is accepted.
  if (!c || c->size <= MAX_COPY_BYTES) return nullptr;
  return c->name + " is over 5 MB. Scan it smaller, or save it as a PDF at a lower quality.";
}
// Describes the file for a request without its contents. `key` repeats the key of the chooser it
// was picked in: "doc" on the document form, the row's own key in a checklist. `c` must hold a
// file, so callers test it first.
json chosenFile(const std::optional<Chosen>& c, const std::string& key) {
  return {{"key", key}, {"name", c->name}, {"mime", c->mime}};
}

// `what` tells the action which kind of record `id` belongs to: "document" for the register,
// "item" for a checklist item's own copy. Without a usable file name the link reads "Copy".
json packCopyLink(const std::string& what, const std::string& id, const OptText& fileName) {
  return {{"label", fileName && !fileName->empty() ? *fileName : std::string("Copy")},
          {"request", {{"action", "saveTenderCopy"}, {"args", json::array({what, id})}}}};
}

// --- Company documents ---

json documentFormValues(const CompanyDocument& d) {
  // The keys are the ones documentForm reads from what was typed, so a form opened with these
  // values can be handed straight back to it. A new field has to be added in both places.
  return {{"id", d.id},          {"kind", d.kind},
          {"title", d.title},    {"number", packTextOrNull(d.number)},
          {"issued_on", packTextOrNull(d.issuedOn)}, {"expires_on", packTextOrNull(d.expiresOn)},
          {"review_on", packTextOrNull(d.reviewOn)}, {"notes", packTextOrNull(d.notes)}};
}

// Builds the form from two layers, the stored document and over it what the page has typed, then
// derives the save request from the same values. `byId` holds the documents the card has just
// listed; an id not among them gives only the "could no longer be found" text.
json documentForm(const json& typed, const std::map<std::string, const CompanyDocument*>& byId) {
  const std::string id = args::textOr(typed, "id");
  const CompanyDocument* stored = nullptr;
  if (!id.empty()) {
    const auto it = byId.find(id);
    if (it == byId.end()) return {{"goneText", "That document could no longer be found."}};
    stored = it->second;
  }
  // A stored document keeps its own kind whatever the page sends; the typed kind counts only for a
  // new one.
  const std::string kind = stored ? stored->kind : args::textOr(typed, "kind", "other");
  const auto value = [&](const char* key, const OptText& v) { return packTyped(typed, key, stored ? v : OptText()); };
  std::string title = value("title", stored ? OptText(stored->title) : OptText());
  // The kind's title is offered only when the page sent no title at all. One that was emptied by
  // hand stays empty.
  if (!typed.contains("title") && !stored) title = documentKindTitle(kind);
  const auto chosen = chosenIn(typed);
  json fields = json::array();
  const auto field = [&](const char* key, const char* label, const char* type, const std::string& v) {
    fields.push_back({{"key", key}, {"label", label}, {"type", type}, {"value", v}});
  };
  field("title", "Document", "text", title);
  field("number", "Number", "text", value("number", stored ? stored->number : OptText()));
  field("issued_on", "Issued on", "date", value("issued_on", stored ? stored->issuedOn : OptText()));
  field("expires_on", "Expires on", "date", value("expires_on", stored ? stored->expiresOn : OptText()));
  field("review_on", "Look at it again on", "date", value("review_on", stored ? stored->reviewOn : OptText()));
  json form{{"fields", std::move(fields)},
            {"file", {{"key", "doc"}, {"label", PACK_FILE_LABEL}, {"accept", "application/pdf,image/*"}}},
            {"notes", {{"key", "notes"}, {"label", "Notes"}, {"value", value("notes", stored ? stored->notes : OptText())}}},
            {"cancelLabel", "Cancel"},
            {"fileProblem", chosenProblem(chosen)}};
  // The kept copy is mentioned only until a new file is chosen. While it shows, the request below
  // carries no "file" key.
  if (stored && stored->hasFile && !chosen) form["kept"] = "Kept: " + stored->fileName.value_or("document");
  // Every field is sent, not just the changed ones, with blanks as null. A null id marks a new
  // document.
  json request{{"id", stored ? json(stored->id) : json(nullptr)},
               {"kind", kind},
               {"title", bs::trimmed(title)},
               {"number", packTrimmedOrNull(value("number", stored ? stored->number : OptText()))},
               {"issued_on", packTrimmedOrNull(value("issued_on", stored ? stored->issuedOn : OptText()))},
               {"expires_on", packTrimmedOrNull(value("expires_on", stored ? stored->expiresOn : OptText()))},
               {"review_on", packTrimmedOrNull(value("review_on", stored ? stored->reviewOn : OptText()))},
               {"notes", packTrimmedOrNull(value("notes", stored ? stored->notes : OptText()))}};
  if (chosen) request["file"] = chosenFile(chosen, "doc");
  // Only for the closing sentence: with a blank title it names the kind instead, so the message
  // never starts with " saved.".
  const std::string saved = bs::trimmed(title).empty() ? documentKindTitle(kind) : bs::trimmed(title);
  form["save"] = {{"label", "Save the document"},
                  {"problem", chosenProblem(chosen)},
                  {"request", {{"action", "saveCompanyDocument"}, {"args", json::array({request})}}},
                  {"doneText", saved + " saved."}};
  return form;
}

json documentsCard(const std::vector<CompanyDocument>& docs, const std::string& today, bool canChange,
                   const json& typedDoc) {
  json card{{"title", "Company documents"}, {"add", nullptr}, {"form", nullptr}};
  if (canChange) {
    json choices = json::array();
    // Each choice carries a ready form with a null id, the kind and its title, which is what makes
    // documentForm treat it as a new document.
    for (const std::string_view kind : DOCUMENT_KINDS) {
      const std::string title = documentKindTitle(kind);
      choices.push_back({{"value", kind}, {"label", title}, {"form", {{"id", nullptr}, {"kind", kind}, {"title", title}}}});
    }
    card["add"] = {{"label", "Add a document"}, {"choices", std::move(choices)}};
  }
  json columns = {"Document", "Number", "Expires", "Copy", "State"};
  // The unnamed column makes room for the Change and Take out buttons, which the rows carry under
  // the same condition.
  if (canChange) columns.push_back("");
  card["columns"] = std::move(columns);
  json rows = json::array();
  std::map<std::string, const CompanyDocument*> byId;
  for (const auto& d : docs) {
    // The map points into `docs` and copies nothing, so `docs` must stay alive and unchanged until
    // the form has been built.
    byId.emplace(d.id, &d);
    std::string expires = "does not expire";
    // The expiry date comes first: a document with both dates shows only its expiry, and the
    // review date appears only for one that does not expire.
    if (d.expiresOn) expires = packDate(*d.expiresOn);
    else if (d.reviewOn) expires = "review " + packDate(*d.reviewOn);
    json row{{"id", d.id},
             {"title", d.title},
             {"notes", packTextOrNull(d.notes)},
             {"number", d.number.value_or("")},
             {"expires", expires},
             {"copy", d.hasFile ? packCopyLink("document", d.id, d.fileName) : json(nullptr)},
             {"noCopy", d.hasFile ? json(nullptr) : json({{"tone", "warn"}, {"text", "No copy yet"}})},
             {"state", markPill(documentState(d, today))},
             {"change", nullptr},
             {"remove", nullptr}};
    if (canChange) {
      row["change"] = {{"label", "Change"}, {"form", documentFormValues(d)}};
      row["remove"] = {{"label", "Take out"},
                       {"confirm", "Take " + d.title + " out of the tender pack? A tender already handed in keeps its record of it."},
                       {"request", {{"action", "removeCompanyDocument"}, {"args", json::array({d.id})}}}};
    }
    rows.push_back(std::move(row));
  }
  card["rows"] = std::move(rows);
  if (docs.empty()) {
    card["emptyText"] =
        "No documents yet. Start with the tax clearance (ITF263), the NSSA compliance certificate and the PRAZ "
        "registration.";
  }
  // Has to follow the loop, since documentForm looks the document up in the map filled there.
  if (canChange && typedDoc.is_object()) card["form"] = documentForm(typedDoc, byId);
  return card;
}

// --- Bids ---

json bidsCard(TendersService& tenders, const std::string& businessId, const std::vector<CompanyDocument>& docs,
              const std::string& today, bool canChange) {
  json card{{"title", "Tenders"}, {"new", nullptr}};
  if (canChange) {
    // The button carries a complete save request, so a press creates the tender at once and the
    // details are filled in on its own page. With today at 2027-01-01 it closes at
    // "2027-01-22T10:00".
    json request{{"id", nullptr},      {"title", "New tender"},
                 {"entity", nullptr},  {"reference", nullptr},
                 {"closes_at", daysAfter(today, NEW_TENDER_DAYS) + "T10:00"},
                 {"boq_id", nullptr},  {"status", "open"},
                 {"contract_id", nullptr}, {"notes", nullptr}};
    card["new"] = {{"label", "New tender"}, {"request", {{"action", "saveTender"}, {"args", json::array({request})}}}};
  }
  card["columns"] = {"Tender", "Procuring entity", "Closes", "Ready", "Status"};
  std::map<std::string, const CompanyDocument*> active;
  for (const auto& d : docs) active.emplace(d.id, &d);
  std::map<std::string, std::vector<TenderItem>> itemsOf;
  // The items of all bids are read in one go and grouped by bid, which spares a separate read for
  // each row.
  for (auto& i : tenders.allItems(businessId)) itemsOf[i.tenderId].push_back(std::move(i));
  json rows = json::array();
  for (const auto& b : tenders.tenders(businessId)) {
    const auto& items = itemsOf[b.id];
    std::size_t ready = 0;
    // Each item is measured against the bid's closing, not today, so a certificate that runs out
    // in between is not counted as ready.
    for (const auto& i : items) ready += itemState(i, active, b.closesAt).tone == "ok";
    json readyPill = nullptr;
    // A bid without items gets no pill, as "0 of 0" would otherwise pass as complete. With three
    // of five items ready it reads "3 of 5" in the warning tone; only five of five turns it to
    // "ok".
    if (!items.empty()) {
      readyPill = {{"tone", ready == items.size() ? "ok" : "warn"},
                   {"text", std::to_string(ready) + " of " + std::to_string(items.size())}};
    }
    rows.push_back({{"id", b.id},
                    {"number", b.number},
                    {"title", b.title},
                    {"entity", b.entity.value_or("")},
                    {"closes", packClosing(b.closesAt)},
                    {"ready", std::move(readyPill)},
                    {"status", bidStatusLabel(b.status)}});
  }
  card["rows"] = std::move(rows);
  if (card["rows"].empty()) card["emptyText"] = "No tenders yet.";
  return card;
}

json choiceOf(const std::string& value, const std::string& label) { return {{"value", value}, {"label", label}}; }

// The bid as the page edits it: what was typed, else what is stored.
json bidDraftOf(const TenderBid& bid, const std::vector<TenderItem>& items, const json& typed) {
  // The typed draft replaces the stored bid whole, with no merging field by field, so the page has
  // to send back everything it was given, items included.
  if (typed.is_object()) return typed;
  json list = json::array();
  for (const auto& i : items) {
    // A stored item's id doubles as its row key. Unset links become "", the value of the "None
    // yet", "Choose" and "Its own copy" choices.
    list.push_back({{"key", i.id}, {"id", i.id}, {"label", i.label}, {"document_id", i.documentId.value_or("")},
                    {"done", i.done}});
  }
  return {{"title", bid.title},
          {"entity", bid.entity.value_or("")},
          {"reference", bid.reference.value_or("")},
          {"closes_at", bid.closesAt},
          {"boq_id", bid.boqId.value_or("")},
          {"status", bid.status},
          {"contract_id", bid.contractId.value_or("")},
          {"items", std::move(list)}};
}

// Lays the draft over the stored bid: fields, rows and the save request come from the draft, while
// the item states come from what is stored. The caller must already have checked that the bid
// belongs to `businessId`.
json bidPage(data::DbHandle& db, const std::string& businessId, const TenderBid& bid,
             const std::vector<CompanyDocument>& docs, const json& typed, bool canChange) {
  TendersService tenders(db);
  const auto items = tenders.items(bid.id);
  std::map<std::string, const CompanyDocument*> active;
  for (const auto& d : docs) active.emplace(d.id, &d);
  std::map<std::string, const TenderItem*> storedItems;
  for (const auto& i : items) storedItems.emplace(i.id, &i);
  // Typed values are dropped for a person who may only read, so they see the bid as stored.
  const json draft = bidDraftOf(bid, items, canChange ? typed : json());
  const auto draftText = [&](const char* key) { return args::textOr(draft, key); };

  json page{{"backLabel", "Tender Pack"},
            {"number", bid.number},
            {"editable", canChange},
            {"draft", draft},
            {"print", {{"label", "Print the index"}, {"request", {{"action", "printTenderIndex"}, {"args", json::array({bid.id})}}}}},
            {"savePack", nullptr}};
  if (canChange) {
    page["savePack"] = {{"label", "Save the pack"}, {"request", {{"action", "saveTenderPack"}, {"args", json::array({bid.id})}}}};
  }

  json boqs = json::array({choiceOf("", "None yet")});
  for (const auto& h : BoqService(db).list(businessId)) boqs.push_back(choiceOf(h.id, h.number + " " + h.title));
  json statuses = json::array();
  for (const char* s : {"open", "submitted", "won", "lost", "withdrawn"}) statuses.push_back(choiceOf(s, bidStatusLabel(s)));
  json fields = json::array();
  // Takes each value from the draft under the same key the save request uses; `options` is left
  // out for fields that are not a selection.
  const auto field = [&](const char* key, const char* label, const char* type, json options = nullptr) {
    json f{{"key", key}, {"label", label}, {"type", type}, {"value", draftText(key)}};
    if (!options.is_null()) f["options"] = std::move(options);
    fields.push_back(std::move(f));
  };
  field("title", "Tender", "text");
  field("entity", "Procuring entity", "text");
  field("reference", "Its reference", "text");
  field("closes_at", "Closes", "datetime");
  field("boq_id", "Priced bill of quantities", "select", boqs);
  field("status", "Status", "select", statuses);
  // Read from the draft, so picking "won" brings up the contract field before anything is saved.
  const bool won = draftText("status") == "won";
  if (won) {
    json contracts = json::array({choiceOf("", "Choose")});
    for (const auto& c : ContractsService(db).list(businessId)) contracts.push_back(choiceOf(c.id, c.number + " " + c.title));
    field("contract_id", "The contract it became", "select", contracts);
  }
  page["fields"] = std::move(fields);

  // Every active document, and one an item still points to after it was taken out.
  json documentChoices = json::array({choiceOf("", "Its own copy")});
  for (const auto& d : docs) documentChoices.push_back(choiceOf(d.id, d.title + (d.number ? ", " + *d.number : "")));
  std::set<std::string> offered;
  for (const auto& d : docs) offered.insert(d.id);

  json rows = json::array();
  json requestItems = json::array();
  json problem = nullptr;
  // A named value so that both sides of the choice below are existing objects and the reference
  // binds without copying the draft's items.
  const json noItems = json::array();
  const json& draftItems = draft.contains("items") && draft.at("items").is_array() ? draft.at("items") : noItems;
  for (const json& it : draftItems) {
    const std::string key = args::textOr(it, "key");
    const std::string id = args::textOr(it, "id");
    const auto stored = storedItems.find(id);
    // An id counts only if it is one of this bid's stored items. Any other row is treated as new:
    // no state, no copy link, and no id in the request.
    const TenderItem* saved = stored == storedItems.end() ? nullptr : stored->second;
    const std::string documentId = args::textOr(it, "document_id");
    // A copy for this row alone, because a document no longer in the register may be added to it
    // below.
    json choices = documentChoices;
    if (!documentId.empty() && !offered.count(documentId)) {
      const auto gone = tenders.document(documentId);
      // The id comes from the page and the lookup takes no business, so the owner is compared
      // before the title is shown.
      if (gone && gone->businessId == businessId) choices.push_back(choiceOf(gone->id, gone->title));
    }
    const auto chosen = chosenIn(it);
    // The save button shows the first problem found; each row still reports its own under
    // "fileProblem".
    if (problem.is_null()) problem = chosenProblem(chosen);
    // The state is that of the saved item against the saved closing time, so edits to the row or
    // the date show in it only after saving.
    json mark = saved ? markPill(itemState(*saved, active, bid.closesAt)) : json({{"tone", ""}, {"text", "Save to check"}});
    // An empty document id means the item relies on its own attachment. Only then are the chooser
    // and the copy link offered and a chosen file put in the request, so an item linked to the
    // register sends no file.
    const bool ownCopy = documentId.empty();
    json copy = nullptr;
    if (ownCopy && saved && saved->hasFile && !chosen) copy = packCopyLink("item", saved->id, saved->fileName);
    rows.push_back({{"key", key},
                    {"label", args::textOr(it, "label")},
                    {"documentChoices", std::move(choices)},
                    {"documentId", documentId},
                    {"chooser", ownCopy && canChange},
                    {"copy", std::move(copy)},
                    {"done", args::flag(it, "done").value_or(false)},
                    {"state", std::move(mark)},
                    {"fileProblem", chosenProblem(chosen)}});
    json item{{"label", bs::trimmed(args::textOr(it, "label"))},
              {"document_id", ownCopy ? json(nullptr) : json(documentId)},
              {"done", args::flag(it, "done").value_or(false)}};
    if (saved) item["id"] = saved->id;
    if (chosen && ownCopy) item["file"] = chosenFile(chosen, key);
    requestItems.push_back(std::move(item));
  }
  json itemsCard{{"title", "What it asks for"},
                 {"addLabel", canChange ? json("Add an item") : json(nullptr)},
                 {"columns", {"Item", "From the company documents", "Or attach", "Done", "State on closing", ""}},
                 {"takeOffLabel", canChange ? json("Take off") : json(nullptr)},
                 {"fileLabel", PACK_FILE_LABEL},
                 {"accept", "application/pdf,image/*"},
                 {"rows", std::move(rows)}};
  page["items"] = std::move(itemsCard);
  if (canChange) {
    json request{{"id", bid.id},
                 {"title", bs::trimmed(draftText("title"))},
                 {"entity", packTrimmedOrNull(draftText("entity"))},
                 {"reference", packTrimmedOrNull(draftText("reference"))},
                 {"closes_at", bs::trimmed(draftText("closes_at"))},
                 {"boq_id", packTrimmedOrNull(draftText("boq_id"))},
                 {"status", draftText("status")},
                 {"contract_id", won ? packTrimmedOrNull(draftText("contract_id")) : json(nullptr)},
                 {"notes", packTextOrNull(bid.notes)},
                 {"items", std::move(requestItems)}};
    page["save"] = {{"label", "Save the tender"},
                    {"problem", std::move(problem)},
                    {"request", {{"action", "saveTender"}, {"args", json::array({request})}}},
                    {"doneText", "Saved."}};
  }
  return page;
}

}  // namespace

// Answers one of three shapes: a bare refusal with "allowed" false, a single bid when `given`
// names one in "open", or the main page with documents and bids. What the page has typed arrives
// in "bid" or "doc" and is worked in afresh on each call; nothing is written.
json tenderpackScreenView(const state::StoreState& st, const json& given) {
  json view{{"title", "Tender Pack"}, {"allowed", false}};
  const auto scope = bs::scopeOf(st);
  // The scope is tested first, so the database is asked only once a business is known to be open.
  if (!scope || !bs::contractingOn(st.ctx->db(), scope->businessId)) return view;
  const auto& person = st.currentStaff;
  const bool estimates = data::hasPermission(person, "estimates");
  const bool readsBids = estimates || data::hasPermission(person, "accounting");
  const bool keepsDocuments = estimates || data::hasPermission(person, "settings");
  if (!readsBids && !keepsDocuments) return view;
  view["allowed"] = true;
  data::DbHandle& db = st.ctx->db();
  TendersService tenders(db);
  const auto docs = tenders.documents(scope->businessId);
  const std::string open = given.is_object() ? args::textOr(given, "open") : std::string();
  // Someone who may keep documents but not read bids gets the main page even when a bid is named.
  if (!open.empty() && readsBids) {
    const auto bid = tenders.tender(open);
    // The bid is looked up by id alone, so its business is compared here; another business's bid
    // gets the same answer as one that does not exist.
    if (!bid || bid->businessId != scope->businessId) {
      view["goneText"] = "That tender could no longer be found.";
      view["backLabel"] = "Tender Pack";
      return view;
    }
    view["bid"] = bidPage(db, scope->businessId, *bid, docs, given.value("bid", json()), estimates);
    return view;
  }
  const std::string today = data::todayLocal(st.clock());
  view["main"] = {
      {"heading", "Tender Pack"},
      {"intro",
       "The documents every tender asks for, kept once with their numbers, expiry dates and a copy of each. A tender "
       "is a checklist drawn from them and from its own notice, checked against its closing date, so anything that "
       "will have expired by then shows before the bid goes. What a tender asks for differs by procuring entity: tick "
       "each one from its own notice."},
      {"documents", documentsCard(docs, today, keepsDocuments, given.is_object() ? given.value("doc", json()) : json())},
      {"bids", readsBids ? bidsCard(tenders, scope->businessId, docs, today, estimates) : json(nullptr)}};
  return view;
}

}  // namespace kestro::contracting
