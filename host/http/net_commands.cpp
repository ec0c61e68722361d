/*
 * Turns a command name and its JSON arguments into a call of the matching request or secret
 * function, comparing names exactly. An unknown name throws.
 */
#include "host/http/net_commands.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace kestro::host {

CommandInvoker net_command_invoker(SecretStore& secrets, HttpEngineOptions options) {
  // The store is held by reference, while the options move into the closure and serve every later
  // call.
  return [&secrets, options = std::move(options)](const std::string& command, const nlohmann::json& args) {
    if (command == "fdms_request") return fdms_request_command(args, options);
    if (command == "http_request") return http_request_command(args, options);
    if (command == "secret_protect") return secret_protect_command(secrets, args);
    if (command == "secret_unprotect") return secret_unprotect_command(secrets, args);
    if (command == "secret_protection_available") return secret_protection_available_command(secrets, args);
    throw std::runtime_error("Command " + command + " not found");
  };
}

}  // namespace kestro::host
