// The views of the two back-office screens of documents: Invoice Copies (a day's sales to
// print an A4 copy of) and Document Design (the business's document style with a live preview
// on a sample invoice). Pure reads of the state and the database; thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/shell/back_office.h"
#include "app/state/state.h"

namespace kestro::counter {

// args {date: "YYYY-MM-DD" or none for today}.
nlohmann::json invoiceCopiesView(const state::StoreState& st, const nlohmann::json& args);
// args {colour, font ("serif" or "sans"), invoiceTerms, estimateTerms}: the choices not yet saved.
nlohmann::json documentDesignView(const state::StoreState& st, const nlohmann::json& args);

// Registers both under their screen ids, "invoicecopies" and "design".
void registerDocumentScreens(shell::ScreenViews& views);

}  // namespace kestro::counter
