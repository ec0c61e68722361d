// The store actions of the TaRMS and NSSA files (actions_tax_files.cpp): the employee upload, a
// month's earnings and the P4A. Each is a body the payroll module gives with its rule; it takes
// the store it runs in and its positional arguments, and only reads the store's business.
// The earnings' and the P4A's bodies are named ...Action: the files' own reads have the names.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace kestro::state {
class Store;
}

namespace kestro::payroll {

// tarmsEmployeeUpload(include registered, {save: true}?) → {rows, held, registered}.
nlohmann::json tarmsEmployeeUpload(state::Store& store, const nlohmann::json& args);
// tarmsEarningsFor(month, {save: "fds" | "nonFds"}?) → {fds, nonFds, held, notes} or null.
nlohmann::json tarmsEarningsForAction(state::Store& store, const nlohmann::json& args);
// nssaP4aFor(month, {save: true}?) → the P4A's figures or null.
nlohmann::json nssaP4aForAction(state::Store& store, const nlohmann::json& args);

}  // namespace kestro::payroll
