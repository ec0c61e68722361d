/*
 * Finds a command by name, checks its arguments and queues its body on a serial lane or on the
 * pool, as the command's declared kind says. Impl::run turns the body's value or exception into a
 * reply. The blocking call takes the same road and waits on a promise, except on a thread that
 * itself serves that kind of command, where the body runs in place.
 */
#include "host/dispatcher.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <future>
#include <stdexcept>

#include "host/host_app.h"
#include "host/serial_lane.h"

namespace kestro::host {

using nlohmann::json;

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

struct CommandDispatcher::Impl {
  Impl(const CommandRegistry& r, HostApp& a, Options o)
      : registry(r), app(a), options(o), main_lane("kestro-commands"), relay_lane("kestro-relay"), pool(o.task_threads) {}

  // Runs the body and answers with its value or its sentence; nothing escapes.
  void run(const Command& command, const json& args, const Reply& reply) {
    bool ok = false;
    json answer;
    try {
      answer = command.body(app, args);
      ok = true;
    } catch (const std::exception& e) {
      answer = e.what();
    } catch (...) {
      answer = "Kestro POS hit an unexpected problem.";
    }
    // Kept apart from the body's try, so that a reply which throws is logged and not mistaken for
    // a failed body and answered a second time.
    try {
      reply(ok, answer);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kestro-pos: the answer to %s could not be delivered: %s\n", command.name.c_str(), e.what());
    }
  }

  const CommandRegistry& registry;
  HostApp& app;
  Options options;
  SerialLane main_lane;
  SerialLane relay_lane;
  asio::thread_pool pool;
};

CommandDispatcher::CommandDispatcher(const CommandRegistry& registry, HostApp& app)
    : CommandDispatcher(registry, app, Options{}) {}

CommandDispatcher::CommandDispatcher(const CommandRegistry& registry, HostApp& app, Options options)
    : impl_(std::make_unique<Impl>(registry, app, options)) {}

CommandDispatcher::~CommandDispatcher() {
  // Tasks first: a task may still post to the command thread while it ends.
  impl_->pool.join();
}

const CommandRegistry& CommandDispatcher::registry() const { return impl_->registry; }
HostApp& CommandDispatcher::app() const { return impl_->app; }

bool CommandDispatcher::dispatch_command(std::string_view name, const json& args, Reply reply) {
  if (impl_->options.trace) std::fprintf(stderr, "kestro-pos: command %.*s\n", static_cast<int>(name.size()), name.data());
  const Command* command = impl_->registry.find(name);
  if (!command) {
    reply(false, json(not_found_text(name)));
    return false;
  }
  try {
    check_arguments(*command, args);
  } catch (const std::exception& e) {
    reply(false, json(e.what()));
    // Still true: the name was known, and the refusal has already gone out through reply.
    return true;
  }
  // The job may run after the caller has returned, so it owns copies of the arguments and the
  // reply. The command is only a pointer into the registry.
  auto job = [impl = impl_.get(), command, args, reply = std::move(reply)] { impl->run(*command, args, reply); };
  if (command->runs == Runs::main) {
    impl_->main_lane.post(std::move(job));
  } else if (command->runs == Runs::relay) {
    impl_->relay_lane.post(std::move(job));
  } else {
    asio::post(impl_->pool, std::move(job));
  }
  return true;
}

json CommandDispatcher::call(std::string_view name, const json& args) {
  const Command* command = impl_->registry.find(name);
  // Queuing here could wait for ever: a main command calling another main command would block the
  // one thread that must run it. With 4 task threads, four tasks each waiting on a queued task
  // would stall the pool in the same way.
  const bool inline_here = command && ((command->runs == Runs::main && impl_->main_lane.runs_here()) ||
                                       (command->runs == Runs::relay && impl_->relay_lane.runs_here()) ||
                                       (command->runs == Runs::task && impl_->pool.get_executor().running_in_this_thread()));
  std::promise<std::pair<bool, json>> done;
  auto answer = done.get_future();
  auto reply = [&done](bool ok, const json& value) { done.set_value({ok, value}); };
  if (inline_here) {
    // On this path bad arguments throw straight to the caller and the promise is never used.
    check_arguments(*command, args);
    impl_->run(*command, args, reply);
  } else {
    dispatch_command(name, args, reply);
  }
  auto [ok, value] = answer.get();
  if (!ok) throw std::runtime_error(value.get<std::string>());
  return value;
}

}  // namespace kestro::host
