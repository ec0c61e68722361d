// The stations slice: the kitchen stations' actions, the print jobs of an order's slips (which the
// page prints through the host, falling back to the print dialog) and the sentence that reports
// how the printing went. Nothing here prints, so a printer out of reach never holds the till.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/data/database.h"
#include "app/restaurant/kitchen_slips.h"
#include "app/restaurant/orders.h"
#include "app/state/module.h"
#include "app/state/state.h"

namespace kestro::restaurant {

// The jobs, one a station, of an order slip of `lines` (their owed quantities) at `round`, or of a
// take-off slip when `reason` is given. Each is {station, target, bytes, html, jobName}.
nlohmann::json orderSlipJobs(const state::StoreState& s, data::DbHandle& db, const TableOrder& order,
                             const std::vector<OrderLine>& lines, std::int64_t round,
                             const std::optional<std::string>& reason = std::nullopt);
// The jobs as the page receives them.
nlohmann::json slipJobsJson(const std::vector<SlipJob>& jobs);
// "HH:MM" in local time.
std::string localClockText(std::int64_t epochMs);
// The rounds of an order: the distinct sent times of its lines.
std::int64_t orderRounds(const std::vector<OrderLine>& lines);

void contributeStations(state::ModuleBuilder& m);

}  // namespace kestro::restaurant
