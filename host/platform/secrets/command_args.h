// Reading one command argument the way the command bridge words its refusals, for the bodies
// of this library's commands when they are called with the bridge's JSON argument object.
#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace kestro::host::net_args {

// A missing or mistyped argument; what() is the bridge's invalid-arguments text.
class CommandArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "integer `5`", "string \"x\"", "map" …: how a JSON reader names what it found.
inline std::string json_value_description(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean `" + v.dump() + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case nlohmann::json::value_t::string: return "string " + v.dump();
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

inline std::string invalid_type(const nlohmann::json& v, const char* expected) {
  return "invalid type: " + json_value_description(v) + ", expected " + expected;
}

[[noreturn]] inline void refuse_argument(const std::string& command, const std::string& key,
                                         const std::string& reason) {
  throw CommandArgumentError("invalid args `" + key + "` for command `" + command + "`: " + reason);
}

// The argument under key, which must be present (null counts as present for the caller to judge).
inline const nlohmann::json& required_argument(const nlohmann::json& args, const std::string& command,
                                               const std::string& key) {
  if (!args.is_object() || !args.contains(key)) {
    refuse_argument(command, key, "command " + command + " missing required key " + key);
  }
  return args.at(key);
}

inline std::string text_argument(const nlohmann::json& args, const std::string& command,
                                 const std::string& key) {
  const auto& v = required_argument(args, command, key);
  if (!v.is_string()) refuse_argument(command, key, invalid_type(v, "a string"));
  return v.get<std::string>();
}

}  // namespace kestro::host::net_args
