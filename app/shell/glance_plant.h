// The Glance's part of the yard: the equipment, hire and job-cost alerts in its list of what needs
// attention, and the Plant card's figures, worked from what the plant screens' own actions
// answered (read by name, so the shell knows nothing of how plant keeps its books).
//
// Pure functions of the answers; an answer left out gives nothing. Thread-safe.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shell/glance_figures.h"

namespace kestro::shell {

// `equipmentRegister`'s alerts, the hire alerts worked from `hireList` and `jobCostAlerts`, in
// that order, each as an item "equipment-<alert id>" with its urgency, screen and detail.
std::vector<AttentionItem> plantAttention(const std::optional<nlohmann::json>& equipmentRegister,
                                          const std::optional<nlohmann::json>& hireList,
                                          const std::optional<nlohmann::json>& jobCostAlerts);

// The sentence under an equipment, hire, job-cost or tender item, by the screen it sends the owner
// to: dispatch is a machine overdue back, and a screen with no sentence of its own is the register.
std::string_view plantAttentionDetail(std::string_view tab);

// The alerts a hire list raises: a hire back with something not invoiced, a deposit still held
// once the final invoice is out, and plant hired in whose owner invoiced more than its dates.
// Each {id, tone, text}, amounts without a currency sign.
nlohmann::json hireAlerts(const nlohmann::json& hireList);

// {usedBp, hireEarnedMinor, onHire, onSite, inYard, inRepair, overdue, serviceDue} from the
// register, this month's utilisation and the exceptions.
nlohmann::json plantFigures(const nlohmann::json& equipmentRegister, const nlohmann::json& utilisation,
                            const nlohmann::json& exceptions);

}  // namespace kestro::shell
