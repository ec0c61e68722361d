#include "app/stock/ui/stock_screen.h"

#include <array>
#include <string_view>

#include "app/books/signoffs.h"
#include "app/data/invalid_value.h"
#include "app/data/money.h"
#include "app/data/permissions.h"
#include "app/data/quantity.h"
#include "app/fiscal/vat.h"
#include "app/state/catalogue.h"
#include "app/stock/stock_counts.h"
#include "app/stock/stock_screen_texts.h"
#include "base/text.h"

namespace kestro::stock {

using nlohmann::json;

namespace {

struct SsPaidFrom {
  std::string_view value;
  std::string_view label;
};
// The first is the default: goods are mostly bought on the supplier's credit.
constexpr std::array<SsPaidFrom, 4> SS_PAID_FROM = {{
    {"payable", "Supplier credit (payable)"}, {"cash", "Cash"}, {"bank", "Bank"}, {"mobile", "Mobile money"}}};

std::string ssText(const json& obj, const char* key) {
  if (!obj.is_object() || !obj.contains(key) || !obj[key].is_string()) return {};
  return obj[key].get<std::string>();
}
bool ssFlag(const json& obj, const char* key, bool fallback) {
  if (!obj.is_object() || !obj.contains(key) || !obj[key].is_boolean()) return fallback;
  return obj[key].get<bool>();
}
const json& ssPart(const json& obj, const char* key) {
  static const json none = json::object();
  if (!obj.is_object() || !obj.contains(key) || !obj[key].is_object()) return none;
  return obj[key];
}
json ssTrimmedOrNull(std::string_view text) {
  const std::string t = base::trimmed(text);
  return t.empty() ? json(nullptr) : json(t);
}

std::int64_t ssOnHand(const StockScreenInput& in, const std::string& productId) {
  if (!in.inventory) return 0;
  const auto it = in.inventory->find(productId);
  return it == in.inventory->end() ? 0 : it->second;
}

// "15.5": the standard rate to one place.
std::string ssStandardRate() {
  const int bp = fiscal::CURRENT_STANDARD_VAT_BP;
  return std::to_string(bp / 100) + "." + std::to_string((bp % 100 + 5) / 10 % 10);
}

json ssStocktake(const StockScreenInput& in, const std::vector<data::Product>& listed, const json& counts) {
  json rows = json::array();
  for (const data::Product& p : listed) {
    const std::string typed = ssText(counts, p.id.c_str());
    const std::int64_t system = ssOnHand(in, p.id);
    const VarianceText variance = countVariance(system, typed);
    rows.push_back({{"id", p.id},
                    {"label", stocktakeProductLabel(p)},
                    {"system", data::formatQty(system)},
                    {"variance",
                     {{"text", variance.text},
                      {"tone", variance.tone == VarianceTone::Positive   ? "positive"
                               : variance.tone == VarianceTone::Negative ? "negative"
                                                                         : ""}}},
                    {"canApply", canApplyCount(typed)},
                    {"countMilli", typedCountMilli(typed)}});
  }
  json columns = json::array();
  for (std::string_view c : STOCKTAKE_COLUMNS) columns.push_back(c);
  return json{{"columns", std::move(columns)},
              {"countLabel", "Counted"},
              {"applyLabel", "Apply"},
              {"rows", std::move(rows)},
              {"empty", "No products that keep stock match."}};
}

// One Receive goods row: its figures, whether "Receive" is offered, and the call it makes.
json ssReceiveRow(const StockScreenInput& in, const data::Product& p, const json& line, const json& common) {
  const std::string qtyTyped = ssText(line, "qty");
  const std::string costTyped = base::trimmed(ssText(line, "cost"));
  json row{{"id", p.id},
           {"label", stocktakeProductLabel(p)},
           {"onHand", data::formatQty(ssOnHand(in, p.id))},
           {"cost", data::formatMoney(p.costPrice, in.currency)},
           {"newCostPlaceholder", "-"},
           {"expiryTip", p.trackExpiry ? "Expiry date (used by FEFO)" : "Expiry tracking is off for this product"},
           {"extra", nullptr},
           {"note", nullptr},
           {"receivedNote", nullptr},
           {"problem", nullptr},
           {"canReceive", false},
           {"request", nullptr}};
  const std::optional<std::int64_t> qty = data::parseQtyInput(qtyTyped);
  std::optional<std::int64_t> unitCost;
  if (!costTyped.empty()) {
    try {
      unitCost = data::parseMoney(costTyped);
      if (*unitCost < 0) row["problem"] = "A cost cannot be below nothing.";
    } catch (const data::InvalidValue&) {
      row["problem"] = "Type the new cost as an amount, such as 12.50.";
    }
  }
  json extraOptions = json::object();
  std::int64_t qtyMilli = qty.value_or(0);
  if (in.extraField) {
    if (std::optional<ReceiveExtra> extra = in.extraField(p, line)) {
      row["extra"] = extra->field;
      if (extra->note) row["note"] = *extra->note;
      if (extra->error) row["problem"] = *extra->error;
      if (extra->receivedNote) row["receivedNote"] = *extra->receivedNote;
      if (extra->qtyMilli) qtyMilli = *extra->qtyMilli;
      if (extra->unitCostMinor) unitCost = extra->unitCostMinor;
      if (extra->options.is_object()) extraOptions = extra->options;
      if (!extra->column.empty()) row["extraColumn"] = extra->column;
    }
  }
  if (!qty || *qty <= 0 || qtyMilli <= 0 || !row["problem"].is_null()) return row;
  json options = common;
  const std::string expiry = base::trimmed(ssText(line, "expiry"));
  const std::string batch = base::trimmed(ssText(line, "batch"));
  if (!expiry.empty()) options["expiry"] = expiry;
  if (!batch.empty()) options["batchRef"] = batch;
  for (const auto& [key, value] : extraOptions.items()) options[key] = value;
  row["canReceive"] = true;
  row["request"] = json::array({p.id, qtyMilli, unitCost ? json(*unitCost) : json(nullptr), std::move(options)});
  return row;
}

json ssReceive(const StockScreenInput& in, const std::vector<data::Product>& listed, const json& args) {
  const json& delivery = ssPart(args, "delivery");
  const json& supplier = ssPart(delivery, "supplier");
  const json& details = ssPart(supplier, "details");
  const json& lines = ssPart(args, "lines");
  std::string paidFrom = ssText(delivery, "paidFrom");
  bool known = false;
  for (const SsPaidFrom& c : SS_PAID_FROM) known = known || c.value == paidFrom;
  if (!known) paidFrom = std::string(SS_PAID_FROM[0].value);
  const bool charged = ssFlag(delivery, "chargedVat", true);
  const bool claim = in.vatRegistered && charged && ssFlag(delivery, "claim", true);
  const std::string vatNumber = base::trimmed(ssText(details, "vat_number"));

  // What every line of the delivery sends alike.
  json common{{"paidFrom", paidFrom},
              {"supplierChargedVat", charged},
              {"vatClaimable", claim},
              {"supplierName", ssTrimmedOrNull(ssText(supplier, "name"))},
              {"supplierVatNumber", ssTrimmedOrNull(vatNumber)},
              {"invoiceNo", ssTrimmedOrNull(ssText(delivery, "invoiceNo"))}};
  if (ssText(supplier, "supplierId").empty() && !common["supplierName"].is_null()) {
    common["supplierDetails"] = {{"tin", ssTrimmedOrNull(ssText(details, "tin"))},
                                 {"address", ssTrimmedOrNull(ssText(details, "address"))},
                                 {"phone", ssTrimmedOrNull(ssText(details, "phone"))}};
  }

  json paidChoices = json::array();
  for (const SsPaidFrom& c : SS_PAID_FROM) paidChoices.push_back({{"value", c.value}, {"label", c.label}});
  json rows = json::array();
  std::string extraColumn;
  bool extraShown = false;
  for (const data::Product& p : listed) {
    json row = ssReceiveRow(in, p, ssPart(lines, p.id.c_str()), common);
    if (!row["extra"].is_null()) {
      extraShown = true;
      if (extraColumn.empty() && row.contains("extraColumn")) extraColumn = row["extraColumn"].get<std::string>();
    }
    row.erase("extraColumn");
    rows.push_back(std::move(row));
  }
  if (!in.extraColumn.empty()) extraColumn = in.extraColumn;
  if (!extraShown) extraColumn.clear();
  json columns = json::array({"Product", "On hand", "Cost (excl. VAT)"});
  if (!extraColumn.empty()) columns.push_back(extraColumn);
  for (const char* c : {"Receive qty", "New cost", "Batch", "Expiry", ""}) columns.push_back(c);

  json view{
      {"invoiceNoLabel", "Supplier invoice no."},
      {"settleLabel", "Settle delivery against"},
      {"paidFrom", paidFrom},
      {"paidFromChoices", std::move(paidChoices)},
      {"chargedVatLabel", "The supplier charged VAT at " + ssStandardRate() + "% (standard rated goods only)"},
      {"chargedVat", charged},
      {"claimLabel", in.vatRegistered && charged ? json("Claim it as input tax: their tax invoice shows their VAT number")
                                                 : json(nullptr)},
      {"claim", claim},
      {"hint",
       {{"before", "Enter cost"},
        {"bold", "excluding"},
        {"after", std::string("VAT, as the invoice lists it. VAT that can be claimed goes to Input VAT; VAT that cannot") +
                      (in.vatRegistered ? "" : ", which is all of it for a business not registered for VAT,") +
                      " is added to the cost of the stock, because that is what the goods cost. Zero rated and exempt "
                      "goods carry no VAT."}}},
      {"vatNote", claim && vatNumber.empty()
                      ? json("Input VAT is being claimed on this delivery but no supplier VAT number has been entered. "
                             "Without one there is no valid tax invoice, so the claim will be listed separately for "
                             "your practitioner rather than deducted on the return.")
                      : json(nullptr)},
      {"columns", std::move(columns)},
      {"extraColumn", extraColumn.empty() ? json(nullptr) : json(extraColumn)},
      {"rows", std::move(rows)},
      {"receiveLabel", "Receive"},
      {"receivedNote", "Goods received and posted to the ledger"},
      {"empty", "No products that keep stock match."}};
  return view;
}

// A row booked by one of the product's buying units: the count is sent as the quantity and the
// price of one as the cost, with the unit's id; the action works out the rest from the unit as
// stored.
std::optional<ReceiveExtra> ssBoughtAs(const state::StoreState& st, const state::View& view, const data::Product& p,
                                       const json& line) {
  const std::string unitId = ssText(line, "extra");
  const json answer = view(st, json{{"productId", p.id}, {"buyingUnitId", unitId}, {"count", ssText(line, "qty")},
                                    {"price", ssText(line, "cost")}});
  ReceiveExtra e;
  if (!answer.is_object() || !ssFlag(answer, "shown", false)) {
    if (unitId.empty()) return std::nullopt;
    // Chosen, and then taken off (or the kitchen switched off): the typed count is not of the
    // product's own unit.
    e.error = "That buying unit could no longer be found.";
    return e;
  }
  e.column = ssText(answer, "label");
  json choices = json::array();
  if (answer.contains("choices") && answer["choices"].is_array()) {
    for (const json& c : answer["choices"]) {
      choices.push_back({{"value", c.contains("id") && c["id"].is_string() ? c["id"] : json("")},
                         {"label", ssText(c, "label")}});
    }
  }
  const std::string chosen = ssText(answer, "chosen");
  e.field = {{"choices", std::move(choices)}, {"value", chosen}};
  if (const std::string text = ssText(answer, "line"); !text.empty()) e.note = text;
  if (const std::string error = ssText(answer, "error"); !error.empty()) e.error = error;
  if (!unitId.empty() && chosen.empty()) {
    // A unit taken off while the line was typed: received in the product's own unit it would be
    // the wrong quantity.
    e.error = "That buying unit could no longer be found.";
  } else if (!chosen.empty()) {
    const json& receive = ssPart(answer, "receive");
    if (!receive.contains("count") || !receive["count"].is_number_integer() || !receive.contains("price") ||
        !receive["price"].is_number_integer()) {
      // Nothing to book yet (no count typed): the typed figures are not the product's own units.
      if (!e.error) e.qtyMilli = 0;
      return e;
    }
    e.qtyMilli = receive["count"].get<std::int64_t>();
    e.unitCostMinor = receive["price"].get<std::int64_t>();
    e.options = {{"buyingUnitId", chosen}};
  }
  return e;
}

}  // namespace

json stockScreenView(const StockScreenInput& in, const json& args) {
  static const std::vector<data::Product> none;
  const std::string tab = ssText(args, "tab") == "receive" ? "receive" : "stocktake";
  const std::vector<data::Product> listed = stocktakeProducts(in.products ? *in.products : none, ssText(args, "query"));
  json view{{"allowed", true},
            {"title", STOCK_SCREEN_TITLE},
            {"tab", tab},
            {"tabs", json::array({{{"id", "stocktake"}, {"label", STOCKTAKE_TAB}, {"chosen", tab == "stocktake"}},
                                  {{"id", "receive"}, {"label", RECEIVE_GOODS_TAB}, {"chosen", tab == "receive"}}})},
            {"searchLabel", "Search products"},
            {"searchPlaceholder", STOCK_SEARCH_PLACEHOLDER},
            {"stocktake", nullptr},
            {"receive", nullptr}};
  if (tab == "stocktake") {
    view["stocktake"] = ssStocktake(in, listed, ssPart(args, "counts"));
  } else {
    view["receive"] = ssReceive(in, listed, args);
  }
  return view;
}

json stockScreenView(const state::StoreState& st, const json& args) {
  const StockScope scope = state::workScope(st);
  if (!st.ctx || !scope.hasBusiness() || !scope.hasBranch() || !data::hasPermission(st.currentStaff, "stock")) {
    return json{{"title", STOCK_SCREEN_TITLE}, {"allowed", false}};
  }
  const auto& loaded = st.loaded();
  StockScreenInput in;
  const std::vector<data::Product>& products = loaded.allProducts;
  in.products = &products;
  in.inventory = &loaded.inventory;
  in.vatRegistered = loaded.business && loaded.business->vatRegistered;
  in.currency = loaded.business ? loaded.business->baseCurrency : std::string("USD");
  // A module that books deliveries by the bag answers "view.boughtAs" for a row; nothing of it is
  // known here but the answer's shape.
  if (const state::View* boughtAs = st.catalogue().viewQuery("view.boughtAs")) {
    in.extraField = [&st, boughtAs](const data::Product& p, const json& line) {
      return ssBoughtAs(st, *boughtAs, p, line);
    };
  }
  json view = stockScreenView(in, args);
  // A delivery paid from the bank and dated into a signed-off reconciliation is refused with a
  // sentence ending so; a person who may do the accounting may then confirm it.
  if (view["receive"].is_object()) books::addSignOffConfirm(view["receive"], st.currentStaff);
  return view;
}

json stockShelvesView(const state::StoreState& st, const json&) {
  const StockScope scope = state::workScope(st);
  if (!st.ctx || !scope.hasBusiness() || !scope.hasBranch() || !data::hasPermission(st.currentStaff, "stock")) {
    return nullptr;
  }
  const auto r = StockCountService(st.ctx->db()).stockReconciliation(scope);
  if (!r) return nullptr;
  const auto& business = st.loaded().business;
  const ReconciliationNote note = reconciliationNote(*r, business ? business->baseCurrency : "USD");
  return json{{"good", note.good}, {"heading", note.heading}, {"body", note.body}};
}

}  // namespace kestro::stock
