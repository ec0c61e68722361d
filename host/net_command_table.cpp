// The outbound HTTPS and data-protection commands in the host's command table. Their bodies
// live in host_net; this file gives them their names, arguments and threads.
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "host/command_registry.h"
#include "host/host_app.h"
#include "host/http/http_client.h"
#include "host/platform/secrets/secret_store.h"

namespace kestro::host {

namespace {

// One secret store for the run, over the application's data folder; made on first use so a
// start that never wraps a secret never creates the key file.
class LazySecretStore {
 public:
  SecretStore& get(HostApp& app) {
    std::call_once(once_, [&] { store_ = std::make_unique<SecretStore>(app.folders.app_data_folder()); });
    return *store_;
  }

 private:
  std::once_flag once_;
  std::unique_ptr<SecretStore> store_;
};

}  // namespace

void register_net_commands(CommandRegistry& registry) {
  auto secrets = std::make_shared<LazySecretStore>();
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
  registry.add({.name = "secret_protection_available",
                .runs = Runs::main,
                .args = {},
                .body = [secrets](HostApp& app, const nlohmann::json& args) {
                  return secret_protection_available_command(secrets->get(app), args);
                }});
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
