// The contracts' store actions: the list and one contract; making a contract from a priced bill,
// changing its terms and its cover (actions_contracts.cpp); proposing, pricing and deciding
// variations, letting work to subcontractors, their tax clearance and paying them
// (actions_variations.cpp). Each is a function of the store and its positional arguments,
// answering {ok: true, …} or {ok: false, error}; every change is one transaction, and a refusal
// found after something was written rolls all of it back. The contracting module gives each with
// its rule and audit entry (contract_texts.cpp writes the audit details).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/data/database.h"
#include "app/state/module.h"
#include "app/state/store.h"

namespace kestro::contracting {

// What the two reading actions answer, for the screens' views as well.
nlohmann::json contractSummariesJson(data::DbHandle& db, const std::string& businessId, const std::string& today);
nlohmann::json contractDetailJson(data::DbHandle& db, const std::string& businessId, const std::string& contractId,
                                  const std::string& today);

// listContracts() → [{contract, customerName, boqNumber, sums, attention}].
nlohmann::json listContracts(state::Store& store, const nlohmann::json& args);
// contractDetail(contract id) → the summary with cover, variations, variationLines,
// subcontracts, payments, clearances, revisionLabel and today; or null.
nlohmann::json contractDetail(state::Store& store, const nlohmann::json& args);
// createContract({boqId, title, customerId, qs_name, architect_name, conditions, possession_on,
// commencement_on, completion_due_on}) → {ok, id, number}.
nlohmann::json createContract(state::Store& store, const nlohmann::json& args);
// saveContract(the contract record as edited, with its id and version) → {ok}.
nlohmann::json saveContract(state::Store& store, const nlohmann::json& args);
// saveContractCover(contract id, {id or null, kind, description, provider, reference,
// amount_minor, expires_on}) → {ok, id}.
nlohmann::json saveContractCover(state::Store& store, const nlohmann::json& args);
// deleteContractCover(cover id) → {ok}.
nlohmann::json deleteContractCover(state::Store& store, const nlohmann::json& args);

// addVariation(contract id, {title, instruction, instructed_on}) → {ok, id, number}.
nlohmann::json addVariation(state::Store& store, const nlohmann::json& args);
// saveVariation({id, title, instruction, instructed_on, notes}, lines) → {ok}.
nlohmann::json saveVariation(state::Store& store, const nlohmann::json& args);
// decideVariation(variation id, decision, by, date) → {ok}.
nlohmann::json decideVariation(state::Store& store, const nlohmann::json& args);
// saveSubcontract({id or null, contractId, supplierId, title, billNumbers, sumMinor, retentionBp,
// status}) → {ok, id, number}.
nlohmann::json saveSubcontract(state::Store& store, const nlohmann::json& args);
// saveSubcontractorClearance({supplierId, number, from, to, never}) → {ok}.
nlohmann::json saveSubcontractorClearance(state::Store& store, const nlohmann::json& args);
// paySubcontractor(subcontract id, {date, grossMinor, paidFrom, reference}) →
// {ok, id, whtMinor, netMinor, retentionMinor}.
nlohmann::json paySubcontractor(state::Store& store, const nlohmann::json& args);

// printContractSummary(contract id), printVariationOrder(variation id),
// printWhtCertificate(payment id) → {ok, print}: the A4 document for the print dialog.
nlohmann::json printContractSummary(state::Store& store, const nlohmann::json& args);
nlohmann::json printVariationOrder(state::Store& store, const nlohmann::json& args);
nlohmann::json printWhtCertificate(state::Store& store, const nlohmann::json& args);

// The contracts service's reading methods for the pages, by name.
std::vector<std::pair<const char*, state::ServiceMethod>> contractServiceMethods();

// The audit details of the changing actions.
namespace contract_texts {
std::optional<std::string> describeCreate(const state::DescribeInput& in);
std::optional<std::string> describeSave(const state::DescribeInput& in);
std::optional<std::string> describeCover(const state::DescribeInput& in);
std::optional<std::string> describeCoverRemoved(const state::DescribeInput& in);
std::optional<std::string> describeAddVariation(const state::DescribeInput& in);
std::optional<std::string> describeSaveVariation(const state::DescribeInput& in);
std::optional<std::string> describeDecideVariation(const state::DescribeInput& in);
std::optional<std::string> describeSubcontract(const state::DescribeInput& in);
std::optional<std::string> describeClearance(const state::DescribeInput& in);
std::optional<std::string> describePayment(const state::DescribeInput& in);
}  // namespace contract_texts

}  // namespace kestro::contracting
