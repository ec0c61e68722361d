// The table of host commands. Each subsystem registers its own commands here with their real
// bodies; the dispatcher matches calls against it. Registration happens once at start-up, before
// any call; afterwards the registry is only read and may be shared by every thread.
//
// A command is: a snake_case name matched exactly, whether it runs on the host's command thread
// (main), as a task on the thread pool (task) or on the relay's own serial lane (relay), its arguments in the order they are read (each
// under its camelCase key, with a type), whether the page may call it, and a body that takes the
// application and the argument object and answers a JSON value or throws an exception whose
// message is one complete sentence for the user.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::host {

struct HostApp;

// relay: one after the other in arrival order, on a thread of their own, so a slow relay holds
// no pool thread and no main command.
enum class Runs { main, task, relay };

// Who may call a command. Commands are callable from C++ only unless a page needs them.
enum class Exposure { cpp_only, page };

enum class ArgType { text, number, integer, boolean, list, record, any };

struct ArgSpec {
  std::string key;  // camelCase
  ArgType type = ArgType::any;
  bool optional = false;  // may then be absent or null
  // Further checks of a record's fields; throws with the reason (e.g. "missing field `url`").
  std::function<void(const nlohmann::json&)> check;
};

using CommandBody = std::function<nlohmann::json(HostApp& app, const nlohmann::json& args)>;

struct Command {
  std::string name;
  Runs runs = Runs::main;
  std::vector<ArgSpec> args;
  CommandBody body;
  Exposure exposure = Exposure::cpp_only;
};

// Names the page must never reach, whatever their registration says.
bool is_cpp_only_by_design(std::string_view name);

class CommandRegistry {
 public:
  // Throws std::logic_error for a duplicate name, a missing body, or a page exposure of a
  // command that is C++-only by design.
  void add(Command command);
  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

// The invalid-arguments text: "invalid args `key` for command `name`: reason".
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

// Checks `args` against the command's declared arguments, in order; throws std::runtime_error
// carrying the invalid-arguments text for the first that is missing or of the wrong type.
void check_arguments(const Command& command, const nlohmann::json& args);

}  // namespace kestro::host
