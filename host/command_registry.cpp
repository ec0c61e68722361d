/*
 * Keeps the commands by name and checks a call's JSON arguments against what the command declares.
 * Mistakes in registering a command throw std::logic_error, while bad arguments throw
 * std::runtime_error with a text naming the key and the command. check_arguments has to run before
 * a command's body if the body is to rely on the declared types.
 */
#include "host/command_registry.h"

#include <nlohmann/json.hpp>

#include <array>
#include <stdexcept>

namespace kestro::host {
namespace {

using nlohmann::json;

// What the JSON reader says it found, in the words it uses for a mistyped value.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    // By default dump throws on text that is not valid UTF-8; replacing the bad bytes lets the
    // error message still be built.
    case json::value_t::string: return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "a value";
  }
}

// An integer also passes as a number, but 3.0 does not pass as an integer, since the JSON library
// stores it as floating point. Null passes only as any.
bool matches(ArgType type, const json& v) {
  switch (type) {
    case ArgType::text: return v.is_string();
    case ArgType::number: return v.is_number();
    case ArgType::integer: return v.is_number_integer();
    case ArgType::boolean: return v.is_boolean();
    case ArgType::list: return v.is_array();
    case ArgType::record: return v.is_object();
    case ArgType::any: return true;
  }
  return false;
}

const char* expected(ArgType type) {
  switch (type) {
    case ArgType::text: return "a string";
    case ArgType::number: return "a number";
    case ArgType::integer: return "an integer";
    case ArgType::boolean: return "a boolean";
    case ArgType::list: return "a sequence";
    case ArgType::record: return "a map";
    case ArgType::any: return "any value";
  }
  return "a value";
}

}  // namespace

bool is_cpp_only_by_design(std::string_view name) {
  // add() refuses to expose these names to the page, so a new command that must stay out of its
  // reach belongs here. The size is written out: a surplus name fails to compile, while a missing
  // one leaves an empty entry.
  static constexpr std::array<std::string_view, 17> kNames{
      "http_request", "fdms_request", "secret_unprotect", "file_exists", "email_send", "relay_status",
      "relay_set_enabled", "relay_send", "relay_inbox", "relay_done", "relay_join",
      "relay_link_code", "relay_phones", "relay_unlink", "phone_link_offer", "phone_link_status", "phone_link_stop"};
  for (const auto n : kNames) {
    if (n == name) return true;
  }
  return false;
}

void CommandRegistry::add(Command command) {
  if (command.name.empty() || !command.body) {
    throw std::logic_error("a command needs a name and a body: " + command.name);
  }
  // Checked at registration, so a wrong exposure shows up before the command can be called.
  if (command.exposure == Exposure::page && is_cpp_only_by_design(command.name)) {
    throw std::logic_error("command " + command.name + " may be called from C++ only");
  }
  // Copied because command is moved from in the next statement, and the error text still needs the
  // name.
  const std::string name = command.name;
  if (!commands_.emplace(name, std::move(command)).second) {
    throw std::logic_error("command " + name + " is registered twice");
  }
}

// The pointer refers to the registry's own entry, so it must not outlive the registry; null means
// no such command.
const Command* CommandRegistry::find(std::string_view name) const {
  const auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandRegistry::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& [name, _] : commands_) out.push_back(name);
  return out;
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// Goes through the declared arguments in order and stops at the first failure. Keys that are not
// declared are ignored, and arguments that are not an object count as having every key absent.
void check_arguments(const Command& command, const json& args) {
  for (const auto& spec : command.args) {
    const auto it = args.is_object() ? args.find(spec.key) : args.end();
    const bool absent = !args.is_object() || it == args.end();
    // Null and absent are alike for an optional argument. A required null goes on to the type
    // check, giving "invalid type: null, expected a string" rather than a missing key.
    if (absent || it->is_null()) {
      if (spec.optional) continue;
      if (absent) {
        throw std::runtime_error(invalid_args_text(
            spec.key, command.name, "command " + command.name + " missing required key " + spec.key));
      }
    }
    if (!matches(spec.type, *it)) {
      throw std::runtime_error(invalid_args_text(
          spec.key, command.name, "invalid type: " + describe(*it) + ", expected " + expected(spec.type)));
    }
    // Runs only once the type has matched, so a check on an integer argument sees an integer. Its
    // message is wrapped with the key and the command name.
    if (spec.check) {
      try {
        spec.check(*it);
      } catch (const std::exception& e) {
        throw std::runtime_error(invalid_args_text(spec.key, command.name, e.what()));
      }
    }
  }
}

}  // namespace kestro::host
