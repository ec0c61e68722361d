// Outbound HTTPS: the one engine behind the commands `http_request` (generic, label
// "The server") and `fdms_request` (the fiscal gateway, label "FDMS"). Each call builds its own
// client and TLS configuration and keeps nothing afterwards: no connection, cookie, certificate
// or key outlives it.
//
// Every status code is an answer. Failures are thrown as HttpError whose what() is the sentence
// for the user, naming the label. Calls are independent and may run on any number of threads
// at once; each blocks its caller until it answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kestro::host {

struct MultipartFile {
  std::string field;      // form field of the file part
  std::string file_name;  // file name in the part's disposition
  std::string base64;     // the part's content: this text itself, byte for byte (not decoded)
};

struct HttpRequest {
  std::string method;  // sent as written
  std::string url;     // absolute, http or https
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // sent as its UTF-8 bytes
  std::optional<std::string> client_cert_pem;
  std::optional<std::string> client_key_pem;
  std::optional<MultipartFile> multipart_file;  // when present the body is this one-file form
  std::optional<std::string> label;             // service name in error sentences
  std::optional<std::uint64_t> timeout_secs;    // whole exchange; 30 when absent
};

struct HttpResponse {
  long status = 0;
  std::optional<std::string> body;  // decoded text; null when a non-success body could not be read
  std::optional<std::string> date;  // the Date header when plain printable text
};

class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Knobs that exist for tests only; the commands always use the defaults.
struct HttpEngineOptions {
  std::string extra_trusted_pem;                       // also trust these roots (a test CA)
  std::optional<std::chrono::milliseconds> time_limit;  // in place of timeout_secs
};

inline constexpr std::uint64_t DEFAULT_TIMEOUT_SECS = 30;
inline constexpr int MAX_REDIRECTS = 10;

// https_only: refuse to send anything (also after a redirect) over plain http. It is forced on
// for every request that carries a client certificate, an Authorization header or credentials in
// its address, whatever the caller asks.
HttpResponse send_http_request(const HttpRequest& request, std::string_view default_label, bool https_only,
                               const HttpEngineOptions& options = {});

// The two commands' bodies. fdms_request goes over https only.
HttpResponse http_request(const HttpRequest& request, const HttpEngineOptions& options = {});
HttpResponse fdms_request(const HttpRequest& request, const HttpEngineOptions& options = {});

// The command argument `request` as JSON (snake_case keys, unknown keys ignored). Throws
// std::invalid_argument whose what() is the JSON reader's message ("missing field `url`").
HttpRequest http_request_from_json(const nlohmann::json& request);
// {"status", "body", "date"}.
nlohmann::json http_response_to_json(const HttpResponse& response);

// The commands in the bridge's shape: args is the argument object {"request": {…}}; the answer
// is the HttpResponse JSON. Throws std::runtime_error whose what() is the sentence for the user
// (the bridge's invalid-arguments text for a missing or malformed request).
nlohmann::json http_request_command(const nlohmann::json& args, const HttpEngineOptions& options = {});
nlohmann::json fdms_request_command(const nlohmann::json& args, const HttpEngineOptions& options = {});

}  // namespace kestro::host
