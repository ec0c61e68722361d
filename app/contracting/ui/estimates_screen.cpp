/*
 * Assembles the Estimates screen and its revisions dialog as JSON from the store's state and what
 * the page sends. The draft being written is not held here: the page passes it in with each
 * request, may add one `op` to apply to it, and gets any changed draft back in `opResult` to send
 * the next time. The editor part turns the draft into display text and the `request` a save would
 * need, while the list part joins estimates to their live projects. Nothing is saved from here;
 * saving, deleting and starting a project are left to the store's actions.
 */
#include "app/contracting/ui/estimates_screen.h"

#include <map>

#include <nlohmann/json.hpp>

#include "app/contracting/estimate_draft.h"
#include "app/contracting/estimates.h"
#include "app/contracting/projects_service.h"
#include "app/contracting/ui/estimate_phone.h"
#include "app/data/core_repository.h"
#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/product_kinds.h"
#include "app/data/typed_input.h"
#include "app/data/permissions.h"
#include "app/sales/ui/till_sale.h"
#include "app/state/failure_sentence.h"

namespace kestro::contracting {

using nlohmann::json;

namespace {

std::string textArg(const json& args, const char* key) {
  if (!args.is_object()) return "";
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Returns a reference, to a shared null when the key is missing or `j` is not an object, so calls
// can be followed by type tests without checks for presence. A found member lives inside `j`,
// which must outlast the reference.
const json& member(const json& j, const char* key) {
  static const json none;
  if (!j.is_object()) return none;
  auto it = j.find(key);
  return it == j.end() ? none : *it;
}

// An unreadable date becomes an empty cell, so that one bad record does not take the whole list
// down.
std::string dayOf(const OptText& iso) {
  if (!iso || iso->empty()) return "";
  try {
    return data::formatDate(*iso);
  } catch (const std::exception&) {
    return "";
  }
}

// Decides what can be added to a draft, both in the chooser and again when the add is carried out.
// Lines already on a draft are not tested with it and stay.
bool sellable(const data::Product& p) { return p.active && data::productKind(p.kind) != "ingredient"; }

std::string baseOf(const state::StoreState& s) {
  return s.loaded().business ? s.loaded().business->baseCurrency : "USD";
}

// The currency the draft is quoted in: the edited estimate's own, else the till's, else the base.
std::string draftCurrency(const state::StoreState& s, const EstimateDraft& d) {
  if (!d.editingCurrency.empty()) return d.editingCurrency;
  return sales::tillSale(s).invoiceCurrency.value_or(baseOf(s));
}

// A line's product by its id, from the file's key when there is one: a walk of the catalogue for
// each line costs as much as the catalogue is long.
std::optional<std::string> productNameById(const state::StoreState& s, const std::string& id) {
  // With a database open its answer is final: an id without a row gives none and the loaded
  // catalogue is not searched. The walk below serves a state without a context.
  if (s.ctx) {
    const std::optional<data::Row> row = s.ctx->db().queryOne("SELECT name FROM product WHERE id = ?1", {id});
    if (!row) return std::nullopt;
    return row->text("name");
  }
  for (const auto& p : s.loaded().allProducts) {
    if (p.id == id) return p.name;
  }
  return std::nullopt;
}

json editorView(const state::StoreState& s, const EstimateDraft& d, const json& chooser) {
  const auto& loaded = s.loaded();
  const std::string base = baseOf(s);
  // Without a loaded business, prices are taken to include VAT; opResult assumes the same when it
  // opens an estimate.
  const bool inclusive = !loaded.business || loaded.business->pricesIncludeVat;
  const std::string currency = draftCurrency(s, d);
  json v;
  // An edit promises the next number: at revision 3 the heading says 3, the save button says "Save
  // revision 4" and the note says the copy of 3 is kept.
  if (d.editingId) {
    v["heading"] = "Editing " + d.editingNumber + ", revision " + std::to_string(d.editingRevision);
    v["revisionNote"] = "It keeps its number. Saving makes it revision " + std::to_string(d.editingRevision + 1) +
                        ", and the copy of revision " + std::to_string(d.editingRevision) +
                        " is kept so it can be printed again.";
  } else {
    v["heading"] = "New estimate";
    v["revisionNote"] = nullptr;
  }
  json products = json::array();
  for (const auto& p : loaded.products) {
    if (!sellable(p)) continue;
    // Catalogue prices are labelled in the base currency even when the draft is quoted in another.
    products.push_back({{"id", p.id}, {"label", p.name + " (" + data::formatMoney(p.sellingPrice, base) + ")"}});
  }
  const std::string chosen = textArg(chooser, "productId");
  // The add button needs a chosen product and a quantity that reads as a number above zero, so
  // blank, unreadable and 0 keep it disabled.
  const auto qty = data::readQuantityText(textArg(chooser, "quantity"));
  v["chooser"] = {{"productLabel", "Product"},
                  {"chooseLabel", "Choose a product"},
                  {"products", std::move(products)},
                  {"quantityLabel", "Quantity"},
                  {"addLabel", "Add line"},
                  {"addEnabled", !chosen.empty() && qty && *qty.value > 0}};
  v["columns"] = {"Item", "Qty", inclusive ? "Price each" : "Price each before VAT", ""};
  json lines = json::array();
  for (const auto& l : d.lines) {
    // A line whose product cannot be found keeps its place under this text, so its quantity and
    // price stay visible and it can be removed.
    std::string item = "A product no longer listed";
    if (const std::optional<std::string> name = productNameById(s, l.productId)) item = *name;
    // A line that names no currency of its own is priced in the base one. The note appears when
    // that differs from the draft's: a USD line on a ZAR draft reads "USD, converted to ZAR". Just
    // the label is made here; the price is shown as the draft holds it.
    const std::string lineCurrency = l.pricedIn.value_or(base);
    lines.push_back({{"key", l.key},
                     {"item", item},
                     {"discountNote", l.discount > 0 ? json("Discount " + data::formatMoney(l.discount, lineCurrency) + " kept")
                                                     : json(nullptr)},
                     {"quantity", l.quantity},
                     {"price", l.price},
                     {"priceNote", lineCurrency != currency ? json(lineCurrency + ", converted to " + currency)
                                                            : json(nullptr)}});
  }
  v["lines"] = std::move(lines);
  v["removeLabel"] = "Remove";
  v["noLines"] = "No lines yet.";
  v["quotedToLabel"] = "Quoted to";
  v["newNameNote"] = "Not a customer yet. An account is opened in this name when the deposit is taken.";
  v["validUntilLabel"] = "Prices held until";
  v["leadTimeLabel"] = "Lead time";
  v["leadTimePlaceholder"] = "10 working days from deposit";
  v["notesLabel"] = "Notes";
  v["notesPlaceholder"] = "Delivery, what is excluded";
  v["pricingNote"] = d.editingId
                         ? "Lines already on it keep the prices quoted. A line added is priced from the catalogue as it stands now."
                         : "Priced from the catalogue as it stands now, and held at those prices on the estimate.";
  v["cancelLabel"] = "Cancel";
  v["saveLabel"] = d.editingId ? "Save revision " + std::to_string(d.editingRevision + 1) : std::string("Save estimate");
  // Follows draftSavable alone. Whether the request could be built is told separately by `request`
  // and `problem`.
  v["saveEnabled"] = draftSavable(d);
  // A draft that is not yet savable has neither a request nor a problem. One that passes that test
  // but is refused by draftRequest has its exception turned into a sentence in `problem`, so the
  // editor stays on screen with what was typed.
  try {
    v["request"] = draftSavable(d) ? draftRequest(d) : json(nullptr);
    v["problem"] = nullptr;
  } catch (const std::exception& e) {
    v["request"] = nullptr;
    v["problem"] = state::caughtFailure("view.estimates", e);
  }
  return v;
}

json listView(const state::StoreState& s, const std::string& businessId, const std::string& today) {
  data::DbHandle& db = s.ctx->db();
  // Built once before the rows, so finding an estimate's project is a lookup and not a search
  // through the projects for each row.
  std::map<std::string, std::string> projectByEstimate;
  try {
    for (const auto& p : ProjectsService(db).list(businessId)) {
      // A cancelled project is left out, so its estimate can be started again. If several live
      // ones name the same estimate, emplace keeps the first in the service's order.
      if (p.estimateId && p.status != "cancelled") projectByEstimate.emplace(*p.estimateId, p.number);
    }
  } catch (const std::exception&) {
    projectByEstimate.clear();  // no project numbers are shown
  }
  json rows = json::array();
  for (const auto& e : EstimatesService(db).list(businessId)) {
    // The effective status depends on today and is what the row displays. The start and status
    // buttons use the stored `e.status` instead, so an open estimate whose prices have lapsed
    // shows as expired yet can still be started or declined.
    const std::string status = effectiveStatus(e, today);
    // One answer drives two fields: no reason means the row is editable, and a reason closes
    // editing and becomes the tooltip on copying, the way left to reuse the estimate.
    const auto locked = estimateLockedReason(e, today);
    const auto project = projectByEstimate.find(e.id);
    const bool live = project != projectByEstimate.end();
    json row = {
        {"id", e.id},
        {"number", e.number},
        {"revision", e.revision},
        {"revisionNote", e.revision > 1 ? json("revision " + std::to_string(e.revision)) : json(nullptr)},
        {"quotedTo", e.customerName && !e.customerName->empty() ? *e.customerName : std::string("Enquiry")},
        {"date", dayOf(e.createdAt)},
        {"validUntil", e.validUntil && !e.validUntil->empty() ? dayOf(e.validUntil) : std::string("-")},
        {"total", data::formatMoney(e.totalMinor, e.currency)},
        {"status", estimateStatusLabel(status)},
        {"statusNote", status == "expired" ? json("prices lapsed") : json(nullptr)},
        {"editable", !locked},
        {"copyTooltip", locked ? json(*locked) : json(nullptr)},
        {"hasRevisions", e.revision > 1},
        {"projectText", live ? json("Project " + project->second) : json(nullptr)},
        {"canStart", e.status != "declined" && !e.convertedSaleId && !live},
        {"canDelete", !e.convertedSaleId},
    };
    // Open and declined lead to each other. Any other stored status, such as accepted, has no
    // button here. `status` is the value to set, and `done` the sentence to show afterwards.
    if (e.status == "open") {
      row["statusAction"] = {{"label", "Declined"}, {"status", "declined"}, {"done", e.number + " marked as declined."}};
    } else if (e.status == "declined") {
      row["statusAction"] = {{"label", "Reopen"}, {"status", "open"}, {"done", e.number + " marked as open."}};
    } else {
      row["statusAction"] = nullptr;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Works out one step the page asks for and returns just the keys that step yields: a `draft`, a
// `message`, a `depositBp` or an `error`. An unknown kind gives null. The draft passed in is not
// altered; a changed one is returned.
json opResult(const state::StoreState& s, const EstimateDraft& draft, const json& op, const std::string& today) {
  const std::string kind = textArg(op, "kind");
  const auto& loaded = s.loaded();
  if (kind == "new") return {{"draft", draftJson(newDraft(today))}};
  if (kind == "add") {
    for (const auto& p : loaded.products) {
      // The product is looked up and tested again, since the page's list may be older than the
      // catalogue. If it is gone or no longer sellable, the draft comes back as it was.
      if (p.id == textArg(op, "productId") && sellable(p)) {
        return {{"draft", draftJson(addToDraft(draft, p, textArg(op, "quantity")))}};
      }
    }
    return {{"draft", draftJson(draft)}};
  }
  if (kind == "open") {
    const auto e = EstimatesService(s.ctx->db()).get(textArg(op, "estimateId"));
    if (!e || !s.businessId() || e->businessId != *s.businessId()) {
      return {{"error", "That estimate is no longer on record."}};
    }
    // Anything but a true boolean means editing the estimate itself, which keeps its number; a
    // copy begins a new one.
    const bool copy = member(op, "copy").is_boolean() && member(op, "copy").get<bool>();
    const auto customers = data::CoreRepository(s.ctx->db()).listCustomers(e->businessId);
    const bool inclusive = !loaded.business || loaded.business->pricesIncludeVat;
    // Opening is given `allProducts`, not the shorter choice the chooser offers. What could not be
    // carried over is collected in `leftOff` and told to the user through the message.
    const OpenedDraft opened = openDraft(*e, copy, loaded.allProducts, customers, inclusive, baseOf(s), today);
    const auto message = leftOffMessage(opened.leftOff);
    return {{"draft", draftJson(opened.draft)}, {"message", message ? json(*message) : json(nullptr)}};
  }
  if (kind == "saved") {
    // The save has already happened by now, so an estimate that cannot be read back costs just the
    // message and is not reported as a failure.
    try {
      return {{"message", savedMessage(draft, estimateFromJson(member(op, "estimate")))}};
    } catch (const std::exception&) {
      return {{"message", nullptr}};
    }
  }
  if (kind == "imported") return {{"message", phoneEstimateTakenMessage(member(op, "result"))}};
  if (kind == "deposit") {
    // Typed text becomes basis points, hundredths of a percent, so 30% is 3000. Text that gives no
    // deposit returns null.
    const auto bp = depositBasisPoints(textArg(op, "text"));
    return {{"depositBp", bp ? json(*bp) : json(nullptr)}};
  }
  // This words a start that has already been made, from the numbers the page passes in; no project
  // is created or looked up.
  if (kind == "started") {
    const json& bp = member(op, "depositBp");
    const std::string percent = bp.is_number_integer() ? percentText(bp.get<std::int64_t>()) : "";
    return {{"message", textArg(op, "number") + " accepted and started as project " + textArg(op, "projectNumber") +
                            ", with a " + percent +
                            "% deposit. Take the deposit and issue the invoice from Projects."}};
  }
  return nullptr;
}

}  // namespace

json estimatesScreenView(const state::StoreState& s, const json& args) {
  json v = {
      {"title", "Estimates"},
      {"intro",
       "What has been quoted, and what came of it. An estimate sells nothing: no stock moves, no VAT is declared and "
       "no fiscal invoice is issued until the customer accepts and it is rung up at the till. Write one below from "
       "the catalogue, or from a cart at the till."},
      {"allowed", data::hasPermission(s.currentStaff, "estimates")},
  };
  const auto businessId = s.businessId();
  // A refused view holds just the title, the intro and `allowed` false, so the page must test
  // `allowed` before reading the rows. A person with the permission but no open business gets the
  // same answer.
  if (!s.ctx || !businessId || !v["allowed"].get<bool>()) {
    v["allowed"] = false;
    return v;
  }
  // Read once and handed on, so the statuses in the list and the dates in a new draft cannot fall
  // on different days when midnight passes during the call.
  const std::string today = data::todayLocal(s.clock());
  const json& draftArg = member(args, "draft");
  const EstimateDraft draft = draftFromJson(draftArg);
  v["writeLabel"] = "Write an estimate";
  v["phones"] = estimatePhonePieces(member(args, "relayLast"));
  // The editor appears when the page sent a draft object; without one it is null and the screen
  // shows the list alone. It shows the draft as sent: a change made by `op` below is seen once the
  // page sends the returned draft back.
  v["editor"] = draftArg.is_object() ? editorView(s, draft, member(args, "chooser")) : json(nullptr);
  v["columns"] = {"Number", "Quoted to", "Date", "Valid until", "Total", "Status", ""};
  v["rows"] = listView(s, *businessId, today);
  v["empty"] = v["rows"].empty()
                   ? json("No estimates yet. Write one above, or build a cart at the till and choose Save as estimate.")
                   : json(nullptr);
  v["labels"] = {{"print", "Print"},
                 {"edit", "Edit"},
                 {"copy", "Copy as a new estimate"},
                 {"history", "History"},
                 {"revisions", "Revisions"},
                 {"start", "Accepted: start project"},
                 {"deposit", "Deposit"},
                 {"deposit30", "30%"},
                 {"deposit50", "50%"},
                 {"otherDeposit", "%"},
                 {"cancel", "Cancel"},
                 {"delete", "Delete"},
                 {"reallyDelete", "Really delete"},
                 {"notStarted", "The project was not started."}};
  const json& op = member(args, "op");
  v["opResult"] = op.is_object() ? opResult(s, draft, op, today) : json(nullptr);
  return v;
}

json estimateRevisionsView(const state::StoreState& s, const json& args) {
  json v = {{"reading", "Reading the revisions."},
            {"failedHeading", "Could not read the revisions"},
            {"empty", nullptr},
            {"columns", {"Revision", "Saved", "By", "Lines", "Total", ""}},
            {"rows", json::array()},
            {"foot", "What changed in each revision, line by line, is under History on the estimate."},
            {"closeLabel", "Close"}};
  const auto businessId = s.businessId();
  // The estimate is fetched just when a business is open, so a found one proves businessId is set
  // and the comparison below may dereference it.
  const auto e = s.ctx && businessId ? EstimatesService(s.ctx->db()).get(textArg(args, "estimateId")) : std::nullopt;
  if (!e || e->businessId != *businessId) {
    v["title"] = "Revisions";
    v["error"] = "That estimate is no longer on record.";
    return v;
  }
  v["title"] = "Revisions of " + e->number;
  auto revisions = EstimatesService(s.ctx->db()).revisions(e->id);
  // Walked backwards because the service gives the copies in revision order and the dialog shows
  // the newest first.
  for (auto it = revisions.rbegin(); it != revisions.rend(); ++it) {
    v["rows"].push_back({{"revision", it->revision},
                         {"label", std::to_string(it->revision) + (it->revision == e->revision ? " (current)" : "")},
                         {"saved", dayOf(it->savedAt)},
                         {"by", it->savedByName.value_or("-")},
                         {"lines", it->estimate.lines.size()},
                         {"total", data::formatMoney(it->estimate.totalMinor, it->estimate.currency)},
                         {"printLabel", "Print revision " + std::to_string(it->revision)}});
  }
  if (revisions.empty()) v["empty"] = "No earlier copies are kept for this estimate.";
  return v;
}

}  // namespace kestro::contracting
