// The Equipment screen's register tab and its labels, as the page shows them: every count, text,
// pill and enabled state worked out here from the register; the page lays them out and sends
// the search text back as the view's arguments.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/state.h"

namespace kestro::plant {

// args {query, showRetired} → {title, allowed, editor, intro, tabs, counts, alerts, rows, emptyText, …}.
nlohmann::json equipmentScreenView(const state::StoreState& st, const nlohmann::json& args);
// "view.equipmentLabels" with {ids, sheet} → {html, jobName}: one label a page, or an A4 sheet.
nlohmann::json equipmentLabelsView(const state::StoreState& st, const nlohmann::json& args);

// "view.equipmentEditor" with {id (none for a new item), hiredIn, typed {field: text}, send} →
// {heading, fields, editable, saveLabel}, and with `send` the save's {request, doneText} or {error}.
nlohmann::json equipmentEditorView(const state::StoreState& st, const nlohmann::json& args);

// "view.equipmentItemForm" with {id, form ("service" or "retire"), typed {field: text}, send} →
// {fields, cancelLabel, submitLabel}, and with `send` the store call's {request, doneText,
// backToRegister} or {error}; null for an item that cannot take the form (retired, not an editor).
nlohmann::json equipmentItemFormView(const state::StoreState& st, const nlohmann::json& args);

// "view.bookingsCalendar" with {monday, typed {field: text}, send} → the week's {title,
// weekButtons, legend, days, rows [{fleet, sub, lanes [{kind, booked, late, fromDay, days, text,
// title, cancel}]}], emptyText, bookLabel, form}, and with `send` the booking's {request, doneText}.
nlohmann::json bookingsCalendarView(const state::StoreState& st, const nlohmann::json& args);

}  // namespace kestro::plant
