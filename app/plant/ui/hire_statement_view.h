// The hire statement as the Hire screen prints it, through the same print path as the notes.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/state.h"

namespace kestro::plant {

// "view.hireStatementPrint" with {id (a customer's dispatch note)} → {html, jobName}; null with no
// business open, without the right to read hires, or for a note that is not a customer's hire.
nlohmann::json hireStatementPrintView(const state::StoreState& st, const nlohmann::json& args);

}  // namespace kestro::plant
