// The Hire screen's hires to customers: the alerts for what is back and not invoiced or still held,
// the month-end run, the table of hires with their stages, and the opened hire (`HireDetail`: its
// items and meters, the charges still to invoice, the final or month-end invoice, the deposits and
// what was invoiced). Every text, figure and enabled state is worked out here; the page keeps what
// is typed and sends it back.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/plant/hire_list.h"
#include "app/state/state.h"

namespace kestro::plant {

// A bad alert for each hire back with something not invoiced, a warning for each deposit still
// held on a hire finally invoiced.
nlohmann::json hireAlerts(const std::vector<HireEntry>& entries);

// The hires part with args {show: "unfinished" | "all", openHire: dispatch id}.
nlohmann::json hiresPartView(const state::StoreState& st, const PlantScope& scope,
                             const std::vector<HireEntry>& entries, const nlohmann::json& args);

// "view.hireForm" with {kind, id (dispatch note), …}:
//  - "monthEnd" {typed {day}, send, result}: with `send` {confirm, request} or {error}; with
//    `result` (the month-end action's answer) {doneText} or {error};
//  - "preview" {day}: the charges of an invoice to that day's end, with the invoice to it when it
//    may be issued;
//  - "invoice" {result}: {doneText} or {error};
//  - "deposit" {typed {date, amount, paidFrom}, send, result};
//  - "refund" {depositId, typed {date, paidFrom}, send, result}.
nlohmann::json hireFormView(const state::StoreState& st, const nlohmann::json& args);

// The last day of the month before that of `day` ("YYYY-MM-DD").
std::string lastDayOfMonthBefore(const std::string& day);

}  // namespace kestro::plant
