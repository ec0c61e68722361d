/*
 * Tells the owner's phones from site phones and passes the shop's relay commands to the host's
 * bridge, all as named store actions. Arguments come as a JSON array; a handler reads them, makes
 * sure a database and business are open where it needs them, then calls the role functions or the
 * bridge. Linking and unlinking tie the two sides together: a role is offered before its code is
 * made, and forgotten after the phone is unlinked. One registration function adds these actions
 * together with those of the screens, notes, site data and relay round.
 */
#include "app/phones/ui/phones_module.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/phones/phone_roles.h"
#include "app/phones/relay_host_bridge.h"
#include "app/phones/ui/phone_actions.h"
#include "app/phones/ui/phone_screens.h"
#include "app/phones/ui/relay_round.h"
#include "app/phones/ui/site_data_actions.h"
#include "app/phones/ui/site_note_actions.h"
#include "app/state/audit.h"
#include "app/state/rules.h"
#include "app/state/state.h"
#include "app/state/store.h"
#include "base/json_args.h"
#include "base/text.h"

namespace kestro::phones {

namespace {

using nlohmann::json;
using namespace state::rules;

constexpr const char* NOT_A_ROLE = "A phone is the owner's or a site phone.";

// The match is exact, so "Site" is refused like any other word. A missing value compares equal to
// neither word and ends in the same refusal.
PhoneRole roleArg(const json& value) {
  const auto text = args::textValue(value);
  if (text == "site") return PhoneRole::site;
  if (text == "owner") return PhoneRole::owner;
  throw std::runtime_error(NOT_A_ROLE);
}

// Returns an id that is never empty, so the role functions and the bridge's unlink are not called
// with a blank one.
std::string phoneArg(const json& value) {
  const auto text = args::textValue(value);
  if (!text || text->empty()) throw std::runtime_error("Which phone? Its id is missing.");
  return *text;
}

// Keyed by phone id. The relay round compares these texts with the word "site" to choose what a
// phone is sent, so a change of wording must reach it too.
json rolesJson(const std::map<std::string, PhoneRole>& roles) {
  json out = json::object();
  for (const auto& [id, role] : roles) out[id] = std::string(phoneRoleText(role));
  return out;
}

// No business loaded, or contracting left unset, counts as no contract work. Both callers make
// sure there is a database context first, because this reads the loaded state without checking.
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
    // Only the local copy changes: the answer calls each phone the owner's, and this action writes
    // nothing back to the database.
    for (auto& [id, role] : roles) role = PhoneRole::owner;
  }
  return rolesJson(roles);
}

json setPhoneRoleAction(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  // Both arguments are read before the database check, so a bad id or role is refused even when no
  // business is open. With good arguments and no business, the call quietly does nothing.
  const std::string phone = phoneArg(args::at(arguments, 0));
  const PhoneRole role = roleArg(args::at(arguments, 1));
  if (!st->ctx || !businessId) return nullptr;
  setPhoneRole(st->ctx->db(), *businessId, phone, role);
  return nullptr;
}

// Takes no phone id, because the phone that will use the code has not linked yet.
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
  // Anything but a list counts as an empty one, and entries without text are dropped: ["a", "",
  // null] settles only "a". The contract work flag goes along so that the roles are settled for
  // the kind of business this is now.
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
  // Unlike the other role changes this needs no business, only a database, since the role is found
  // by phone id alone.
  if (!st->ctx) return nullptr;
  forgetPhoneRole(st->ctx->db(), phone);
  return nullptr;
}

std::optional<std::string> describeSetPhoneRole(const state::DescribeInput& in) {
  // Any word but "site" is described as the owner's; roleArg in the action itself turns other
  // words away.
  const bool site = args::textValue(args::at(in.args, 1)) == "site";
  return std::string("Made a linked phone ") + (site ? "a site phone: site notes only, no money" : "the owner's phone");
}

std::optional<std::string> describeOfferPhoneRole(const state::DescribeInput& in) {
  const bool site = args::textValue(args::at(in.args, 0)) == "site";
  return std::string("Showed a link code for ") + (site ? "a site phone" : "the owner's phone");
}

// For commands that mean nothing without a bridge. Status and the phone list ask for the bridge
// directly instead, and answer null or an empty list when there is none.
RelayHostBridge bridgeOrRefuse(state::Store& store) {
  auto bridge = relayHostBridge(store.host());
  if (!bridge) throw std::runtime_error(NO_BRIDGE);
  return *bridge;
}

json relayStatusAction(state::Store& store, const json&) {
  auto bridge = relayHostBridge(store.host());
  return bridge ? bridge->status() : json(nullptr);
}

json relayJoinAction(state::Store& store, const json&) {
  auto bridge = bridgeOrRefuse(store);
  const auto st = store.state();
  // The loaded state is read only when there is a context. The conditional makes a temporary copy
  // of the business, which the reference keeps alive to the end of the function.
  const auto& business = st->ctx ? st->loaded().business : std::nullopt;
  if (!business) throw std::runtime_error("Till is not ready");
  // A trading name of nothing but spaces trims to empty and gives way to the business name, so "
  // " with the name "Hill Cafe" joins as "Hill Cafe".
  std::string label = base::trimmed(business->tradingName.value_or(""));
  if (label.empty()) label = base::trimmed(business->name);
  return bridge.join(label);
}

json relaySetEnabledAction(state::Store& store, const json& arguments) {
  auto bridge = bridgeOrRefuse(store);
  // A missing or unreadable flag switches the relay off. describeSetEnabled reads the flag the
  // same way, so the record agrees with what was done.
  return bridge.setEnabled(args::flagValue(args::at(arguments, 0)).value_or(false));
}

json relayLinkCodeAction(state::Store& store, const json& arguments) {
  auto bridge = bridgeOrRefuse(store);
  const json& given = args::at(arguments, 0);
  // A call without a role offers the owner's. The text is not checked here: roleArg does that when
  // offerPhoneRole runs.
  const std::string role = args::textValue(given).value_or("owner");
  // The role first, so the phone that links with this code finds it waiting.
  store.call("offerPhoneRole", json::array({role}));
  return bridge.linkCode();
}

json relayPhonesAction(state::Store& store, const json&) {
  auto bridge = relayHostBridge(store.host());
  return bridge ? bridge->phones() : json::array();
}

json relayUnlinkAction(state::Store& store, const json& arguments) {
  auto bridge = bridgeOrRefuse(store);
  const std::string phone = phoneArg(args::at(arguments, 0));
  // Unlinked first: if the bridge throws, the role is kept for a phone that may still be linked.
  bridge.unlink(phone);
  store.call("forgetPhoneRole", json::array({phone}));
  return nullptr;
}

std::optional<std::string> describeSetEnabled(const state::DescribeInput& in) {
  const bool on = args::flagValue(args::at(in.args, 0)).value_or(false);
  return std::string("Switched Phones and pulse ") + (on ? "on" : "off");
}

std::optional<std::string> describeUnlink(const state::DescribeInput& in) {
  // The label is the second argument, which the action itself ignores; it serves only this
  // sentence. ["p1", "Van phone"] gives "Unlinked Van phone from this shop", and without a label
  // it says "a phone".
  const auto label = args::textValue(args::at(in.args, 1));
  return "Unlinked " + (label && !label->empty() ? *label : std::string("a phone")) + " from this shop";
}

// Other code runs these actions by name: the relay round calls settlePhoneRoles, and the link and
// unlink handlers call offerPhoneRole and forgetPhoneRole. Renaming one here means changing its
// callers as well.
void contribute(state::ModuleBuilder& m) {
  contributePhoneScreens(m);
  m.action({"relayStatus", counter(P("settings")), read()}, relayStatusAction);
  m.action({"relayJoin", counter(P("settings")),
            record("settings", "Phones and pulse joined")
                .describedBy([](const state::DescribeInput&) -> std::optional<std::string> {
                  return "Joined the Kestro relay as this shop's till, and switched Phones and pulse on";
                })},
           relayJoinAction);
  m.action({"relaySetEnabled", counter(P("settings")), record("settings", "Phones and pulse").describedBy(describeSetEnabled)},
           relaySetEnabledAction);
  m.action({"relayLinkCode", counter(P("settings")),
            record("settings", "Phone link code shown")
                .describedBy([](const state::DescribeInput&) -> std::optional<std::string> {
                  return "Showed a one-time code for linking a phone to this shop";
                })},
           relayLinkCodeAction);
  m.action({"relayPhones", counter(P("settings")), read()}, relayPhonesAction);
  m.action({"relayUnlink", counter(P("settings")), record("settings", "Phone unlinked").describedBy(describeUnlink)},
           relayUnlinkAction);
  m.action({"phoneRoles", counter(P("settings")), read()}, phoneRolesAction);
  m.action({"setPhoneRole", counter(P("settings")), record("contracting", "Phone kind").describedBy(describeSetPhoneRole)},
           setPhoneRoleAction);
  m.action(
      {"offerPhoneRole", counter(P("settings")), record("contracting", "Phone kind").describedBy(describeOfferPhoneRole)},
      offerPhoneRoleAction);
  m.action({"settlePhoneRoles", counter(), read()}, settlePhoneRolesAction);
  m.action({"forgetPhoneRole", counter(P("settings")), read()}, forgetPhoneRoleAction);
  contributePhoneActions(m);
  contributeSiteNoteActions(m);
  contributeSiteDataActions(m);
  contributeRelayRound(m);
}

}  // namespace

const state::Module& phonesModule() {
  // Built on the first call and shared by later ones; the language makes that first construction
  // safe across threads.
  static const state::Module module{"phones", contribute};
  return module;
}

}  // namespace kestro::phones
