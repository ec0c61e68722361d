/*
 * Answers the income tax panel's view with JSON null, whatever the state or arguments.
 */
#include <nlohmann/json.hpp>

#include "app/state/income_tax_store.h"
#include "app/state/subsystem_actions.h"

namespace kestro::state {

nlohmann::json incomeTaxPanelView(const StoreState&, const nlohmann::json&) { return nullptr; }

}  // namespace kestro::state
