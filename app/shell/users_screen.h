// The Users screen ("users"): everyone who may log in with their access summaries, and the
// editor of one person as it stands (the role's summary, the individual permissions with what
// each box does when clicked, the desk flag, the PIN as typed cleaned to digits, whether "Save"
// is enabled, and what it sends to saveStaff). Pure functions of the state; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/data/core_repository_records.h"
#include "app/state/state.h"

namespace kestro::shell {

// "Set individually" for a person who is not an owner and has an individual list, else
// "Follows the role".
std::string accessSummary(const data::Staff& person);
// "Yes" for an owner or a person allowed at desks, else "No".
std::string deskSummary(const data::Staff& person);
// "The till only: no management area at all." for a role with no defaults, else
// "<n> of 14 areas.".
std::string roleAreasText(std::string_view role);
// At most 6 digits, every other character dropped.
std::string pinAsTyped(std::string_view typed);

// Arguments: editing (the person being edited, the staff view's keys, `isNew` true for one
// being added) and pin (as typed).
nlohmann::json usersScreenView(const state::StoreState& state, const nlohmann::json& args);

}  // namespace kestro::shell
