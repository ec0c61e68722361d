// What a site phone is sent of the jobs: the yard, the dispatch notes still out (never to a
// repairer) and the names it picks from when it writes a site note. Never an amount of money.
// The plant and contracting figures come in as their own store answers (read by name); only the
// people and grades are read here, over one database handle.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/data/database.h"

namespace kestro::phones {

// {employees [{id, name}] active by name, grades [{id, name}] active, signedNotes [id]: the open
// dispatch notes that carry a signer}.
nlohmann::json sitePeopleOf(data::DbHandle& db, const std::string& businessId);

// {yard, open, customers, contracts, employees, grades} from the register (whose lines out give
// the open notes, so the whole history of notes is never read for them), the contracts with their
// bills (null reads as none) and `sitePeopleOf`; none when the register answered nothing.
std::optional<nlohmann::json> buildSitePhoneData(const nlohmann::json& register_, const nlohmann::json& contracts,
                                                 const nlohmann::json& people);

}  // namespace kestro::phones
