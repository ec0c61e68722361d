// The bills of quantities' store actions: reading the list, one bill and a revision; making,
// changing, staging and deleting a bill (actions_boq.cpp); its bills, lines, rates, the price
// list, rate build-ups and measuring sheets (actions_boq_lines.cpp). Each is a function of the
// store and its positional arguments, answering {ok: true, …} or {ok: false, error}; every change
// is one transaction that ends by raising the bill's version. The contracting module gives each
// with its rule and audit entry (boq_texts.cpp writes the audit details).
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/data/database.h"
#include "app/state/store.h"

namespace kestro::contracting {

// listBoqs() → [{boq, customerName, bills, items, unpriced, totalMinor, problems}].
nlohmann::json listBoqs(state::Store& store, const nlohmann::json& args);
// boqDetail(boq id) → BoqData with revisions (without content), tenders and tenderRates, or null.
nlohmann::json boqDetail(state::Store& store, const nlohmann::json& args);
// boqRevision(revision id) → the revision with its content, or null.
nlohmann::json boqRevision(state::Store& store, const nlohmann::json& args);
// takeBoqRevision(boq id, label) → {ok, id, number}.
nlohmann::json takeBoqRevision(state::Store& store, const nlohmann::json& args);
// createBoq({title, sectionNo, sectionTitle, customerId, sourceFile, bills, lines}) → {ok, id, number}.
nlohmann::json createBoq(state::Store& store, const nlohmann::json& args);
// saveBoq(header as opened, with its version and stage) → {ok}.
nlohmann::json saveBoq(state::Store& store, const nlohmann::json& args);
// setBoqStatus(boq id, stage) → {ok}.
nlohmann::json setBoqStatus(state::Store& store, const nlohmann::json& args);
// deleteBoq(boq id) → {ok}.
nlohmann::json deleteBoq(state::Store& store, const nlohmann::json& args);
// addBoqBill(boq id, title) → {ok, id}.
nlohmann::json addBoqBill(state::Store& store, const nlohmann::json& args);
// saveBoqBill({id, number, title, provisional}) → {ok}.
nlohmann::json saveBoqBill(state::Store& store, const nlohmann::json& args);
// deleteBoqBill(bill id) → {ok}.
nlohmann::json deleteBoqBill(state::Store& store, const nlohmann::json& args);

// addBoqLine(bill id, id of the line to add after or null, kind) → {ok, id}.
nlohmann::json addBoqLine(state::Store& store, const nlohmann::json& args);
// saveBoqLine(line record; its formula stored, or typed with [references]) → {ok}.
nlohmann::json saveBoqLine(state::Store& store, const nlohmann::json& args);
// deleteBoqLine(line id) → {ok}.
nlohmann::json deleteBoqLine(state::Store& store, const nlohmann::json& args);
// setBoqRates(boq id, [{id, rate_minor}]) → {ok}.
nlohmann::json setBoqRates(state::Store& store, const nlohmann::json& args);
// readQsWorkbook({fileName, base64}) → {ok, sectionNo, sectionTitle, sourceFile, bills, lines, items, checks,
// summary, stated, statedTotal}: a quantity surveyor's workbook read for createBoq; nothing is stored.
nlohmann::json readQsWorkbook(state::Store& store, const nlohmann::json& args);
// exportBoqWorkbook(boq id, priced) → {ok, message, fileName, save}.
nlohmann::json exportBoqWorkbook(state::Store& store, const nlohmann::json& args);
// printBoq(boq id, priced) → {ok, print}: the A4 document for the print dialog.
nlohmann::json printBoq(state::Store& store, const nlohmann::json& args);
// listBoqResources() → [{resource, usedBy}].
nlohmann::json listBoqResources(state::Store& store, const nlohmann::json& args);
// saveBoqResource({id or null, code, name, kind, unit, cost_minor}) → {ok, id}.
nlohmann::json saveBoqResource(state::Store& store, const nlohmann::json& args);
// retireBoqResource(price id) → {ok}.
nlohmann::json retireBoqResource(state::Store& store, const nlohmann::json& args);
// saveRateBuildUp(line id, parts) → {ok}.
nlohmann::json saveRateBuildUp(state::Store& store, const nlohmann::json& args);
// saveMeasuringSheet(line id, dimension lines) → {ok}.
nlohmann::json saveMeasuringSheet(state::Store& store, const nlohmann::json& args);

// The contracts side's own way to move a bill to `contract` or `final` (and back while no
// contract stands), inside the transaction that makes or settles the contract. No page or desk
// reaches it: the actions above refuse those stages. Answers {ok} or {ok: false, error}.
nlohmann::json moveBoqStageForContract(data::DbHandle& tx, const std::string& businessId,
                                       const std::optional<std::string>& staffId, const std::string& boqId,
                                       const std::string& stage);

// The audit details of the changing actions.
namespace boq_texts {
std::optional<std::string> describeTakeRevision(const state::DescribeInput& in);
std::optional<std::string> describeCreate(const state::DescribeInput& in);
std::optional<std::string> describeSave(const state::DescribeInput& in);
std::optional<std::string> describeStage(const state::DescribeInput& in);
std::optional<std::string> describeDelete(const state::DescribeInput& in);
std::optional<std::string> describeAddBill(const state::DescribeInput& in);
std::optional<std::string> describeSaveBill(const state::DescribeInput& in);
std::optional<std::string> describeDeleteBill(const state::DescribeInput& in);
std::optional<std::string> describeAddLine(const state::DescribeInput& in);
std::optional<std::string> describeSaveLine(const state::DescribeInput& in);
std::optional<std::string> describeDeleteLine(const state::DescribeInput& in);
std::optional<std::string> describeSetRates(const state::DescribeInput& in);
std::optional<std::string> describeSaveResource(const state::DescribeInput& in);
std::optional<std::string> describeRetireResource(const state::DescribeInput& in);
std::optional<std::string> describeBuildUp(const state::DescribeInput& in);
std::optional<std::string> describeSheet(const state::DescribeInput& in);
}  // namespace boq_texts

}  // namespace kestro::contracting
