// The wire form of values between a desk and the counter. JSON cannot carry the desk's
// undefined, dates, sets and maps, so they travel as objects tagged "$wire"; an object that
// itself has a "$wire" member is wrapped so that it comes back unchanged. On the counter every
// value is JSON already: decoding turns a date into its ISO text, a set into a list, a map with
// text keys into an object (any other map into a list of [key, value] pairs) and undefined into
// null. Pure functions, thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace kestro::desk {

nlohmann::json toWire(const nlohmann::json& value);
nlohmann::json fromWire(const nlohmann::json& value);

}  // namespace kestro::desk
