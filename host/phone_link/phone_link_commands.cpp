/*
 * Puts the phone link's offer, status and stop calls into the command table, each as a small
 * lambda that takes the PhoneLinkState from the app and hands it on. Because all three work on
 * that state, a status or stop concerns the offer an earlier call opened. Answers go back as plain
 * JSON, null for a stop.
 */
#include "host/phone_link/phone_link_commands.h"

#include <nlohmann/json.hpp>

#include "host/command_registry.h"
#include "host/core/shared_state.h"
#include "host/host_app.h"
#include "host/phone_link/phone_link.h"

namespace kestro::host {

void register_phone_link_commands(CommandRegistry& registry) {
  using nlohmann::json;
  registry.add({.name = "phone_link_offer",
                .runs = Runs::task,
                .args = {{.key = "profile", .type = ArgType::text}, {.key = "business", .type = ArgType::text}},
                .body = [](HostApp& app, const json& args) {
                  auto& state = app.state<PhoneLinkState>();
                  // Settings placed in the state win over the defaults, and only as a whole; with
                  // none there, port 47812 and 300 s apply.
                  const phone_link::PhoneLinkSettings settings = state.settings ? *state.settings : phone_link::PhoneLinkSettings{};
                  return json(phone_link::phone_link_offer(state, settings, args["profile"].get<std::string>(),
                                                           args["business"].get<std::string>()));
                }});
  registry.add({.name = "phone_link_status",
                .runs = Runs::task,
                .args = {},
                .body = [](HostApp& app, const json&) { return json(phone_link::phone_link_status(app.state<PhoneLinkState>())); }});
  registry.add({.name = "phone_link_stop",
                .runs = Runs::task,
                .args = {},
                .body = [](HostApp& app, const json&) {
                  phone_link::phone_link_stop(app.state<PhoneLinkState>());
                  return json(nullptr);
                }});
}

}  // namespace kestro::host
