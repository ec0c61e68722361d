// The views of the two back-office screens of documents: Invoice Copies (a day's sales to
// print an A4 copy of) and Document Design (the business's document style with a live preview
// on a sample invoice). Pure reads of the state and the database; thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/state.h"

namespace kestro::sales {

// "invoicecopies": args {date: "YYYY-MM-DD" or none for today}.
nlohmann::json invoiceCopiesView(const state::StoreState& st, const nlohmann::json& args);
// "design": args {colour, font ("serif" or "sans"), invoiceTerms, estimateTerms}: the choices not
// yet saved.
nlohmann::json documentDesignView(const state::StoreState& st, const nlohmann::json& args);

}  // namespace kestro::sales
