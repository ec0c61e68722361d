// The JSON forms of the customers' service methods screens call through `operations`. The
// business a method reads or writes is always the store's, whatever business id a screen
// passed, so a desk can never reach another business's records.
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/data/core_repository.h"
#include "app/data/typed_args.h"
#include "app/state/view.h"
#include "app/stock/parties.h"
#include "app/stock/ui/stock_actions.h"
#include "base/json_args.h"

namespace kestro::stock::methods {

using nlohmann::json;

namespace {

const json& methodArg(const json& args, std::size_t i) {
  static const json none;
  return i < args.size() ? args[i] : none;
}

std::string methodTextArg(const json& args, std::size_t i) {
  const json& v = methodArg(args, i);
  return v.is_string() ? v.get<std::string>() : std::string();
}

std::optional<std::string> methodText(const json& object, const char* key) {
  if (object.is_object() && object.contains(key) && object[key].is_string()) return object[key].get<std::string>();
  return std::nullopt;
}

std::string businessOf(const state::StoreState& state) {
  if (auto id = state.businessId()) return *id;
  throw std::runtime_error("No business is open.");
}

json customersJson(const std::vector<data::Customer>& customers) {
  json out = json::array();
  for (const data::Customer& c : customers) out.push_back(state::customerView(c));
  return out;
}

data::Customer customerFrom(const json& c, const std::string& businessId) {
  if (!c.is_object()) throw std::invalid_argument("Choose the customer to save.");
  data::Customer out;
  out.id = methodText(c, "id").value_or("");
  if (out.id.empty()) throw std::invalid_argument("Choose the customer to save.");
  out.businessId = businessId;
  out.name = methodText(c, "name").value_or("");
  out.phone = methodText(c, "phone");
  out.email = methodText(c, "email");
  out.vatNumber = methodText(c, "vat_number");
  out.tin = methodText(c, "tin");
  out.addressLine1 = methodText(c, "address_line1");
  out.city = methodText(c, "city");
  // What the customer editor's save checks, checked here too: this operation writes the same row.
  try {
    out.creditLimit = args::moneyField(c, "credit_limit").value_or(0);
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(std::string("Check the credit limit. ") + e.what());
  }
  if (c.contains("active")) {
    const json& a = c["active"];
    out.active = a.is_boolean() ? a.get<bool>() : (a.is_number() ? a.get<double>() == 1 : true);
  }
  return out;
}

}  // namespace

json listCustomers(data::DbHandle& db, const json&, const state::StoreState& st) {
  return customersJson(data::CoreRepository(db).listCustomers(businessOf(st)));
}

json listAllCustomers(data::DbHandle& db, const json&, const state::StoreState& st) {
  return customersJson(data::CoreRepository(db).listAllCustomers(businessOf(st)));
}

json customerById(data::DbHandle& db, const json& args, const state::StoreState& st) {
  auto c = data::CoreRepository(db).customerById(methodTextArg(args, 0));
  return c && c->businessId == businessOf(st) ? state::customerView(*c) : json(nullptr);
}

json upsertCustomer(data::DbHandle& db, const json& args, const state::StoreState& st) {
  const std::string businessId = businessOf(st);
  stock::CustomerCheck checked = stock::checkCustomer(customerFrom(methodArg(args, 0), businessId));
  if (checked.problem) throw std::invalid_argument(*checked.problem);
  data::Customer& c = checked.record;
  data::CoreRepository repos(db);
  if (auto stored = repos.customerById(c.id); stored && stored->businessId != businessId) {
    throw std::invalid_argument("Choose the customer to save.");
  }
  // Saved in the name of whoever is logged in, not of whatever a screen says.
  repos.upsertCustomer(c, st.currentStaff ? std::optional<std::string>(st.currentStaff->id) : std::nullopt);
  return json(nullptr);
}

}  // namespace kestro::stock::methods
