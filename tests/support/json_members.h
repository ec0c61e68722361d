// Every member name of a JSON value at every depth, for tests that check what an answer must
// never carry (a figure of money, a profile) wherever it might be nested.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestro::testing {

inline void membersOf(const nlohmann::json& value, std::vector<std::string>& out) {
  if (value.is_object()) {
    for (const auto& [key, inner] : value.items()) {
      out.push_back(key);
      membersOf(inner, out);
    }
  } else if (value.is_array()) {
    for (const auto& inner : value) membersOf(inner, out);
  }
}

}  // namespace kestro::testing
