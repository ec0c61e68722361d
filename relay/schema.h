// The relay's tables, made and upgraded by the program itself when it starts: numbered steps,
// each applied in one transaction that also records its number in `relay_schema`, all of them
// under one advisory lock, so two programs started at once over one database apply each step
// once (the second waits, then finds nothing left to do).
#pragma once

#include <cstddef>

namespace kestro::relay {

class PgConnection;

// The number of the last step.
std::size_t schemaSteps();

// Applies the steps after the recorded one, up to `upTo` (all of them by default); answers the
// step the database stands at afterwards. Throws PgError.
std::size_t upgradeSchema(PgConnection& conn, std::size_t upTo = static_cast<std::size_t>(-1));

// The step the database stands at (0 for an empty database).
std::size_t schemaStep(PgConnection& conn);

}  // namespace kestro::relay
