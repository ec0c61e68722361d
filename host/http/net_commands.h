// The host commands of this library behind one call, for code that reaches the host by command
// name and JSON arguments (the application's gateway client and secret wrapping).
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "host/http/http_client.h"
#include "host/platform/secrets/secret_store.h"

namespace kestro::host {

using CommandInvoker = std::function<nlohmann::json(const std::string& command, const nlohmann::json& args)>;

// Answers "http_request", "fdms_request" (task commands: they block the calling thread until
// the exchange ends), "secret_protect", "secret_unprotect" and "secret_protection_available".
// Any other name fails with "Command <name> not found". Failures are std::runtime_error whose
// what() is the sentence for the user. The store must outlive the invoker.
CommandInvoker net_command_invoker(SecretStore& secrets, HttpEngineOptions options = {});

}  // namespace kestro::host
