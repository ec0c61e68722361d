// The Dispatch and Return screen as the page shows it: the notes still out (or every note), an
// opened note with its lines, returns and the phone's evidence, and the three forms (send out,
// record what has come back, write off what never came back). Every text, default, check and
// enabled state is worked out here; the page keeps what is typed and sends it back.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/state.h"

namespace kestro::plant {

// args {show: "out" | "all", open: note id} → {title, allowed, editor, intro, alerts, rows, note, …}.
nlohmann::json dispatchScreenView(const state::StoreState& st, const nlohmann::json& args);

// "view.sendOutForm" with {typed {field: text}, lines [{equipmentId, qty, hours, fuel, condition}],
// scan, send} → the form's fields and lines; with `scan` {scanned: equipment id} or {scanError};
// with `send` {request} or {error}.
nlohmann::json sendOutFormView(const state::StoreState& st, const nlohmann::json& args);

// "view.returnForm" with {id (dispatch note), typed {field: text}, lines {line id: {field: text}}, send}.
nlohmann::json returnFormView(const state::StoreState& st, const nlohmann::json& args);

// "view.writeOffForm" with {lineId, typed {qty, on, why}, send, result} → the form; with `send`
// {request} or {error}; with `result` (the action's answer) {doneText}.
nlohmann::json writeOffFormView(const state::StoreState& st, const nlohmann::json& args);

// "view.notePrint" with {id (dispatch note), returnId (none for the dispatch note)} → {html, jobName}.
nlohmann::json notePrintView(const state::StoreState& st, const nlohmann::json& args);

// The amount as typed, in cents: commas dropped, digits with at most two places after the point.
// None when nothing is typed; `bad` when it is not such an amount.
struct TypedAmount {
  bool given = false;
  bool bad = false;
  std::int64_t cents = 0;
};
TypedAmount parseAmount(std::string_view typed);

}  // namespace kestro::plant
