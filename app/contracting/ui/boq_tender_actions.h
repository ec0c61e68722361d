// The store actions over tenderers' priced bills: adding one read from the tenderer's workbook,
// writing a chosen tenderer's rates into the bill, and taking a tender off the comparison; and the
// comparison itself for the bill's editor and its print. Each answers {ok: true, …} or
// {ok: false, error}; every change is one transaction.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/state/store.h"

namespace kestro::contracting {

// addBoqTender(boq id, {tenderer, sourceFile, receivedOn, statedTotalMinor, priced: [TenderRow]}) →
// {ok, id, matched, unmatched}. In place of `priced` the workbook itself may come as
// {fileName, base64}; it is then read here, and its Summary's total stands when none is given.
nlohmann::json addBoqTender(state::Store& store, const nlohmann::json& args);
// useTenderRates(tender id) → {ok, rates}.
nlohmann::json useTenderRates(state::Store& store, const nlohmann::json& args);
// deleteBoqTender(tender id) → {ok}.
nlohmann::json deleteBoqTender(state::Store& store, const nlohmann::json& args);
// boqTenderComparison(boq id) → the comparison {rows, standings}, or null.
nlohmann::json boqTenderComparison(state::Store& store, const nlohmann::json& args);

// printTenderComparison(boq id) → {ok, print}: the A4 comparison for the print dialog.
nlohmann::json printTenderComparison(state::Store& store, const nlohmann::json& args);

// view.boqTenders({boq, bill, onlyLooking}) → the Tenders panel of the bill's editor, or null.
nlohmann::json boqTendersPanelView(const state::StoreState& st, const nlohmann::json& args);
// What the panel says once a tender is added, from the tenderer's name and addBoqTender's answer.
std::string tenderAddedText(const std::string& tenderer, const nlohmann::json& result);

namespace boq_tender_texts {
std::optional<std::string> describeAdd(const state::DescribeInput& in);
std::optional<std::string> describeUse(const state::DescribeInput& in);
std::optional<std::string> describeDelete(const state::DescribeInput& in);
}  // namespace boq_tender_texts

}  // namespace kestro::contracting
