/*
 * Supplies the dialog that attaches a buyer to a sale: the searchable list of customers, the form
 * for a new one, and the check that turns that form into a customer record. The functions work
 * only on the values passed in and save nothing, so storing and attaching the buyer are left to
 * the caller. A blank TIN or VAT number is treated as none throughout.
 */
#include "app/sales/ui/payment_buyer.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "app/data/ids.h"
#include "app/fiscal/receipt.h"
#include "app/state/view.h"
#include "base/text.h"

namespace kestro::sales {

using nlohmann::json;

namespace {

// The cast to unsigned char matters: `std::tolower` is undefined for negative values, which plain
// char can give for bytes outside ASCII. Folding goes byte by byte, so accented UTF-8 letters keep
// their case.
std::string buyerLower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::optional<std::string> trimmedOrNone(std::string_view text) {
  std::string t(base::trim(text));
  if (t.empty()) return std::nullopt;
  return t;
}

bool hasText(const std::optional<std::string>& t) { return t && !base::trim(*t).empty(); }

// The name is compared in lower case, the TIN and VAT number exactly as typed, so "acme" finds
// "ACME" but letters in a VAT number must match in case. An empty search matches everyone.
bool matches(const data::Customer& c, const std::string& needle, const std::string& typed) {
  if (needle.empty()) return true;
  if (buyerLower(c.name).find(needle) != std::string::npos) return true;
  if (c.tin && c.tin->find(typed) != std::string::npos) return true;
  return c.vatNumber && c.vatNumber->find(typed) != std::string::npos;
}

}  // namespace

json buyerDialogView(const std::vector<data::Customer>& customers, std::string_view search,
                     const std::optional<data::Customer>& attached) {
  const std::string typed(base::trim(search));
  const std::string needle = buyerLower(typed);
  json rows = json::array();
  std::size_t active = 0;
  for (const auto& c : customers) {
    if (!c.active) continue;
    // Counted before the search filter, so the empty list can tell its two causes apart: three
    // active customers and no hit gives "No buyer matches that search.", while only inactive ones
    // gives "No buyers recorded yet."
    ++active;
    if (!matches(c, needle, typed)) continue;
    std::string detail = hasText(c.tin) ? "TIN " + *c.tin : "no TIN";
    if (hasText(c.vatNumber)) detail += " · VAT " + *c.vatNumber;
    rows.push_back({{"customer", state::customerView(c)},
                    {"name", c.name},
                    {"detail", detail},
                    {"warning", hasText(c.tin) ? json(nullptr) : json("Will not appear in the buyer block")},
                    {"attachLabel", "Attach"}});
  }
  json empty = nullptr;
  if (rows.empty()) empty = active == 0 ? "No buyers recorded yet." : "No buyer matches that search.";
  return json{{"title", "Buyer"},
              {"searchPlaceholder", "Search by name, TIN or VAT number"},
              {"hint",
               "A buyer needs a TIN before their details can be sent to ZIMRA. Without one the sale is still recorded "
               "against them, but the invoice carries no buyer block, so they cannot use it to claim input tax."},
              {"attached", attached ? json("Currently attached: " + attached->name) : json(nullptr)},
              {"removeLabel", "Remove"},
              {"newLabel", "+ New buyer"},
              {"rows", std::move(rows)},
              {"empty", std::move(empty)},
              {"form", newBuyerFormView()}};
}

// The keys are the member names of `NewBuyerForm` that `checkNewBuyer` reads.
json newBuyerFormView() {
  return json{{"fields",
               json::array({{{"key", "name"}, {"label", "Registered name *"}, {"placeholder", ""}},
                            {{"key", "tin"}, {"label", "TIN"}, {"placeholder", "10 digits"}},
                            {{"key", "vatNumber"}, {"label", "VAT number"}, {"placeholder", ""}},
                            {{"key", "address"}, {"label", "Address"}, {"placeholder", ""}},
                            {{"key", "city"}, {"label", "City"}, {"placeholder", ""}},
                            {{"key", "phone"}, {"label", "Phone"}, {"placeholder", ""}}})},
              {"hint",
               "The registered name and TIN are what ZIMRA matches the buyer on, so they must be the buyer's own "
               "registered details, not a trading name or a contact person."},
              {"saveLabel", "Save and attach"},
              {"cancelLabel", "Cancel"},
              {"saveFailed", "Could not save the buyer."}};
}

// Stops at the first failure, name before TIN, with `error` set and no customer filled in. The
// time comes from the caller.
NewBuyerCheck checkNewBuyer(const NewBuyerForm& form, const std::string& businessId, const std::string& now) {
  NewBuyerCheck out;
  const auto name = trimmedOrNone(form.name);
  if (!name) {
    out.error = "A buyer needs a name.";
    return out;
  }
  const fiscal::FieldCheck tin = fiscal::checkTin(form.tin);
  if (!tin.ok) {
    out.error = tin.error;
    return out;
  }
  data::Customer c;
  // A fresh id is made on each successful check, so checking the same form twice yields two
  // separate customers.
  c.id = data::newId();
  c.businessId = businessId;
  c.name = *name;
  // Optional fields left blank or holding only spaces are stored as none, not as empty text.
  c.phone = trimmedOrNone(form.phone);
  c.vatNumber = trimmedOrNone(form.vatNumber);
  c.tin = trimmedOrNone(form.tin);
  c.addressLine1 = trimmedOrNone(form.address);
  c.city = trimmedOrNone(form.city);
  c.email = std::nullopt;
  c.creditLimit = 0;
  c.active = true;
  c.createdAt = now;
  out.customer = std::move(c);
  return out;
}

}  // namespace kestro::sales
