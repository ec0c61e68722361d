// The Glance's Contracts card figures, worked from what the contracts schedule answered as at
// today (read by name, so the shell knows nothing of how contracting keeps its books).
//
// A pure function of the answer; thread-safe.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kestro::shell {

// {owedMinor, lateCount, lateLabel, retentionMinor, certifiedThisMonthMinor, contracts: [{number,
// title, adjustedMinor, certifiedBp, forecastMarginBp, overBudget}]} from the schedule's rows.
// An unpaid certificate is late once its due date is before `today`; the label names the
// earliest ("IPC 2 on C-001"), null when none is late.
nlohmann::json contractsFigures(const nlohmann::json& schedule, const std::string& today);

}  // namespace kestro::shell
