/*
 * Turns a branch's stock batches into the page of expired and soon expiring stock.
 * `expiryScreenView` checks access, reads the branch's layers and has `expiryWatch` sort them by
 * date against the clock and the chosen window. The result goes to `expiryView`, which only
 * formats it and needs no database. A refusal gives just the title and `allowed` false.
 */
#include "app/stock/ui/expiry_screen.h"

#include <nlohmann/json.hpp>

#include "app/data/money.h"
#include "app/data/quantity.h"
#include "app/data/permissions.h"
#include "app/stock/stock_layers.h"
#include "base/clock.h"
#include "base/json_args.h"

namespace kestro::stock {

using nlohmann::json;

namespace {

// One row shape serves both tables, expired and expiring.
json expiryTableRow(const ExpiryRow& r, const std::string& currency) {
  // The sign is dropped because the table's heading already says "Days ago" or "Days left": -3
  // shows as 3.
  const std::int64_t days = r.days < 0 ? -r.days : r.days;
  return json{{"layerId", r.layer.id},
              {"product", r.productName},
              {"batch", r.layer.batch_ref && !r.layer.batch_ref->empty() ? *r.layer.batch_ref : std::string("-")},
              {"expiry", r.layer.expiry_date.value_or("")},
              {"days", days},
              {"flagged", r.flagged},
              {"qty", data::formatQty(r.layer.qty_remaining)},
              {"costValue", data::formatMoney(r.costValueMinor, currency)}};
}

// Keeps the order of the rows it is given; an empty list gives an empty array, not null.
json expiryRows(const std::vector<ExpiryRow>& rows, const std::string& currency) {
  json out = json::array();
  for (const ExpiryRow& r : rows) out.push_back(expiryTableRow(r, currency));
  return out;
}

}  // namespace

// `allowed` is not set here; the caller adds it. `fefo` changes only the remark on undated stock.
json expiryView(const ExpiryWatch& w, const std::string& currency, bool fefo) {
  const std::string win = std::to_string(w.window);
  json windows = json::array();
  for (int d : EXPIRY_WINDOWS) {
    // Marked by an exact match, so a window that is not among the choices leaves none of them
    // marked.
    windows.push_back({{"days", d}, {"label", std::to_string(d) + " days"}, {"chosen", d == w.window}});
  }
  // `expiredNote` and `undated` start as null, so both keys are there even when the conditions
  // below leave them unfilled.
  json view{{"title", "Expiry Alerts"},
            {"window", w.window},
            {"windows", windows},
            {"today", w.today},
            {"figures",
             json::array({{{"label", "Expired batches"}, {"value", std::to_string(w.expired.size())}},
                          {{"label", "Value expired"}, {"value", data::formatMoney(w.valueExpiredMinor, currency)}},
                          {{"label", "Value expiring in " + win + " days"},
                           {"value", data::formatMoney(w.valueExpiringMinor, currency)}}})},
            {"expiredNote", nullptr},
            {"columns", json::array({"Product", "Batch", "Expiry", "Days ago", "Qty", "Cost value"})},
            {"expired",
             {{"heading", "Expired"},
              {"daysHeading", "Days ago"},
              {"rows", expiryRows(w.expired, currency)},
              {"empty", "No expired stock."}}},
            {"expiring",
             {{"heading", "Expiring within " + win + " days"},
              {"daysHeading", "Days left"},
              {"rows", expiryRows(w.expiring, currency)},
              {"empty", "Nothing expiring in this window."}}},
            {"undated", nullptr}};
  if (!w.expired.empty()) {
    view["expiredNote"] =
        "Expired stock is still counted in inventory. Write it off with a stocktake so the loss hits Stock "
        "Adjustments rather than overstating what you hold.";
  }
  // The sentence comes in three pieces so the page can set the setting's name in bold. The extra
  // remark is added only without FEFO.
  if (w.undated > 0) {
    view["undated"] = {{"before", std::to_string(w.undated) + " stock " +
                                      (w.undated == 1 ? "batch has" : "batches have") +
                                      " no expiry date and are not shown here. Turn on"},
                       {"bold", "Track batch & expiry"},
                       {"after", "for those products and capture the date when receiving."},
                       {"notFefo", fefo ? json(nullptr)
                                        : json("This business is not on FEFO costing, so undated stock is normal.")}};
  }
  return view;
}

json expiryScreenView(const state::StoreState& st, const json& args) {
  const auto& business = st.loaded().business;
  const StockScope scope = state::workScope(st);
  // The default also stands when the page sends something that is not a whole number.
  std::int64_t asked = EXPIRY_DEFAULT_WINDOW;
  if (args.is_object() && args.contains("window")) asked = args::whole(args["window"]).value_or(asked);
  // Must come before the layers are read, since the branch id and the context are then used
  // without another test.
  if (!st.ctx || !scope.hasBusiness() || !scope.hasBranch()) return json{{"title", "Expiry Alerts"}, {"allowed", false}};
  if (!data::hasPermission(st.currentStaff, "stock")) return json{{"title", "Expiry Alerts"}, {"allowed", false}};
  const std::vector<data::StockLayer> layers = StockLayerService(st.ctx->db()).allLayers(*scope.branchId);
  // The requested window goes through `expiryWindow` before it is narrowed to int, so the raw
  // number from the page is not what gets cut down.
  const ExpiryWatch w = expiryWatch(layers, st.loaded().allProducts, st.clock().now(),
                                    static_cast<int>(expiryWindow(asked)));
  // The business may be missing even here; the currency then falls back to USD and the costing
  // counts as not FEFO.
  json view = expiryView(w, business ? business->baseCurrency : std::string("USD"),
                         business && costingMethod(business->costingMethod) == "fefo");
  view["allowed"] = true;
  return view;
}

}  // namespace kestro::stock
