// The road from the gateway client to the fiscal gateway: one request out, one answer back.
//
// In the desktop app the transport is the host's `fdms_request` command, which opens the HTTPS
// connection with the device's certificate and key (mutual TLS) and keeps nothing of them after
// the call. The client only ever sees `FdmsTransport`, so tests hand it a double.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/port/secrets.h"

namespace kestro::fiscal {

struct FdmsMultipartFile {
  std::string field;
  std::string fileName;
  std::string base64;  // the part's content, sent as this text
};

struct FdmsCall {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // JSON text, or none
  std::optional<FdmsMultipartFile> multipartFile;
};

struct FdmsAnswer {
  int status = 0;
  nlohmann::ordered_json body;  // the parsed JSON; null for an empty body
  std::optional<std::string> date;
};

// Throws (with a sentence) when there is no answer: no connection, a time limit, the host
// refusing, a body that is not JSON.
using FdmsTransport = std::function<FdmsAnswer(const FdmsCall&)>;

// The device's credentials for one client: both absent for the public operations.
struct FdmsCredentials {
  std::optional<std::string> certificatePem;
  std::optional<std::string> privateKeyPkcs8;  // base64 of the PKCS#8 DER, unwrapped
};

inline constexpr std::string_view MISSING_FDMS_TRANSPORT =
    "The desktop app does not yet implement the FDMS transport (fdms_request). Receipts stay queued until it does.";
inline constexpr std::string_view FDMS_PREVIEW_ONLY =
    "FDMS is only reachable from the desktop app. The browser preview cannot open the TLS connection ZIMRA "
    "requires.";

// A base64 PKCS#8 key as a PEM block labelled PRIVATE KEY (64 characters a line).
std::string pkcs8Pem(std::string_view base64Pkcs8);

// The transport over the host port's fiscal device request (label and time limit left to the
// host's defaults: "FDMS", 30 seconds). The port must outlive the transport.
FdmsTransport fdmsTransport(const FdmsCredentials& credentials, port::HostPort& host);
// The browser preview's transport: every call fails with FDMS_PREVIEW_ONLY.
FdmsTransport previewFdmsTransport();

}  // namespace kestro::fiscal
