// The job cost report as the store answers it and the Job Costs screen draws it: the reads
// (`jobCostReport`, `jobCostAlerts`) give null with no business open; `saveJobEstimate` answers
// {ok} or {ok false, error}, "No business is open." without one. Every figure and text of the
// screen is worked here; the page lays it out.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/plant/job_costing.h"
#include "app/state/module.h"
#include "app/state/store.h"

namespace kestro::plant {

nlohmann::json toJson(const JobCostReport& r);
nlohmann::json toJson(const ContractAlert& a);

// jobCostReport(contract id, day) → JobCostReport or null.
nlohmann::json jobCostReportAction(state::Store& store, const nlohmann::json& args);
// jobCostAlerts() → [ContractAlert] or null.
nlohmann::json jobCostAlertsAction(state::Store& store, const nlohmann::json& args);
// saveJobEstimate(contract id, bill no, amount in cents, a typed amount, or null) → {ok} or
// {ok false, error}.
nlohmann::json saveJobEstimateAction(state::Store& store, const nlohmann::json& args);

// `jobs.costReport`: the job cost report by name, for readers that do not include plant: args
// [contract id, day].
std::vector<std::pair<const char*, state::ServiceMethod>> jobCostServiceMethods();

// The Job Costs screen: args {contractId, day}.
nlohmann::json jobCostsScreenView(const state::StoreState& st, const nlohmann::json& args);

// The printed report of {contractId, day}: {html, jobName}, or null.
nlohmann::json jobCostPrintView(const state::StoreState& st, const nlohmann::json& args);

}  // namespace kestro::plant
