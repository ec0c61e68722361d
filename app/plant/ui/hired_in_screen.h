// The Hire screen's plant hired in: a warning for each item invoiced above what its dates say, the
// table of items hired in, the opened item (`HiredInDetail`: where it worked and what each place
// costs, and the owner's invoices) and the form that enters the owner's invoice. Every text and
// enabled state is worked out here; the page keeps what is typed and sends it back.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/state.h"

namespace kestro::plant {

// The Hire screen with args {open: equipment id, show, openHire: dispatch id} → {title, allowed,
// intro, alerts, hires, hiredIn}.
nlohmann::json hireScreenView(const state::StoreState& st, const nlohmann::json& args);

// "view.hiredInForm" with {id (equipment), typed {date, reference, net, vat, vatNumber}, send,
// result} → the form; with `send` {request} or {error}; with `result` (the action's answer)
// {doneText}.
nlohmann::json hiredInFormView(const state::StoreState& st, const nlohmann::json& args);

}  // namespace kestro::plant
