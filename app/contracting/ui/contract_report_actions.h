// The contract reports as the store and pages read them: the contracts
// schedule, retention and withholding tax on contracts, each with its ties to
// the books. Each answers null without a database or an open business, or with
// the business's contracting switched off; they only read. The job costs come
// from the job costing's own report, asked for by name (`jobs.costReport`)
// through the kernel's service methods, so contracting includes nothing of it.
#pragma once

#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <string>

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

// The same reports as service methods: `contracts.schedule` [asAt],
// `contracts.retention` [asAt] and `contracts.wht` [from, to], answering the
// same JSON.
nlohmann::json contractsScheduleMethod(data::DbHandle& db, const nlohmann::json& args, const state::StoreState& st);
nlohmann::json retentionReportMethod(data::DbHandle& db, const nlohmann::json& args, const state::StoreState& st);
nlohmann::json whtReportMethod(data::DbHandle& db, const nlohmann::json& args, const state::StoreState& st);

// The prints, as view queries answering {html, jobName} or null (a person
// without the report's permissions, contracting off, or a date that is none):
// {asAt} of the schedule and of retention, {from, to} of withholding tax on
// contracts. The issuer is the business's trading name, else its name.
nlohmann::json contractsSchedulePrintView(const state::StoreState& st, const nlohmann::json& args);
nlohmann::json retentionPrintView(const state::StoreState& st, const nlohmann::json& args);
nlohmann::json whtReportPrintView(const state::StoreState& st, const nlohmann::json& args);

// The business's trading name, else its name; empty without a business.
std::string reportIssuer(const state::StoreState& st);
// Whether the person at the till holds one of the permissions.
bool reportMay(const state::StoreState& st, std::initializer_list<const char*> permissions);

}  // namespace kestro::contracting
