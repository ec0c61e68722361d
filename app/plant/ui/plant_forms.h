// One field of a plant form as the pages lay it out.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kestro::plant {

inline nlohmann::json formField(const char* key, const char* label, const std::string& value, const char* hint = "",
                                const char* type = "text") {
  return {{"key", key}, {"label", label}, {"value", value}, {"hint", hint}, {"type", type}};
}

}  // namespace kestro::plant
