// The Estimates screen's view ("estimates"): the list with its row actions and the projects
// started from each estimate, and the editor drawn from the draft the page holds. The page's
// steps on the draft (a new one, opening a row to edit or copy, adding a product, the sentence
// after a save, a typed deposit, a project started) are asked as `op` and answered under
// `opResult`. The revisions dialog has a view of its own. Read-only; thread-safe as the store's
// state is.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/state.h"

namespace kestro::contracting {

// args {draft?, chooser? {productId, quantity}, op? {kind, …}, relayLast?}.
nlohmann::json estimatesScreenView(const state::StoreState& state, const nlohmann::json& args);

// "view.estimateRevisions" {estimateId}: the kept revisions newest first, with their texts.
nlohmann::json estimateRevisionsView(const state::StoreState& state, const nlohmann::json& args);

}  // namespace kestro::contracting
