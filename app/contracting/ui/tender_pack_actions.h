// The tender pack's store actions: the register of company documents and their copies, the
// business's bids with their checklists, the pack saved as one ZIP, and the alerts the Glance
// shows. They work only for a business that does contract work: otherwise reading ones answer
// null and changing ones refuse. Dates are the shop's own local date.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/state/glance_alerts.h"
#include "app/state/store.h"

namespace kestro::contracting {

// companyDocuments() → [document with state].
nlohmann::json companyDocuments(state::Store& store, const nlohmann::json& args);
// saveCompanyDocument({id or null, kind, title, number, issued_on, expires_on, review_on, notes, file}) → {ok, id}.
nlohmann::json saveCompanyDocument(state::Store& store, const nlohmann::json& args);
// removeCompanyDocument(document id) → {ok}.
nlohmann::json removeCompanyDocument(state::Store& store, const nlohmann::json& args);
// packFile("document" or another word, id) → {name, mime, data} or null.
nlohmann::json packFile(state::Store& store, const nlohmann::json& args);
// tenderList() → {bids: [bid with total and ready], boqs, contracts: [{id, label}]}.
nlohmann::json tenderList(state::Store& store, const nlohmann::json& args);
// tenderDetail(bid id) → {bid, items with state, boqLabel, contractLabel} or null.
nlohmann::json tenderDetail(state::Store& store, const nlohmann::json& args);
// saveTender({id or null, title, entity, reference, closes_at, boq_id, status, contract_id, notes, items}) →
// {ok, id, number}.
nlohmann::json saveTender(state::Store& store, const nlohmann::json& args);
// tenderPack(bid id) → {ok, name, base64, missing}.
nlohmann::json tenderPack(state::Store& store, const nlohmann::json& args);
// tenderAlerts() → [{id, tone, text}]; fails (throws) when the register cannot be read.
nlohmann::json tenderAlerts(state::Store& store, const nlohmann::json& args);

// The alerts of the business's register and bids on `today`.
nlohmann::json tenderAlertsFor(data::DbHandle& db, const std::string& businessId, const std::string& today);

// The alerts as the Glance lists them, for a person who may read them; throws when they cannot be read.
std::vector<state::GlanceAlert> tenderGlanceAlerts(state::Store& store);

// The service's reading methods as pages call them ("tenders.<method>"), held to the open business.
std::vector<std::pair<const char*, state::ServiceMethod>> tenderServiceMethods();

namespace tender_pack_texts {
std::optional<std::string> describeSaveDocument(const state::DescribeInput& in);
std::optional<std::string> describeRemoveDocument(const state::DescribeInput& in);
std::optional<std::string> describeSaveTender(const state::DescribeInput& in);
std::optional<std::string> describePack(const state::DescribeInput& in);
}  // namespace tender_pack_texts

}  // namespace kestro::contracting
