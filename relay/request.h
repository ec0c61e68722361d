// The relay's reading of a request: its method, target (path and raw query) and body become one
// `RelayCall`, or a refusal with its status and sentence. Only the forms the till and the phones
// send are answered: sign-up and refresh, the remote procedures by name, the reads of the three
// tables with `select=` columns from a fixed list, `id=eq.` and `order=created_at.asc` where the
// table has them, and the delete of one package by id. Anything else is refused before any
// database work is done.
//
// Pure function, thread-safe; every size and the JSON nesting are bounded before parsing.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestro::relay {

enum class Route { Signup, Refresh, Health, Rpc, ReadLinks, ReadDevices, ReadPackages, DeletePackage };

enum class Procedure { RegisterDevice, RegisterShop, OfferLink, ClaimLink, RevokeLink, SendPackage };

struct RelayCall {
  Route route = Route::Health;
  Procedure procedure = Procedure::RegisterShop;  // for Route::Rpc
  nlohmann::json args = nlohmann::json::object();  // the body of sign-in and remote procedure calls
  std::vector<std::string> columns;               // reads: the selected columns, in the order asked
  std::optional<std::string> id;                  // `id=eq.<id>`
};

struct Refusal {
  int status = 400;
  std::string message;
};

using Parsed = std::variant<RelayCall, Refusal>;

inline constexpr std::size_t MAX_TARGET_BYTES = 2048;
inline constexpr std::size_t MAX_JSON_DEPTH = 8;

// `target`: the request line's target as sent ("/rest/v1/packages?select=id&id=eq.x").
Parsed parseRequest(std::string_view method, std::string_view target, std::string_view body);

// Whether the JSON text nests no deeper than `depth` (objects and arrays), read without parsing.
bool jsonDepthWithin(std::string_view text, std::size_t depth);

}  // namespace kestro::relay
