// The contract reports as the store and pages read them: the contracts schedule, retention and
// withholding tax on contracts, each with its ties to the books. Each answers null without a
// database or an open business, or with the business's contracting switched off; they only read.
// The job costs come from the job costing's own report, asked for by name (`jobs.costReport`)
// through the kernel's service methods, so contracting includes nothing of it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/data/database.h"
#include "app/state/module.h"
#include "app/state/store.h"

namespace kestro::contracting {

// contractsSchedule(asAt, optional: today) → ContractsSchedule or null.
nlohmann::json contractsScheduleAction(state::Store& store, const nlohmann::json& args);
// retentionReport(asAt, optional: today) → RetentionReport or null.
nlohmann::json retentionReportAction(state::Store& store, const nlohmann::json& args);
// whtReport(from, to) → WhtReport or null.
nlohmann::json whtReportAction(state::Store& store, const nlohmann::json& args);

// The same reports as service methods: `contracts.schedule` [asAt], `contracts.retention` [asAt]
// and `contracts.wht` [from, to], answering the same JSON.
nlohmann::json contractsScheduleMethod(data::DbHandle& db, const nlohmann::json& args, const state::StoreState& st);
nlohmann::json retentionReportMethod(data::DbHandle& db, const nlohmann::json& args, const state::StoreState& st);
nlohmann::json whtReportMethod(data::DbHandle& db, const nlohmann::json& args, const state::StoreState& st);

}  // namespace kestro::contracting
