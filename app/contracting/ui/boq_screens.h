// The Bills of Quantities screen's view ("boq"): the list, a new bill by hand or from a quantity
// surveyor's workbook, and the editor (head, navigation, summary, a bill's pages and lines, the
// line editor with its measuring sheet and rate build-up, pricing, the price list and the
// revisions). The page keeps only what is being typed and hands it back as args; the view reads
// it (money, quantities, formulas, percentages), works the sheet and build-up figures live and
// answers each form's request, or the sentence that stops it. Read-only; thread-safe as the
// store's state is.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/state.h"

namespace kestro::contracting {

// args: for the list {newBill?, import? {parsed, fileName, title?}};
// for the editor {open, panel?, editing?, line?, addBelow?, pricing?, sheet?, buildUp?, bill?,
// price?, revisionLabel?, compare?}.
nlohmann::json boqScreenView(const state::StoreState& state, const nlohmann::json& args);

}  // namespace kestro::contracting
