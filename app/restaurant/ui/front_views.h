// What the front of house shows, worked out in C++ from the state and what has been typed: the
// tables grid, the open-order dialog, the order screen with its take-off, split-bill and
// move-table dialogs, the back office's Tables and Kitchen Printers screens, and the test slip.
// Views read and never write; every payload a button sends comes ready from here.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/state.h"

namespace kestro::restaurant {

// "view.tablesGrid" {}: the tiles of the tables and the takeaway orders.
nlohmann::json tablesGridView(const state::StoreState& s, const nlohmann::json& args);
// "view.openOrderDialog" {tableId (none: a takeaway), guests, waiterId, label (as typed)}.
nlohmann::json openOrderDialogView(const state::StoreState& s, const nlohmann::json& args);
// "view.orderScreen" {orderId, search, category}.
nlohmann::json orderScreenView(const state::StoreState& s, const nlohmann::json& args);
// "view.takeOffDialog" {lineId, qty (as typed), wasteMinor (once taken off)}.
nlohmann::json takeOffDialogView(const state::StoreState& s, const nlohmann::json& args);
// "view.splitBill" {orderId, shares (as typed), qty: {line id: as typed}}.
nlohmann::json splitBillView(const state::StoreState& s, const nlohmann::json& args);
// "view.moveTable" {orderId}.
nlohmann::json moveTableView(const state::StoreState& s, const nlohmann::json& args);
// "view.tableSave" {id, name, area, seats (as typed)} → {send} for `saveTable`, none while unnamed.
nlohmann::json tableSaveView(const state::StoreState& s, const nlohmann::json& args);
// screen "tables" {typed: {name, area, seats}, done: {kind: "added"|"removed", name}}.
nlohmann::json tablesScreenView(const state::StoreState& s, const nlohmann::json& args);
// screen "stations" {printers (the host's list)}.
nlohmann::json kitchenPrintersView(const state::StoreState& s, const nlohmann::json& args);
// "view.stationTestSlip" {stationId} → {jobs}.
nlohmann::json stationTestSlipView(const state::StoreState& s, const nlohmann::json& args);

}  // namespace kestro::restaurant
