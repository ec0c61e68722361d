/*
 * Answers the till's two estimate dialogs and the print request with JSON built afresh on each
 * call from the store's state and the typed arguments. Saving is described from the cart in the
 * till sale, recalling from the estimates service filtered by the search text. Printing first
 * settles which copy of the estimate is meant, then passes it through estimateDocumentFor, which
 * finds the buyer and builds the document that becomes the job. Nothing here changes an estimate
 * or the cart, and a refused print comes back as an `error` sentence instead of an exception.
 */
#include "app/contracting/ui/estimate_dialogs.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/contracting/estimates.h"
#include "app/data/core_repository.h"
#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/number_text.h"
#include "app/data/rounding.h"
#include "app/sales/cart.h"
#include "app/sales/ui/till_sale.h"
#include "base/text.h"

namespace kestro::contracting {

using nlohmann::json;

namespace {

// A missing key, a value that is not a string and arguments that are not an object read as "". A
// caller that must tell an absent key from an empty one has to test `contains` itself, as
// estimatePrintView does for customerId.
std::string estimateDialogsTextArg(const json& args, const char* key) {
  if (!args.is_object()) return "";
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string todayOf(const state::StoreState& s) { return data::todayLocal(s.clock()); }

json saveAsEstimateView(const state::StoreState& s, const json& args) {
  const std::string base = s.loaded().business ? s.loaded().business->baseCurrency : "USD";
  std::vector<sales::CartLine> cart;
  try {
    cart = sales::tillSale(s).cart;
  } catch (const std::exception&) {
    cart.clear();
  }
  std::int64_t total = 0;
  // The discount belongs to the whole line, so it comes off after quantity and price are
  // multiplied: a line worth 1000 with a discount of 150 adds 850.
  for (const auto& l : cart) total += data::lineAmount(l.quantityMilli, l.unitPrice) - l.discount;
  const std::size_t n = cart.size();
  json customer = nullptr;
  const json& saleCustomer = sales::tillSale(s).customer;
  // A sale customer without an id is not carried over; the dialog then starts with a null customer
  // and a name can be typed.
  if (saleCustomer.is_object() && saleCustomer.contains("id")) {
    customer = {{"id", saleCustomer.value("id", "")}, {"name", saleCustomer.value("name", "")}};
  }
  json v = {
      {"title", "Save as estimate"},
      {"summary", std::to_string(n) + (n == 1 ? " line, " : " lines, ") + data::formatMoney(total, base)},
      {"quotedToLabel", "Quoted to"},
      {"newNameNote", "A name is enough. They do not have to be on the customer list to be quoted."},
      {"customer", customer},
      {"validUntilLabel", "Prices held until"},
      {"validUntil", defaultValidUntil(todayOf(s))},
      {"validUntilNote",
       "After this the quote prints marked as expired. You can still honour it: an expired estimate can be rung "
       "up, it just says so on the face of it."},
      {"leadTimeLabel", "Lead time"},
      {"leadTimePlaceholder", "10 working days from deposit"},
      {"leadTimeNote", "How long the work takes once the customer says yes. Printed on the quotation."},
      {"notesLabel", "Notes"},
      {"notesPlaceholder", "Delivery, what is excluded, anything else they should know"},
      {"notesNote", "Printed on the estimate, under the totals."},
      {"cancelLabel", "Cancel"},
      {"saveLabel", "Save estimate"},
      {"saveEnabled", n > 0},
      {"printLabel", "Print it"},
      {"clearLabel", "Save and clear the till"},
      {"keepLabel", "Keep the cart"},
  };
  // The number arrives once the estimate has been saved. Before that the two saved keys are absent
  // from the answer, not null.
  const std::string number = estimateDialogsTextArg(args, "number");
  if (!number.empty()) {
    v["savedHeading"] = "Saved as " + number;
    v["savedNote"] =
        "Nothing has been sold and no invoice has been issued. Recall it here when the customer comes back to go "
        "ahead, or find it again in the back office under Selling, Estimates.";
  }
  return v;
}

json recallEstimateView(const state::StoreState& s, const json& args) {
  json v = {{"title", "Recall an estimate"},
            {"note",
             "Loading one fills the till at the prices that were quoted. Nothing is sold until you take payment in "
             "the usual way."},
            {"searchPlaceholder", "Search by number or customer…"},
            {"loadLabel", "Load"},
            {"closeLabel", "Close"},
            {"loadFailed", "That estimate could not be loaded."},
            {"rows", json::array()},
            {"empty", nullptr}};
  const auto businessId = s.businessId();
  // With no open business the dialog keeps its full shape and shows the same sentence as an empty
  // list, so the page needs no separate error path.
  if (!s.ctx || !businessId) {
    v["empty"] = "No estimates are waiting for an answer.";
    return v;
  }
  const std::string today = todayOf(s);
  const std::string wanted = data::asciiLower(base::trim(estimateDialogsTextArg(args, "search")));
  // Counts open estimates before the search is applied, which is what lets the closing message
  // tell the two empty cases apart: three waiting and none matching gives "No estimate matches
  // that search.", while none waiting gives the other sentence whatever was typed.
  std::size_t waiting = 0;
  for (const auto& e : EstimatesService(s.ctx->db()).list(*businessId)) {
    // This tests the stored status, not the effective one. An estimate whose prices have lapsed is
    // still stored as open, so it stays in the list and is merely marked further down.
    if (e.convertedSaleId || e.status != "open") continue;
    ++waiting;
    const std::string name = e.customerName.value_or("");
    // A row stays if either its number or its customer name contains the text. The name compared
    // is the stored one, so typing "enquiry" does not find unnamed estimates by the label they are
    // shown under.
    if (!wanted.empty() && data::asciiLower(e.number).find(wanted) == std::string::npos &&
        data::asciiLower(name).find(wanted) == std::string::npos) {
      continue;
    }
    std::string sub = (name.empty() ? std::string("Enquiry") : name) + " · " +
                      (e.createdAt ? data::formatDate(*e.createdAt) : std::string());
    if (effectiveStatus(e, today) == "expired") sub += " · prices lapsed";
    v["rows"].push_back({{"id", e.id}, {"heading", e.number + " · " + data::formatMoney(e.totalMinor, e.currency)},
                         {"sub", sub}});
  }
  if (v["rows"].empty()) {
    v["empty"] = waiting == 0 ? "No estimates are waiting for an answer." : "No estimate matches that search.";
  }
  return v;
}

json estimatePrintView(const state::StoreState& s, const json& args) {
  const auto businessId = s.businessId();
  if (!s.ctx || !businessId || !s.loaded().business) return {{"error", "No business is open."}};
  EstimatesService estimates(s.ctx->db());
  auto estimate = estimates.get(estimateDialogsTextArg(args, "estimateId"));
  // An estimate of another business gets the same answer as one that does not exist. The check
  // comes before the revisions are read, so a kept copy cannot be reached through a foreign id.
  if (!estimate || estimate->businessId != *businessId) return {{"error", "That estimate is no longer on record."}};
  if (args.is_object() && args.contains("revision") && args["revision"].is_number_integer()) {
    const std::int64_t wanted = args["revision"].get<std::int64_t>();
    bool found = false;
    for (auto& r : estimates.revisions(estimate->id)) {
      if (r.revision == wanted) {
        // The kept copy replaces the whole estimate, including its customer and totals, so the
        // page prints as it stood then. The loop's list was fetched once, before this assignment,
        // and is not affected by it.
        estimate = r.estimate;
        found = true;
      }
    }
    if (!found) return {{"error", "That revision is no longer kept."}};
  }
  const std::string customerId = estimateDialogsTextArg(args, "customerId");
  // Three cases: no customerId key means the estimate's own customer on file, a key with an id
  // means that customer, and a key that is null or empty means no customer is looked up at all.
  const auto doc = estimateDocumentFor(s, *estimate, customerId.empty() ? std::nullopt : std::optional(customerId),
                                       !args.is_object() || !args.contains("customerId"));
  return printEstimateJob(doc);
}

}  // namespace

// Needs a loaded business, since it is dereferenced without a test; estimatePrintView checks that
// before calling.
EstimateDocument estimateDocumentFor(const state::StoreState& s, const Estimate& estimate,
                                     const std::optional<std::string>& customerId, bool ownCustomer) {
  std::optional<documents::Buyer> buyer;
  const std::optional<std::string> id = customerId ? customerId : (ownCustomer ? estimate.customerId : std::nullopt);
  if (id && s.ctx) {
    auto customer = data::CoreRepository(s.ctx->db()).customerById(*id);
    // A customer who is gone or belongs to another business leaves the buyer unset, and the
    // document is still built.
    if (customer && customer->businessId == estimate.businessId) buyer = documents::buyerOf(customer);
  }
  EstimateDocumentInputs in{estimate, *s.loaded().business,
                            s.loaded().branch ? &*s.loaded().branch : nullptr, todayOf(s),
                            s.loaded().paymentDetails, buyer};
  return estimateDocumentModel(in);
}

std::vector<std::pair<std::string, EstimateViewQuery>> estimateDialogViewQueries() {
  return {{"view.saveAsEstimate", saveAsEstimateView},
          {"view.recallEstimate", recallEstimateView},
          {"view.estimatePrint", estimatePrintView}};
}

}  // namespace kestro::contracting
