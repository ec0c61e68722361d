// Reading the answers of the actions the Glance asks by name: a member that is missing or of
// another type reads as nothing (0, "" or an empty list), so an answer of an unexpected shape
// never throws in the middle of building the figures. Header only; thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace kestro::shell {

inline std::int64_t glanceInt(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) return 0;
  const auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

inline std::string glanceText(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) return "";
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

inline const nlohmann::json& glanceList(const nlohmann::json& j, const char* key) {
  static const nlohmann::json none = nlohmann::json::array();
  if (!j.is_object()) return none;
  const auto it = j.find(key);
  return it != j.end() && it->is_array() ? *it : none;
}

}  // namespace kestro::shell
