/*
 * Rebuilds the store's records from the counter's JSON answer, one member at a time. The small
 * readers look up a key, check its type and give a fallback or an empty optional when it does not
 * fit, so one odd member does not spoil the rest of the record. `contextFromAnswer` uses the
 * record builders for the whole answer, while `staffFromView` also serves callers that hold a
 * single person. Nothing is kept between calls.
 */
#include "app/desk/desk_context.h"

#include <nlohmann/json.hpp>

namespace kestro::desk {

using nlohmann::json;

namespace {
namespace context_detail {

// Looking up a key in a value that is not an object finds nothing, so such input also gives the
// fallback. The same holds for the readers below.
std::string text(const json& j, const char* key, std::string fallback = "") {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
}
// Keeps "not given" apart from an empty text: null or a missing key gives no value, "" gives an
// empty string.
std::optional<std::string> optText(const json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
}
// A number with a fraction is cut towards zero, so 12.7 reads as 12; a boolean is no number here
// and gives the fallback.
std::int64_t integer(const json& j, const char* key, std::int64_t fallback = 0) {
  const auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<std::int64_t>() : fallback;
}
std::optional<std::int64_t> optInteger(const json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_number() ? std::optional<std::int64_t>(it->get<std::int64_t>()) : std::nullopt;
}
// Accepts both forms of a flag: true and 1 read as true, false and 0 as false. Other types, such
// as a string, give the fallback.
bool flag(const json& j, const char* key, bool fallback = false) {
  const auto it = j.find(key);
  if (it == j.end()) return fallback;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  return fallback;
}
// Only a missing key or null leaves the flag unset. A value of an unsuitable type goes through
// `flag` and comes out as false.
std::optional<bool> optFlag(const json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return flag(j, key);
}

data::Business businessFrom(const json& j) {
  data::Business b;
  b.id = text(j, "id");
  b.name = text(j, "name");
  b.tradingName = optText(j, "trading_name");
  b.vatRegistered = flag(j, "vat_registered");
  b.vatNumber = optText(j, "vat_number");
  // The fallback is the value the new record already has, so the default is kept in
  // `data::Business` alone. The other members that pass their own value do the same.
  b.baseCurrency = text(j, "base_currency", b.baseCurrency);
  b.pricesIncludeVat = flag(j, "prices_include_vat", true);
  b.industry = text(j, "industry", b.industry);
  b.phone = optText(j, "phone");
  b.email = optText(j, "email");
  b.createdAt = text(j, "created_at");
  b.costingMethod = text(j, "costing_method", b.costingMethod);
  // Read directly because it is a double: `integer` would cut 7.5 to 7. Without a number the
  // record's default stays.
  if (j.contains("discount_threshold_pct") && j["discount_threshold_pct"].is_number()) {
    b.discountThresholdPct = j["discount_threshold_pct"].get<double>();
  }
  b.cashRounding = integer(j, "cash_rounding");
  b.autoLockMinutes = integer(j, "auto_lock_minutes");
  b.receiptFooter = optText(j, "receipt_footer");
  b.receiptWidthMm = integer(j, "receipt_width_mm", b.receiptWidthMm);
  b.tin = optText(j, "tin");
  b.businessPartnerNo = optText(j, "business_partner_no");
  b.incomeTaxBp = integer(j, "income_tax_bp", b.incomeTaxBp);
  b.aidsLevyBp = integer(j, "aids_levy_bp", b.aidsLevyBp);
  b.debtorTermsDays = integer(j, "debtor_terms_days");
  b.creditorTermsDays = integer(j, "creditor_terms_days");
  b.vatRegisteredFrom = optText(j, "vat_registered_from");
  b.vatCategory = optText(j, "vat_category");
  b.vatThresholdMinor = optInteger(j, "vat_threshold_minor");
  b.contracting = optFlag(j, "contracting");
  b.restaurant = optFlag(j, "restaurant");
  b.foodCostTargetBp = optInteger(j, "food_cost_target_bp");
  b.contractRevenue = optText(j, "contract_revenue");
  b.whtBp = optInteger(j, "wht_bp");
  b.legalForm = optText(j, "legal_form");
  return b;
}

data::Product productFrom(const json& j) {
  data::Product p;
  p.id = text(j, "id");
  p.businessId = text(j, "business_id");
  p.sku = text(j, "sku");
  p.barcode = optText(j, "barcode");
  p.name = text(j, "name");
  p.category = optText(j, "category");
  p.costPrice = integer(j, "cost_price");
  p.sellingPrice = integer(j, "selling_price");
  p.vatCode = text(j, "vat_code", p.vatCode);
  p.unit = text(j, "unit", p.unit);
  p.active = flag(j, "active", true);
  p.trackExpiry = flag(j, "track_expiry");
  p.hsCode = optText(j, "hs_code");
  p.version = integer(j, "version", 1);
  p.kind = text(j, "kind", p.kind);
  return p;
}

// Entries that are not numbers are dropped, not set to zero: {"p1":5,"p2":null} gives only p1.
// Anything but an object gives an empty map.
std::map<std::string, std::int64_t> amounts(const json& j) {
  std::map<std::string, std::int64_t> out;
  if (!j.is_object()) return out;
  for (const auto& [key, value] : j.items()) {
    if (value.is_number()) out[key] = value.get<std::int64_t>();
  }
  return out;
}

}  // namespace context_detail
}  // namespace

using namespace context_detail;

data::Staff staffFromView(const json& j) {
  data::Staff s;
  s.id = text(j, "id");
  s.businessId = text(j, "business_id");
  s.name = text(j, "name");
  s.role = text(j, "role", s.role);
  s.active = flag(j, "active", true);
  s.mayUseDesk = flag(j, "may_use_desk");
  // An empty array still assigns an empty list, while a missing member leaves the record's own
  // default. Entries that are not strings are skipped.
  if (j.contains("permissions") && j["permissions"].is_array()) {
    std::vector<std::string> keys;
    for (const auto& k : j["permissions"]) {
      if (k.is_string()) keys.push_back(k.get<std::string>());
    }
    s.permissions = keys;
  }
  return s;
}

state::LoadedContext contextFromAnswer(const json& a) {
  state::LoadedContext c;
  if (!a.is_object()) return c;
  if (a.contains("business") && a["business"].is_object()) c.business = businessFrom(a["business"]);
  if (a.contains("branch") && a["branch"].is_object()) {
    const json& b = a["branch"];
    c.branch = data::Branch{text(b, "id"), text(b, "business_id"), text(b, "name"), text(b, "address"),
                            text(b, "timezone", "Africa/Harare")};
  }
  // Both lists take the same path; the pointer says which member of the result is filled. A
  // missing list or one that is no array is passed over.
  for (const auto& [key, into] : {std::pair{"staff", &c.staff}, {"allStaff", &c.allStaff}}) {
    if (!a.contains(key) || !a[key].is_array()) continue;
    for (const auto& person : a[key]) into->push_back(staffFromView(person));
  }
  for (const auto& [key, into] : {std::pair{"products", &c.products}, {"allProducts", &c.allProducts}}) {
    if (!a.contains(key) || !a[key].is_array()) continue;
    // Read into a local vector sized beforehand, then moved into the context as a whole.
    std::vector<data::Product> read;
    read.reserve(a[key].size());
    for (const auto& product : a[key]) read.push_back(productFrom(product));
    *into = std::move(read);
  }
  if (a.contains("categories") && a["categories"].is_array()) {
    for (const auto& k : a["categories"]) {
      if (k.is_string()) c.categories.push_back(k.get<std::string>());
    }
  }
  // A missing member is replaced by an empty object, and an explicit null is caught by the type
  // test in `amounts`; both give an empty map.
  c.inventory = amounts(a.value("inventory", json::object()));
  c.reorder = amounts(a.value("reorder", json::object()));
  return c;
}

}  // namespace kestro::desk
