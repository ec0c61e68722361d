#include "app/fiscal/gateway_transport.h"

#include <algorithm>
#include <cctype>

#include "app/data/number_text.h"
#include "app/fiscal/receipt_error.h"

namespace kestro::fiscal {
namespace {

// Only the bridge's own refusal of the command means the transport is missing; a failure of the
// request itself ("host not found", "method not allowed") is reported as it is.
bool isMissingCommand(std::string_view message) {
  const std::string m = data::asciiLower(message);
  if (m.find("unknown command") != std::string::npos) return true;
  if (m.find("fdms_request") == std::string::npos) return false;
  return m.find("not found") != std::string::npos || m.find("not allowed") != std::string::npos;
}

}  // namespace

std::string pkcs8Pem(std::string_view base64Pkcs8) {
  std::string compact;
  for (char c : base64Pkcs8) {
    if (!std::isspace(static_cast<unsigned char>(c))) compact += c;
  }
  std::string pem = "-----BEGIN PRIVATE KEY-----\n";
  for (std::size_t i = 0; i < compact.size(); i += 64) {
    pem.append(compact, i, 64);
    pem += '\n';
  }
  pem += "-----END PRIVATE KEY-----\n";
  return pem;
}

FdmsTransport fdmsTransport(const FdmsCredentials& credentials, port::HostPort& host) {
  return [credentials, &host](const FdmsCall& call) {
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [name, value] : call.headers) headers[name] = value;
    nlohmann::json request = {
        {"method", call.method},
        {"url", call.url},
        {"headers", headers},
        {"body", call.body ? nlohmann::json(*call.body) : nlohmann::json(nullptr)},
        {"client_cert_pem", credentials.certificatePem ? nlohmann::json(*credentials.certificatePem) : nlohmann::json(nullptr)},
        {"client_key_pem",
         credentials.privateKeyPkcs8 ? nlohmann::json(pkcs8Pem(*credentials.privateKeyPkcs8)) : nlohmann::json(nullptr)},
        {"multipart_file", call.multipartFile ? nlohmann::json{{"field", call.multipartFile->field},
                                                               {"file_name", call.multipartFile->fileName},
                                                               {"base64", call.multipartFile->base64}}
                                              : nlohmann::json(nullptr)},
    };
    nlohmann::json answer;
    try {
      answer = host.fiscalDeviceRequest(request);
    } catch (const std::exception& e) {
      if (isMissingCommand(e.what())) throw FiscalError(std::string(MISSING_FDMS_TRANSPORT));
      throw FiscalError(e.what());
    }
    FdmsAnswer out;
    // A status that is no whole number within range reads as none (0).
    if (answer.contains("status") && answer["status"].is_number_integer()) {
      const auto status = answer["status"].get<std::int64_t>();
      out.status = status >= 0 && status <= 999 ? static_cast<int>(status) : 0;
    }
    if (answer.contains("date") && answer["date"].is_string()) out.date = answer["date"].get<std::string>();
    if (answer.contains("body") && answer["body"].is_string()) {
      const std::string& text = answer["body"].get_ref<const std::string&>();
      if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); })) {
        out.body = nlohmann::ordered_json::parse(text, nullptr, false);
        if (out.body.is_discarded()) {
          throw FiscalError("FDMS answered " + std::to_string(out.status) + " with a body that is not JSON.");
        }
      }
    }
    return out;
  };
}

FdmsTransport previewFdmsTransport() {
  return [](const FdmsCall&) -> FdmsAnswer { throw FiscalError(std::string(FDMS_PREVIEW_ONLY)); };
}

}  // namespace kestro::fiscal
