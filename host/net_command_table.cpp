// The outbound HTTPS and data-protection commands in the host's command table. Their bodies
// live in host_net; this file gives them their names, arguments and threads.
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "host/command_registry.h"
#include "host/desk/desk_forwarder.h"
#include "host/desk/desk_service.h"
#include "host/desk_client_commands.h"
#include "host/host_app.h"
#include "host/http/http_client.h"
#include "host/phone_link/phone_link_commands.h"
#include "host/platform/secrets/secret_store.h"
#include "host/relay_command_table.h"

namespace kestro::host {

namespace {

// One secret store for the run, over the application's data folder; made on first use so a
// start that never wraps a secret never creates the key file.
class LazySecretStore {
 public:
  // The first caller builds the store while callers on other threads wait in call_once; later
  // calls skip straight to the reference. If the constructor throws, the flag stays unset, so the
  // next call tries again. The reference is valid only as long as this object lives.
  SecretStore& get(HostApp& app) {
    std::call_once(once_, [&] { store_ = std::make_unique<SecretStore>(app.folders.app_data_folder()); });
    return *store_;
  }

 private:
  std::once_flag once_;
  std::unique_ptr<SecretStore> store_;
};

// Desk requests carry PINs in login arguments, so their events never go to the page or the
// preview's event stream: they go to the counter's desk bridge in C++, which the program puts
// in the shared state once its store exists.
class BridgeSink final : public EventSink {
 public:
  explicit BridgeSink(DeskServiceState& state) : state_(state) {}
  // Throws when no bridge has been put in the shared state yet, so an event is reported as
  // undelivered instead of being dropped in silence.
  void emit(std::string_view event, const nlohmann::json& payload) override {
    std::shared_ptr<EventSink> bridge;
    {
      // The lock covers only the copy of the pointer. The bridge's own emit then runs unlocked, so
      // it can take its time or use the shared state, and the copy keeps the bridge alive if
      // another thread replaces it meanwhile.
      std::lock_guard lock(state_.front_end_lock);
      bridge = state_.front_end;
    }
    if (!bridge) throw std::runtime_error("the desk bridge is not running");
    bridge->emit(event, payload);
  }

 private:
  // Held by reference, so the shared state must outlive this sink.
  DeskServiceState& state_;
};

// The counter's desk service, one for the run, made on first use over the shared state's call
// table.
class LazyDeskService {
 public:
  // Builds from the bottom up: the sink over the shared state, the forwarder over the sink, then
  // the service over both the forwarder and the secret store. The store has its own once flag, so
  // making it from inside this call_once cannot deadlock. An exception leaves the flag unset and
  // reaches the command that asked.
  desk::DeskService& get(HostApp& app, LazySecretStore& secrets) {
    std::call_once(once_, [&] {
      auto& state = app.state<DeskServiceState>();
      bridge_ = std::make_unique<BridgeSink>(state);
      forwarder_ = std::make_shared<desk::EventForwarder>(*bridge_, state);
      desk::DeskServiceSettings settings;
      settings.data_folder = app.folders.app_data_folder();
      // Without an override the settings keep their default discovery address and port.
      if (const auto& only = desk_discovery_override()) {
        settings.discovery_address = only->ip;
        settings.discovery_port = only->port;
      }
      service_ = std::make_unique<desk::DeskService>(settings, secrets.get(app), forwarder_);
    });
    return *service_;
  }

 private:
  std::once_flag once_;
  // The order of these members matters: they are destroyed in reverse, so the service goes before
  // the sink to which the forwarder holds a reference.
  std::unique_ptr<BridgeSink> bridge_;
  std::shared_ptr<desk::EventForwarder> forwarder_;
  std::unique_ptr<desk::DeskService> service_;
};

// Stops at the first bad entry: {"id": "a"} alone gives "missing field `tokenHash`". Only presence
// and type are checked, so an empty list, empty texts, repeated ids and extra fields pass.
void check_desk_entries(const nlohmann::json& desks) {
  for (const auto& entry : desks) {
    if (!entry.is_object()) throw std::runtime_error("a desk must be a record");
    for (const char* key : {"id", "tokenHash"}) {
      const auto it = entry.find(key);
      if (it == entry.end()) throw std::runtime_error(std::string("missing field `") + key + "`");
      if (!it->is_string()) throw std::runtime_error(std::string("field `") + key + "` must be text");
    }
  }
}

// Keeps order and duplicates. Expects a list that check_desk_entries has passed; otherwise at() or
// get() throws the JSON library's own error.
std::vector<desk::DeskEntry> desk_entries(const nlohmann::json& desks) {
  std::vector<desk::DeskEntry> out;
  for (const auto& entry : desks) out.push_back({entry.at("id").get<std::string>(), entry.at("tokenHash").get<std::string>()});
  return out;
}

void register_desk_commands(CommandRegistry& registry, std::shared_ptr<LazySecretStore> secrets) {
  auto service = std::make_shared<LazyDeskService>();
  // Each body copies this lambda and with it both shared pointers, so the service and the secret
  // store live as long as the registered commands. It shares its name with the namespace, but a
  // name before `::` is looked up only among namespaces and types, so desk::to_json and desk(app)
  // both resolve.
  const auto desk = [service, secrets](HostApp& app) -> desk::DeskService& { return service->get(app, *secrets); };
  registry.add({.name = "desk_service_start",
                .runs = Runs::task,
                .args = {{.key = "port", .type = ArgType::integer, .optional = true,
                          .check = [](const nlohmann::json& port) {
                            // Read as 64 bits before the range test because the body narrows to
                            // unsigned short, where 65536 would turn into 0. Null passes here and
                            // counts as no port.
                            if (!port.is_null() && (port.get<std::int64_t>() < 0 || port.get<std::int64_t>() > 65535)) {
                              throw std::runtime_error("a port is 0 to 65535");
                            }
                          }},
                         {.key = "desks", .type = ArgType::list, .check = check_desk_entries}},
                .body = [desk](HostApp& app, const nlohmann::json& args) {
                  std::optional<unsigned short> port;
                  // An absent port and a null one both leave the optional empty, while 0 is handed
                  // on as a real value. The contains test must come first: on a const object,
                  // operator[] requires the key to exist.
                  if (args.contains("port") && !args["port"].is_null()) port = args["port"].get<unsigned short>();
                  return desk::to_json(desk(app).start(port, desk_entries(args["desks"])));
                }});
  registry.add({.name = "desk_service_stop",
                .runs = Runs::task,
                .args = {},
                .body = [desk](HostApp& app, const nlohmann::json&) { return desk::to_json(desk(app).stop()); }});
  // Asking for the status also makes the service if no earlier command did.
  registry.add({.name = "desk_service_status",
                .runs = Runs::task,
                .args = {},
                .body = [desk](HostApp& app, const nlohmann::json&) { return desk::to_json(desk(app).status()); }});
  registry.add({.name = "desk_service_set_desks",
                .runs = Runs::task,
                .args = {{.key = "desks", .type = ArgType::list, .check = check_desk_entries}},
                .body = [desk](HostApp& app, const nlohmann::json& args) {
                  desk(app).set_desks(desk_entries(args["desks"]));
                  return nlohmann::json(nullptr);
                }});
  registry.add({.name = "desk_pairing_begin",
                .runs = Runs::task,
                .args = {},
                .body = [desk](HostApp& app, const nlohmann::json&) { return nlohmann::json(desk(app).pairing_begin()); }});
  registry.add({.name = "desk_pairing_cancel",
                .runs = Runs::task,
                .args = {},
                .body = [desk](HostApp& app, const nlohmann::json&) {
                  desk(app).pairing_cancel();
                  return nlohmann::json(nullptr);
                }});
  // A task, so no slow main command (a print) holds up the answers of every desk.
  registry.add({.name = "desk_service_reply",
                .runs = Runs::task,
                .args = {{.key = "callId", .type = ArgType::integer,
                          .check = [](const nlohmann::json& id) {
                            // The body reads the id as unsigned, where -1 would become
                            // 18446744073709551615. An id above the signed 64-bit maximum wraps to
                            // a negative here and is refused too.
                            if (id.is_number_integer() && id.get<std::int64_t>() < 0) throw std::runtime_error("a call id is not negative");
                          }},
                         {.key = "ok", .type = ArgType::boolean},
                         {.key = "body", .type = ArgType::text}},
                .body = [](HostApp& app, const nlohmann::json& args) {
                  // Goes to the shared state's call table directly, so a reply never makes the
                  // service.
                  desk::deliver_front_end_reply(app.state<DeskServiceState>(), args["callId"].get<std::uint64_t>(),
                                                args["ok"].get<bool>(), args["body"].get<std::string>());
                  return nlohmann::json(nullptr);
                }});
}

}  // namespace

// Registering makes neither the store nor the service; the bodies and getters only capture the
// means to do so. The desk, desk client, relay and secret commands must all get this same store
// object, so that one run has a single store over the data folder.
void register_net_commands(CommandRegistry& registry) {
  auto secrets = std::make_shared<LazySecretStore>();
  register_desk_commands(registry, secrets);
  register_desk_client_commands(registry, [secrets](HostApp& app) -> SecretStore& { return secrets->get(app); });
  register_relay_commands(registry, [secrets](HostApp& app) -> SecretStore& { return secrets->get(app); });
  register_phone_link_commands(registry);
  registry.add({.name = "secret_protect",
                .runs = Runs::main,
                .args = {{.key = "plaintext", .type = ArgType::text}},
                .body = [secrets](HostApp& app, const nlohmann::json& args) {
                  return secret_protect_command(secrets->get(app), args);
                }});
  registry.add({.name = "secret_unprotect",
                .runs = Runs::main,
                .args = {{.key = "wrapped", .type = ArgType::text}},
                .body = [secrets](HostApp& app, const nlohmann::json& args) {
                  return secret_unprotect_command(secrets->get(app), args);
                }});
  // This check goes through the store as well, so it makes the store if nothing has used it yet.
  registry.add({.name = "secret_protection_available",
                .runs = Runs::main,
                .args = {},
                .body = [secrets](HostApp& app, const nlohmann::json& args) {
                  return secret_protection_available_command(secrets->get(app), args);
                }});
  // Only the outer shape is checked here, that `request` is a record; its contents are left to
  // http_request_command. It needs neither the host app nor the secret store.
  registry.add({.name = "http_request",
                .runs = Runs::task,
                .args = {{.key = "request", .type = ArgType::record}},
                .body = [](HostApp&, const nlohmann::json& args) { return http_request_command(args); }});
  registry.add({.name = "fdms_request",
                .runs = Runs::task,
                .args = {{.key = "request", .type = ArgType::record}},
                .body = [](HostApp&, const nlohmann::json& args) { return fdms_request_command(args); }});
}

}  // namespace kestro::host
