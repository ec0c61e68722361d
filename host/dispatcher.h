// `dispatch_command`: the one handler of every command call, from the page bridge or from C++.
//
// A call is matched exactly against the registry; an unknown name is answered "Command <name>
// not found" and bad arguments with the invalid-arguments text, both before any body runs.
// Main commands then run one at a time, in call order, on the host's command thread (never the
// window's thread, so a slow print cannot freeze the window); relay commands likewise one at a
// time, in call order, on a lane of their own; task commands run on a thread pool and may overlap. Every call is answered exactly once, from whichever thread finished it.
// The registry and the application must outlive the dispatcher; the destructor lets running
// and queued calls finish.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/command_registry.h"

namespace kestro::host {

struct HostApp;
class SerialLane;

std::string not_found_text(std::string_view name);

class CommandDispatcher {
 public:
  // `ok` true: `answer` is the command's value; false: `answer` is a JSON string, the sentence.
  using Reply = std::function<void(bool ok, const nlohmann::json& answer)>;

  struct Options {
    unsigned task_threads = 4;
    bool trace = false;  // names of the commands called, to stderr (never their arguments)
  };

  CommandDispatcher(const CommandRegistry& registry, HostApp& app);
  CommandDispatcher(const CommandRegistry& registry, HostApp& app, Options options);
  ~CommandDispatcher();
  CommandDispatcher(const CommandDispatcher&) = delete;
  CommandDispatcher& operator=(const CommandDispatcher&) = delete;

  // Answers through `reply`; returns false when the name is not in the table.
  bool dispatch_command(std::string_view name, const nlohmann::json& args, Reply reply);

  // The blocking form for C++ callers: the value, or std::runtime_error carrying the sentence.
  // Called from the command thread (or a task thread) it runs a command of that kind inline.
  nlohmann::json call(std::string_view name, const nlohmann::json& args);

  const CommandRegistry& registry() const;
  HostApp& app() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestro::host
