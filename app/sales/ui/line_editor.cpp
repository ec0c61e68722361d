/*
 * Turns what the cashier typed for one cart line into a checked edit, draws the editor from it and
 * applies it to the sale. The typed text is picked out of the page's arguments, then `lineEdit`
 * works out the resulting numbers and whether a manager must approve. The view and the apply step
 * both go through `lineEdit` with the business's threshold, so the approval the screen asks for
 * follows the rule that applying enforces. Applying finds the line again by its key, because the
 * cart may have changed since the editor was drawn.
 */
#include "app/sales/ui/line_editor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "app/sales/cart.h"
#include "app/data/money.h"
#include "app/data/quantity.h"
#include "app/data/rounding.h"
#include "app/state/audit.h"
#include "app/data/permissions.h"
#include "app/state/store.h"
#include "app/sales/ui/till_sale.h"

namespace kestro::sales {

using nlohmann::json;

namespace {

// Numbers are taken as well as text: 4.5 becomes "4.5" and goes through the same parsing as typed
// input. A missing key or another type, null included, gives none, which keeps the line's value.
// Text is cut to 40 bytes.
std::optional<std::string> lineEditorTextField(const json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>().substr(0, 40);
  if (it->is_number()) return it->dump();
  return std::nullopt;
}

std::string oneDecimal(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", value);
  return buf;
}

std::string lineEditorCurrencyOf(const state::StoreState& s, const CartLine& line) {
  if (line.pricedIn) return *line.pricedIn;
  return s.loaded().business ? s.loaded().business->baseCurrency : std::string("USD");
}

// Returns a copy, so the line found stays usable while later store calls change the cart.
std::optional<CartLine> lineOf(const state::StoreState& s, const std::string& key) {
  for (const auto& l : tillSale(s).cart) {
    if (cartLineKey(l) == key) return l;
  }
  return std::nullopt;
}

std::string thresholdText(double pct) {
  // 10 reads "10", 12.5 reads "12.5".
  std::string t = oneDecimal(pct);
  if (t.size() > 2 && t.ends_with(".0")) t.resize(t.size() - 2);
  return t;
}

}  // namespace

LineEditInput lineEditInput(const json& args) {
  return {lineEditorTextField(args, "quantity"), lineEditorTextField(args, "unitPrice"), lineEditorTextField(args, "discount")};
}

// The 10 applies when no business is loaded. A loaded business's figure is used as it stands, even
// 0, at which every discount above zero needs approval.
double discountThreshold(const state::StoreState& s) {
  return s.loaded().business ? s.loaded().business->discountThresholdPct : 10.0;
}

// Starts from the line's own values, so a field that is left out or does not read keeps them, and
// the view can still show a total while `valid` is false.
LineEdit lineEdit(const CartLine& line, const LineEditInput& input, double thresholdPct) {
  LineEdit e;
  e.quantityMilli = line.quantityMilli;
  e.unitPrice = line.unitPrice;
  e.discount = line.discount;
  if (input.quantity) {
    const auto q = data::parseQtyInput(*input.quantity);
    // Zero is accepted, because applying a quantity of 0 removes the line.
    if (!q || *q < 0 || *q > MAX_LINE_QUANTITY_MILLI) {
      e.valid = false;
      e.error = "Enter the quantity as a number, up to three places after the point.";
    } else {
      e.quantityMilli = *q;
    }
  }
  // Text that does not parse and an amount out of range end in the same catch, which leaves `into`
  // untouched. The error is set only while the edit is still valid, so the first bad field, in the
  // order quantity, price, discount, is the one reported.
  auto money = [&](const std::optional<std::string>& text, std::int64_t& into, const char* error) {
    if (!text) return;
    try {
      const std::int64_t v = data::parseMoney(*text);
      if (v < 0 || v > MAX_LINE_PRICE_MINOR) throw std::invalid_argument("out of range");
      into = v;
    } catch (const std::exception&) {
      if (e.valid) e.error = error;
      e.valid = false;
    }
  };
  money(input.unitPrice, e.unitPrice, "Enter the unit price as an amount, such as 4.50.");
  money(input.discount, e.discount, "Enter the discount as an amount, such as 0.50.");

  const std::int64_t amount = data::lineAmount(e.quantityMilli, e.unitPrice);
  // The inner max keeps the upper bound from falling below 0, which `std::clamp` requires. A
  // discount of 1200 on an amount of 900 becomes 900.
  e.discount = std::clamp<std::int64_t>(e.discount, 0, std::max<std::int64_t>(0, amount));
  // The catalogue price is no measure for a line priced in another currency, so the price already
  // on such a line serves as its reference.
  e.referencePrice = line.pricedIn ? line.unitPrice : line.product.sellingPrice;
  e.discountPercent = amount > 0 ? static_cast<double>(e.discount) / static_cast<double>(amount) * 100.0 : 0.0;
  // Compares with the reference, not with the line's present price: a catalogue line whose price
  // was changed earlier counts as an override again even when only its quantity is edited.
  e.priceOverride = e.unitPrice != e.referencePrice;
  // Strictly above: 90 off 900 is 10% and passes a threshold of 10, while 225 off 900 is 25% and
  // needs approval.
  e.discountNeedsApproval = e.discountPercent > thresholdPct;
  return e;
}

// One record covers both kinds of override. When both apply, the action is "price_override" and
// the detail carries the two, as in "price 4.50 -> 4.00, discount 20%".
json overrideAuditEntry(const CartLine& line, const LineEdit& e) {
  std::string detail = line.product.name + ": ";
  bool first = true;
  if (e.priceOverride) {
    detail += "price " + data::formatMinor(e.referencePrice) + " -> " + data::formatMinor(e.unitPrice);
    first = false;
  }
  if (e.discountNeedsApproval) {
    if (!first) detail += ", ";
    detail += "discount " + std::to_string(data::roundHalfAway(e.discountPercent)) + "%";
  }
  return {{"action", e.priceOverride ? "price_override" : "discount_override"},
          {"entity", "product"},
          {"entityId", line.product.id},
          {"detail", detail}};
}

// `initial` holds the values now on the line, while the total, the discount text and the notes
// follow what is typed.
json lineEditorView(const state::StoreState& s, const std::string& key, const LineEditInput& input) {
  const auto line = lineOf(s, key);
  if (!line) return nullptr;
  const double threshold = discountThreshold(s);
  const LineEdit e = lineEdit(*line, input, threshold);
  const std::string currency = lineEditorCurrencyOf(s, *line);
  const std::int64_t amount = data::lineAmount(e.quantityMilli, e.unitPrice);
  json notes = json::array();
  if (e.priceOverride) notes.push_back("Price override needs manager approval.");
  if (e.discountNeedsApproval) notes.push_back("Discount above " + thresholdText(threshold) + "% needs manager approval.");
  json out = {{"key", key},
              {"title", line->product.name},
              {"fields",
               {{"quantity", "Quantity"},
                {"unitPrice", "Unit price (" + currency + ")"},
                {"discount", "Line discount (" + currency + ")"}}},
              {"initial",
               {{"quantity", data::formatQty(line->quantityMilli)},
                {"unitPrice", data::formatMinor(line->unitPrice)},
                {"discount", data::formatMinor(line->discount)}}},
              {"valid", e.valid},
              {"error", e.error},
              {"lineTotal", "Line total " + data::formatMoney(std::max<std::int64_t>(0, amount - e.discount), currency)},
              {"discountText", e.discount > 0 ? json("Discount " + oneDecimal(e.discountPercent) + "%") : json(nullptr)},
              {"notes", notes},
              {"needsApproval", e.needsApproval()},
              {"apply", e.needsApproval() ? "Apply (needs approval)" : "Apply"},
              {"remove", "Remove line"},
              {"cancel", "Cancel"}};
  // The price wording wins when both overrides apply; `notes` still lists each of them.
  if (e.needsApproval()) {
    out["approval"] = {{"title", "Approve override"},
                       {"text", e.priceOverride ? std::string("A price override requires a manager or owner PIN.")
                                                : "A discount above " + thresholdText(threshold) +
                                                      "% requires a manager or owner PIN."}};
  } else {
    out["approval"] = nullptr;
  }
  return out;
}

// All refusals come before the first write, so a refused edit leaves neither an audit record nor a
// changed cart.
json applyLineEdit(state::Store& store, const std::string& key, const LineEditInput& input,
                   const std::optional<std::string>& approverId) {
  const auto st = store.state();
  const auto line = lineOf(*st, key);
  if (!line) return {{"ok", false}, {"error", "That line is no longer in the sale."}};
  const LineEdit e = lineEdit(*line, input, discountThreshold(*st));
  if (!e.valid) return {{"ok", false}, {"error", e.error}};
  std::optional<data::Staff> approver;
  if (e.needsApproval()) {
    for (const auto& p : st->loaded().staff) {
      // Without an approver id nobody matches. The person is looked up in the loaded staff here,
      // so an id alone is not enough: they must be active and hold "approve" at this moment.
      if (approverId && p.id == *approverId && p.active && data::hasPermission(&p, "approve")) approver = p;
    }
    if (!approver) return {{"ok", false}, {"error", "A manager or owner must approve this change."}};
  }
  if (approver) {
    // Recorded before the change shows, so no approved override is ever on screen unrecorded.
    // Written here rather than through `logAudit`, which takes an approver only from a PIN typed
    // in the same call: this approver's PIN was checked by `verifyManager` moments ago.
    const json entry = overrideAuditEntry(*line, e);
    state::LegacyAuditEntry audit;
    audit.action = entry["action"].get<std::string>();
    audit.entity = entry["entity"].get<std::string>();
    audit.entityId = entry["entityId"].get<std::string>();
    audit.detail = entry["detail"].get<std::string>();
    audit.approvedById = approver->id;
    const auto now = store.state();
    state::writeLegacyAudit(now->ctx, now->businessId(),
                            now->currentStaff ? std::optional<std::string>(now->currentStaff->id) : std::nullopt,
                            audit, store.clock());
  }
  // The price first, so the discount is clamped against the new amount.
  store.call("setPrice", json::array({key, e.unitPrice}));
  // The quantity goes in before the discount for the same reason as the price: going from 1 to 3
  // at 2.00, a discount of 5.00 fits the new amount of 6.00 but not the old 2.00.
  if (e.quantityMilli == 0) {
    store.call("removeFromCart", json::array({key}));
  } else {
    store.call("setQty", json::array({key, e.quantityMilli}));
    store.call("setDiscount", json::array({key, e.discount}));
  }
  return {{"ok", true}};
}

}  // namespace kestro::sales
