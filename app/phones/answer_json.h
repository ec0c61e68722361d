// Reading the answers of other subsystems' actions, which the phones take by name: a member
// that is missing or of another shape reads as null, a list that is not one as empty.
#pragma once

#include <nlohmann/json.hpp>

namespace kestro::phones {

inline const nlohmann::json& memberOf(const nlohmann::json& object, const char* key) {
  static const nlohmann::json none;
  if (!object.is_object()) return none;
  const auto it = object.find(key);
  return it == object.end() ? none : *it;
}

inline const nlohmann::json& listIn(const nlohmann::json& value) {
  static const nlohmann::json empty = nlohmann::json::array();
  return value.is_array() ? value : empty;
}

}  // namespace kestro::phones
