// Instants written for a person to read in a file (exports, reports, backups): the machine's
// local time with its offset from UTC, which `instantMillis` (clock.h) reads back.
#pragma once

#include <cstdint>
#include <string>

namespace kestro::base {

// "2026-12-15T20:12:05.123+02:00" for the instant `epochMs`.
std::string toLocalIsoWithOffset(std::int64_t epochMs);

}  // namespace kestro::base
