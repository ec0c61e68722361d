// What the party pickers show for what has been typed: the suggestions of a name, TIN or VAT
// number field, the entry offering a new party, and the supplier picker's notes, clash warning
// and differences from the record, with the record a document's save sends first when the
// record is to be updated. Read-only views over the open business's parties.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/state/module.h"
#include "app/state/state.h"

namespace kestro::stock {

// "view.partyField" {kind "customer"|"supplier", typed, pickedId, offerNew};
// "view.supplierPicker" {label, fields, choice {name, supplierId, details, updateRecord}};
// "view.customerPicker" {typed, customerId, label}.
std::vector<std::pair<std::string, state::View>> partyPickerViewQueries();

nlohmann::json partyFieldView(const state::StoreState& st, const nlohmann::json& args);
nlohmann::json supplierPickerView(const state::StoreState& st, const nlohmann::json& args);
nlohmann::json customerPickerView(const state::StoreState& st, const nlohmann::json& args);

}  // namespace kestro::stock
