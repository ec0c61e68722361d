// The relay commands in the host's command table: their names, arguments and lane. Their bodies
// live in host/relay; each runs on the relay's own serial lane, for C++ callers only.
#include "host/relay_command_table.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "host/command_registry.h"
#include "host/host_app.h"
#include "host/relay/relay_commands.h"

namespace kestro::host {
namespace {

using nlohmann::json;

// A context lives for one command, while the RelayState behind it belongs to app. Settings placed
// in the state win over the compiled ones and are read afresh each time. The folder lambda holds
// app by reference, so the context must not outlive app.
relay::RelayContext context_of(HostApp& app, const std::function<SecretStore&(HostApp&)>& secrets) {
  auto& state = app.state<RelayState>();
  // The folder goes in as a function because app_data_folder() throws when there is no data
  // folder; the failure then arises only when the folder is asked for.
  relay::RelayContext ctx{state, [&app] { return app.folders.app_data_folder(); }, secrets(app),
                          state.settings ? *state.settings : relay::compiled_relay_settings(), {}};
  return ctx;
}

// A missing key and an explicit null both give nothing, while an empty string stays a value:
// {"to": ""} yields an engaged optional. A value that is not text makes get throw.
std::optional<std::string> optional_text(const json& args, const char* key) {
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

// Relies on the value being text: get throws a json type error otherwise, before the id rule is
// tried.
void check_package_id(const json& id) {
  if (!relay::is_relay_id(id.get<std::string>())) throw std::runtime_error("a package id is 1 to 64 letters, digits or hyphens");
}

void check_whole_seq(const json& seq) {
  // json keeps a parsed non-negative integer as unsigned 64-bit, and get<std::int64_t> would wrap
  // a large one silently: 9223372036854775807 passes, while 9223372036854775808 is refused instead
  // of becoming -9223372036854775808. Negative numbers are stored signed and skip the test.
  if (seq.is_number_unsigned() && seq.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    throw std::runtime_error("a sequence number is within the signed 64-bit range");
  }
}

}  // namespace

// Each body keeps its own copy of secrets and calls it on every run, so whatever the function
// refers to must live as long as the registered commands.
void register_relay_commands(CommandRegistry& registry, std::function<SecretStore&(HostApp&)> secrets) {
  registry.add({.name = "relay_status",
                .runs = Runs::relay,
                .args = {},
                .body = [secrets](HostApp& app, const json&) {
                  auto ctx = context_of(app, secrets);
                  return json(relay::relay_status(ctx).json());
                }});
  registry.add({.name = "relay_set_enabled",
                .runs = Runs::relay,
                .args = {{.key = "on", .type = ArgType::boolean}},
                .body = [secrets](HostApp& app, const json& args) {
                  auto ctx = context_of(app, secrets);
                  // args is const, so operator[] cannot add a missing key, and json requires the
                  // key to be there. Only arguments declared without .optional are read this way;
                  // the others go through optional_text.
                  return json(relay::relay_set_enabled(ctx, args["on"].get<bool>()).json());
                }});
  registry.add({.name = "relay_join",
                .runs = Runs::relay,
                .args = {{.key = "label", .type = ArgType::text}},
                .body = [secrets](HostApp& app, const json& args) {
                  auto ctx = context_of(app, secrets);
                  return json(relay::relay_join(ctx, args["label"].get<std::string>()).json());
                }});
  registry.add({.name = "relay_send",
                .runs = Runs::relay,
                .args = {{.key = "kind", .type = ArgType::text},
                         {.key = "content", .type = ArgType::text},
                         {.key = "to", .type = ArgType::text, .optional = true},
                         {.key = "stamp", .type = ArgType::text, .optional = true}},
                .body = [secrets](HostApp& app, const json& args) {
                  auto ctx = context_of(app, secrets);
                  // A missing or null "to" or "stamp" arrives as an empty optional, which keeps
                  // "not given" distinct from empty text.
                  return json(relay::relay_send(ctx, args["kind"].get<std::string>(), args["content"].get<std::string>(),
                                                optional_text(args, "to"), optional_text(args, "stamp")));
                }});
  registry.add({.name = "relay_inbox",
                .runs = Runs::relay,
                .args = {},
                .body = [secrets](HostApp& app, const json&) {
                  auto ctx = context_of(app, secrets);
                  // Starting from an explicit array makes an empty inbox answer [] where a default
                  // json would answer null.
                  json out = json::array();
                  for (const auto& item : relay::relay_inbox(ctx)) out.push_back(json(item.json()));
                  return out;
                }});
  registry.add({.name = "relay_done",
                .runs = Runs::relay,
                .args = {{.key = "id", .type = ArgType::text, .check = check_package_id},
                         {.key = "from", .type = ArgType::text},
                         {.key = "seq", .type = ArgType::integer, .check = check_whole_seq}},
                .body = [secrets](HostApp& app, const json& args) {
                  auto ctx = context_of(app, secrets);
                  // seq fits a signed 64-bit read because check_whole_seq is declared on the
                  // argument.
                  relay::relay_done(ctx, args["id"].get<std::string>(), args["from"].get<std::string>(),
                                    args["seq"].get<std::int64_t>());
                  return json(nullptr);
                }});
  registry.add({.name = "relay_link_code",
                .runs = Runs::relay,
                .args = {},
                .body = [secrets](HostApp& app, const json&) {
                  auto ctx = context_of(app, secrets);
                  return json(relay::relay_link_code(ctx));
                }});
  registry.add({.name = "relay_phones",
                .runs = Runs::relay,
                .args = {},
                .body = [secrets](HostApp& app, const json&) {
                  auto ctx = context_of(app, secrets);
                  // As with the inbox, having no phones answers [] and not null.
                  json out = json::array();
                  for (const auto& phone : relay::relay_phones(ctx)) out.push_back(json(phone.json()));
                  return out;
                }});
  registry.add({.name = "relay_unlink",
                .runs = Runs::relay,
                .args = {{.key = "phone", .type = ArgType::text}},
                .body = [secrets](HostApp& app, const json& args) {
                  auto ctx = context_of(app, secrets);
                  relay::relay_unlink(ctx, args["phone"].get<std::string>());
                  return json(nullptr);
                }});
}

}  // namespace kestro::host
