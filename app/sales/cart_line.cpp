/*
 * Converts a cart line to JSON and back, and picks its key. Reading goes through small helpers
 * that treat an absent field and a null one alike, giving none or a fallback, and throw
 * std::invalid_argument when the value has the wrong type; the product's two flags are the
 * exception. The product is read before the line's price, which can fall back on it.
 */
#include "app/sales/cart_line.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/data/sale_rows_json.h"

namespace kestro::sales {

using nlohmann::json;

std::string cartLineKey(const CartLine& line) { return line.key ? *line.key : line.product.id; }

namespace {


std::optional<std::string> textOrNone(const json& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::invalid_argument(std::string("A cart line's ") + name + " is not text.");
  return it->get<std::string>();
}

// The fallback stands in for an absent or null field only: a stored empty string stays empty.
std::string text(const json& j, const char* name, std::string fallback = {}) {
  return textOrNone(j, name).value_or(std::move(fallback));
}

std::int64_t whole(const json& j, const char* name, std::int64_t fallback) {
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) return fallback;
  // A number written with a decimal point, even 1000.0, is a float to the JSON library and is
  // refused, not rounded.
  if (!it->is_number_integer()) throw std::invalid_argument(std::string("A cart line's ") + name + " is not a whole number.");
  return it->get<std::int64_t>();
}

json productJson(const data::Product& p) { return data::productRowJson(p); }

data::Product productFromJson(const json& j) {
  if (!j.is_object()) throw std::invalid_argument("A cart line has no product.");
  data::Product p;
  p.id = text(j, "id");
  // A missing, null or empty id arrives here as empty text; a line without its own key is named by
  // this id.
  if (p.id.empty()) throw std::invalid_argument("A cart line's product has no id.");
  p.businessId = text(j, "business_id");
  p.sku = text(j, "sku");
  p.barcode = textOrNone(j, "barcode");
  p.name = text(j, "name");
  p.category = textOrNone(j, "category");
  p.costPrice = whole(j, "cost_price", 0);
  p.sellingPrice = whole(j, "selling_price", 0);
  p.vatCode = text(j, "vat_code", "standard");
  p.unit = text(j, "unit", "each");
  // A flag that is not a boolean is passed over without an error, and the record keeps its
  // default.
  if (auto it = j.find("active"); it != j.end() && it->is_boolean()) p.active = it->get<bool>();
  if (auto it = j.find("track_expiry"); it != j.end() && it->is_boolean()) p.trackExpiry = it->get<bool>();
  p.hsCode = textOrNone(j, "hs_code");
  p.version = whole(j, "version", 1);
  p.kind = text(j, "kind", "stock");
  return p;
}

}  // namespace

json cartLineJson(const CartLine& line) {
  json out = {{"product", productJson(line.product)},
              {"quantityMilli", line.quantityMilli},
              {"unitPrice", line.unitPrice},
              {"discount", line.discount}};
  // Optional fields are written only when set, so reading the line back gives none again; an empty
  // options list is still written, as [].
  if (line.options) out["options"] = *line.options;
  if (line.note) out["note"] = *line.note;
  if (line.key) out["key"] = *line.key;
  if (line.pricedIn) out["pricedIn"] = *line.pricedIn;
  return out;
}

CartLine cartLineFromJson(const json& j) {
  if (!j.is_object()) throw std::invalid_argument("A cart line is not an object.");
  CartLine line;
  auto product = j.find("product");
  if (product == j.end()) throw std::invalid_argument("A cart line has no product.");
  line.product = productFromJson(*product);
  line.quantityMilli = whole(j, "quantityMilli", 1000);
  // With no unitPrice stored, a product whose selling_price is 250 gives a line at 250.
  line.unitPrice = whole(j, "unitPrice", line.product.sellingPrice);
  line.discount = whole(j, "discount", 0);
  if (auto it = j.find("options"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) throw std::invalid_argument("A cart line's options are not a list.");
    std::vector<std::string> ids;
    for (const auto& o : *it) {
      if (!o.is_string()) throw std::invalid_argument("A cart line's option id is not text.");
      ids.push_back(o.get<std::string>());
    }
    line.options = std::move(ids);
  }
  line.note = textOrNone(j, "note");
  line.key = textOrNone(j, "key");
  line.pricedIn = textOrNone(j, "pricedIn");
  return line;
}

}  // namespace kestro::sales
