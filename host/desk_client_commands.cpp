/*
 * Adds the desk's commands to the registry, whose dispatcher later runs the bodies on task
 * threads. A shared helper builds a fresh link for a call from the application's state, its data
 * folder, the secret store and the discovery override. The bodies pass such a link on to functions
 * in the desk namespace and turn the results into JSON. A failure leaves a body as an exception,
 * and the dispatcher makes its text the caller's answer.
 */
#include "host/desk_client_commands.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "host/command_registry.h"
#include "host/desk/desk_send.h"
#include "host/host_app.h"
#include "host/install_role.h"
#include "host/core/shared_state.h"

namespace kestro::host {

const std::optional<desk::UdpTarget>& desk_discovery_override() {
  // The static is set on the first call and kept for the rest of the run, so later changes to the
  // variable have no effect and the returned reference stays valid. An unset variable reaches the
  // parser as a null pointer.
  static const std::optional<desk::UdpTarget> value = desk::discovery_override_from(std::getenv("KESTRO_DESK_DISCOVERY"));
  return value;
}

void register_desk_client_commands(CommandRegistry& registry, std::function<SecretStore&(HostApp&)> secrets) {
  (void)desk_discovery_override();
  // The getter is captured by value because the command bodies keep copies of this helper and run
  // long after the registration has returned.
  const auto link = [secrets](HostApp& app) {
    desk::DeskLink out;
    out.state = &app.state<DeskClientState>();
    try {
      out.files.folder = app.folders.app_data_folder();
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("The desk could not find its own folder: ") + e.what());
    }
    out.files.secrets = &secrets(app);
    out.discovery.only = desk_discovery_override();
    return out;
  };
  registry.add({.name = "desk_pairing",
                .runs = Runs::task,
                .args = {},
                .body = [link](HostApp& app, const nlohmann::json&) -> nlohmann::json {
                  auto l = link(app);
                  const auto pairing = desk::current_pairing(*l.state, l.files);
                  // With no pairing the answer is JSON null, which is a success and not an error.
                  return pairing ? desk::pairing_info(*pairing) : nlohmann::json(nullptr);
                }});
  registry.add({.name = "desk_forget_pairing",
                .runs = Runs::task,
                .args = {},
                .body = [](HostApp& app, const nlohmann::json&) -> nlohmann::json {
                  auto& state = app.state<DeskClientState>();
                  {
                    // Forgotten in memory first, whatever the folder gives.
                    std::lock_guard lock(state.lock);
                    // Both fields change under one lock, so another thread that takes it sees the
                    // old pair or the new one, never a mix.
                    state.pairing.reset();
                    ++state.generation;
                  }
                  // Filled here and not through link, which would look up the folder first and
                  // could throw before the memory was cleared.
                  desk::DeskFiles files;
                  try {
                    files.folder = app.folders.app_data_folder();
                  } catch (const std::exception& e) {
                    throw std::runtime_error(std::string("The desk could not find its own folder: ") + e.what());
                  }
                  desk::forget_pairing(state, files);
                  return nullptr;
                }});
  registry.add({.name = "desk_look_for_counters",
                .runs = Runs::task,
                .args = {},
                .body = [link](HostApp& app, const nlohmann::json&) -> nlohmann::json {
                  desk::DeskLink l;
                  try {
                    l = link(app);
                  } catch (const std::exception&) {
                    // A failed link does not stop the search: targets are then worked out from
                    // std::nullopt and the override alone.
                    l.state = &app.state<DeskClientState>();
                    l.discovery.only = desk_discovery_override();
                    return desk::to_json(desk::find_counters(desk::discovery_targets(std::nullopt, l.discovery),
                                                             l.discovery.window));
                  }
                  return desk::to_json(desk::desk_look_for_counters(l));
                }});
  registry.add({.name = "desk_pair",
                .runs = Runs::task,
                .args = {{.key = "address", .type = ArgType::text},
                         {.key = "code", .type = ArgType::text},
                         {.key = "name", .type = ArgType::text}},
                .body = [link](HostApp& app, const nlohmann::json& args) -> nlohmann::json {
                  // Nothing goes on the network from a machine that is not a desk.
                  if (install_role(app.folders) != "desk") throw std::runtime_error(desk::ONLY_A_DESK_PAIRS);
                  // Built only after the role check, so a refused machine opens neither folder nor
                  // secrets.
                  auto l = link(app);
                  return desk::desk_pair(l, true, args["address"].get<std::string>(), args["code"].get<std::string>(),
                                         args["name"].get<std::string>());
                }});
  registry.add({.name = "desk_send",
                .runs = Runs::task,
                .args = {{.key = "body", .type = ArgType::text}},
                .body = [link](HostApp& app, const nlohmann::json& args) -> nlohmann::json {
                  auto l = link(app);
                  return desk::to_json(desk::desk_send(l, args["body"].get<std::string>()));
                }});
}

}  // namespace kestro::host
