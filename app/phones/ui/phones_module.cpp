#include "app/phones/ui/phones_module.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/phones/phone_roles.h"
#include "app/state/audit.h"
#include "app/state/rules.h"
#include "app/state/state.h"
#include "app/state/store.h"
#include "base/json_args.h"

namespace kestro::phones {

namespace {

using nlohmann::json;
using namespace state::rules;

constexpr const char* NOT_A_ROLE = "A phone is the owner's or a site phone.";

PhoneRole roleArg(const json& value) {
  const auto text = args::textValue(value);
  if (text == "site") return PhoneRole::site;
  if (text == "owner") return PhoneRole::owner;
  throw std::runtime_error(NOT_A_ROLE);
}

std::string phoneArg(const json& value) {
  const auto text = args::textValue(value);
  if (!text || text->empty()) throw std::runtime_error("Which phone? Its id is missing.");
  return *text;
}

json rolesJson(const std::map<std::string, PhoneRole>& roles) {
  json out = json::object();
  for (const auto& [id, role] : roles) out[id] = std::string(phoneRoleText(role));
  return out;
}

bool contractWork(const state::StoreState& st) {
  const auto& business = st.loaded().business;
  return business && business->contracting.value_or(false);
}

json phoneRolesAction(state::Store& store, const json&) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return json::object();
  auto roles = phoneRoles(st->ctx->db(), *businessId);
  if (!contractWork(*st)) {
    for (auto& [id, role] : roles) role = PhoneRole::owner;
  }
  return rolesJson(roles);
}

json setPhoneRoleAction(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  const std::string phone = phoneArg(args::at(arguments, 0));
  const PhoneRole role = roleArg(args::at(arguments, 1));
  if (!st->ctx || !businessId) return nullptr;
  setPhoneRole(st->ctx->db(), *businessId, phone, role);
  return nullptr;
}

json offerPhoneRoleAction(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  const PhoneRole role = roleArg(args::at(arguments, 0));
  if (!st->ctx || !businessId) return nullptr;
  offerPhoneRole(st->ctx->db(), *businessId, role);
  return nullptr;
}

json settlePhoneRolesAction(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return json::object();
  const json& list = args::at(arguments, 0);
  std::vector<std::string> ids;
  if (list.is_array()) {
    for (const auto& id : list) {
      if (auto text = args::textValue(id); text && !text->empty()) ids.push_back(*text);
    }
  }
  return rolesJson(settlePhoneRoles(st->ctx->db(), *businessId, ids, contractWork(*st)));
}

json forgetPhoneRoleAction(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const std::string phone = phoneArg(args::at(arguments, 0));
  if (!st->ctx) return nullptr;
  forgetPhoneRole(st->ctx->db(), phone);
  return nullptr;
}

std::optional<std::string> describeSetPhoneRole(const state::DescribeInput& in) {
  const bool site = args::textValue(args::at(in.args, 1)) == "site";
  return std::string("Made a linked phone ") + (site ? "a site phone: site notes only, no money" : "the owner's phone");
}

std::optional<std::string> describeOfferPhoneRole(const state::DescribeInput& in) {
  const bool site = args::textValue(args::at(in.args, 0)) == "site";
  return std::string("Showed a link code for ") + (site ? "a site phone" : "the owner's phone");
}

void contribute(state::ModuleBuilder& m) {
  m.action({"phoneRoles", counter(P("settings")), read()}, phoneRolesAction);
  m.action({"setPhoneRole", counter(P("settings")), record("contracting", "Phone kind").describedBy(describeSetPhoneRole)},
           setPhoneRoleAction);
  m.action(
      {"offerPhoneRole", counter(P("settings")), record("contracting", "Phone kind").describedBy(describeOfferPhoneRole)},
      offerPhoneRoleAction);
  m.action({"settlePhoneRoles", counter(), read()}, settlePhoneRolesAction);
  m.action({"forgetPhoneRole", counter(P("settings")), read()}, forgetPhoneRoleAction);
}

}  // namespace

const state::Module& phonesModule() {
  static const state::Module module{"phones", contribute};
  return module;
}

}  // namespace kestro::phones
