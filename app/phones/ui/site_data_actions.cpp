#include "app/phones/ui/site_data_actions.h"

#include <nlohmann/json.hpp>

#include "app/data/dates.h"
#include "app/phones/owner_job_figures.h"
#include "app/phones/site_phone_data.h"
#include "app/state/catalogue.h"
#include "app/state/rules.h"
#include "app/state/state.h"
#include "app/state/store.h"

namespace kestro::phones {

namespace {

using nlohmann::json;
using namespace state::rules;

json sitePhoneDataAction(state::Store& store, const json&) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  const auto& business = st->ctx ? st->loaded().business : std::nullopt;
  if (!businessId || !business || !business->contracting.value_or(false)) return nullptr;
  // Called from within this action, the reads are the program's: the round runs whoever is
  // logged in, and none of them writes.
  const auto ask = [&store](const char* name) {
    return store.catalogue().action(name) ? store.call(name) : json(nullptr);
  };
  const json register_ = ask("equipmentRegister");
  if (!register_.is_object()) return nullptr;
  const json contracts = ask("jobCostOptions");
  const auto data = buildSitePhoneData(register_, contracts, sitePeopleOf(st->ctx->db(), *businessId));
  return data ? *data : json(nullptr);
}

json ownerJobFiguresAction(state::Store& store, const json&) {
  const auto st = store.state();
  const auto& business = st->ctx ? st->loaded().business : std::nullopt;
  if (!st->businessId() || !business || !business->contracting.value_or(false)) return nullptr;
  const auto ask = [&store](const char* name, const json& args = json::array()) {
    return store.catalogue().action(name) ? store.call(name, args) : json(nullptr);
  };
  OwnerFiguresInput in;
  // The shop's own day, wherever the clock of the machine stands.
  in.today = data::todayLocal(store.clock());
  in.register_ = ask("equipmentRegister");
  in.schedule = ask("contractsSchedule", json::array({in.today}));
  const state::Catalogue::Service* costs = st->catalogue().serviceMethod("jobs.costReport");
  const json list = ask("listContracts");
  for (const json& summary : list.is_array() ? list : json::array()) {
    const json contract = summary.is_object() ? summary.value("contract", json()) : json();
    if (!contract.is_object() || !liveContract(contract.value("status", ""))) continue;
    const std::string id = contract.value("id", "");
    OwnerContract c;
    c.contract = {{"id", id},
                  {"number", contract.value("number", json())},
                  {"title", contract.value("title", json())},
                  {"status", contract.value("status", json())}};
    c.detail = ask("contractDetail", json::array({id}));
    if (costs && costs->method) c.costReport = costs->method(st->ctx->db(), json::array({id, ""}), *st);
    in.contracts.push_back(std::move(c));
  }
  return buildOwnerJobFigures(in);
}

}  // namespace

void contributeSiteDataActions(state::ModuleBuilder& m) {
  m.action({"sitePhoneData", counter(), read()}, sitePhoneDataAction);
  // Every live contract's money: a page asking for it is held to what the contracts schedule asks;
  // the round, the program's own call, sends it whoever is logged in.
  m.action({"ownerJobFigures", counter(P("accounting", "estimates", "financialReports")), read()},
           ownerJobFiguresAction);
}

}  // namespace kestro::phones
