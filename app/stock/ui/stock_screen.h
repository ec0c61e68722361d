// The Stock & Receiving screen's views. "stocktake" is the screen: its two tabs, the products the
// search keeps, each count's variance and whether it may be applied, the delivery header with its
// VAT choices, each line's figures and the exact `receiveGoods` call a line's "Receive" makes.
// "view.stockShelves" is the shelves-and-books note, apart so that typing never reads the books.
// Both read the store's own products and quantities, and only for a person holding `stock`.
//
// What the page sends (every part optional):
//   {tab "stocktake"|"receive", query, counts {productId: typed count},
//    delivery {supplier {name, supplierId, details {tin, vat_number, address, phone}}, invoiceNo,
//              paidFrom, chargedVat, claim},
//    lines {productId: {qty, cost, batch, expiry, extra}}}
// A line's `extra` is the value of the row's further field (`ReceiveRow::extra`), when a
// business kind offers one; it is handed back to whatever filled that field.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/data/core_repository_records.h"
#include "app/state/state.h"

namespace kestro::stock {

// A Receive goods row's further field, for a business whose deliveries are read in other terms
// than the product's own unit: what the row offers (`field`, e.g. {choices, value}), a line under
// the product's name, and what the typed line then sends in place of the typed figures. Only
// what the action reads as given goes into the call (`options`, a buying unit's id); the figures
// the action works out itself are never sent.
struct ReceiveExtra {
  std::string column;  // the column's heading, where the input names none
  nlohmann::json field;
  std::optional<std::string> note;   // under the product's name
  std::optional<std::string> error;  // the line cannot be received as typed
  std::optional<std::string> receivedNote;  // the note once received, in place of the usual one
  std::optional<std::int64_t> qtyMilli;
  std::optional<std::int64_t> unitCostMinor;
  nlohmann::json options = nlohmann::json::object();  // added to the call's options
};
// (product, the line as typed) → the row's further field, or none for this product.
using ReceiveExtraField = std::function<std::optional<ReceiveExtra>(const data::Product&, const nlohmann::json&)>;

// What the screen is drawn from, apart from the store so that it can be checked alone.
struct StockScreenInput {
  const std::vector<data::Product>* products = nullptr;     // every product of the business
  const std::map<std::string, std::int64_t>* inventory = nullptr;  // on hand, thousandths
  bool vatRegistered = false;
  std::string currency = "USD";
  // The further column of the Receive goods tab and what fills it; the column stands while a
  // listed row has the field, headed `extraColumn` or else by the field's own heading.
  std::string extraColumn;
  ReceiveExtraField extraField;
};

nlohmann::json stockScreenView(const StockScreenInput& input, const nlohmann::json& args);

nlohmann::json stockScreenView(const state::StoreState& st, const nlohmann::json& args);
nlohmann::json stockShelvesView(const state::StoreState& st, const nlohmann::json& args);

}  // namespace kestro::stock
