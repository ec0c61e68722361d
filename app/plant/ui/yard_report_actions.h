// The store actions of the yard's month-end reports: use in a period and what is overdue, lost
// and due a service. Both only read, and answer null without a business or with contracting
// switched off.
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

}  // namespace kestro::plant
