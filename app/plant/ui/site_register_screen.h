// The Site Register screen: a site's day with its workers, each line costed as typed, the grades
// panel and the month-end panel. Every text, figure, pill and enabled state is worked out here;
// the page keeps what is typed and sends it back.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/state.h"

namespace kestro::plant {

// args {site, day, typed {keptBy, notes, lines [{worker ("casual" or an employee id), name,
// idNo, grade, bill, hours, overtime, rate}]} (none: the saved day), op ("copy" | "add" |
// "remove"), index (for remove), send, result, month} → {title, allowed, …, register, grades,
// monthEnd}; with `send` {request} or {error}; with `result` (saveSiteDay's answer) {doneText,
// warnings}.
nlohmann::json siteRegisterScreenView(const state::StoreState& st, const nlohmann::json& args);

// "view.siteGradeForm" with {id (none for a new grade), typed {name, min, active}, send} → the
// form; with `send` {request} or {error}.
nlohmann::json siteGradeFormView(const state::StoreState& st, const nlohmann::json& args);

// "view.labourMove" with {month, result} → {confirmText, request}; with `result` (the action's
// answer) {doneText}.
nlohmann::json labourMoveView(const state::StoreState& st, const nlohmann::json& args);

}  // namespace kestro::plant
