// The store actions of the yard's month-end reports: use in a period and what is overdue, lost
// and due a service, and their prints. Each only reads, and answers null without a business or
// with contracting switched off.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/plant/plant_outputs.h"
#include "app/state/store.h"

namespace kestro::plant {

nlohmann::json toJson(const PlantUtilisation& u);
nlohmann::json toJson(const PlantExceptions& x);

// plantUtilisation(from, to) → {from, to, rows}, or null; counted up to the shop's clock.
nlohmann::json plantUtilisationAction(state::Store& store, const nlohmann::json& args);
// plantExceptions() → {overdue, lost, maintenance} as at the shop's date, or null.
nlohmann::json plantExceptionsAction(state::Store& store, const nlohmann::json& args);

// {from, to} → {html, jobName} of the utilisation print, or null.
nlohmann::json plantUtilisationPrintView(const state::StoreState& st, const nlohmann::json& args);
// {} → {html, jobName} of the overdue, lost and due a service print as at the shop's date, or null.
nlohmann::json plantExceptionsPrintView(const state::StoreState& st, const nlohmann::json& args);

}  // namespace kestro::plant
