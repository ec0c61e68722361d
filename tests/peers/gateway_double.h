// A stand-in for the tax authority's fiscal device gateway, served over HTTPS on 127.0.0.1 from a
// thread of the test process. It has its own test CA (made in memory at start), answers the
// gateway's operations in their real JSON shapes, follows a script of answers where a test gives
// one, and records every request it was sent.
//
// Device operations ("Device/v1/<id>/<op>") are refused with 401 unless the client presented a
// certificate issued by the double's CA, and with 403 when that certificate names another
// device. Public operations need no certificate, as at the real gateway. With
// requireClientCertAtHandshake the TLS handshake itself refuses a client without one.
//
// Unscripted, the double keeps a little state as the gateway would: OpenDay opens the day that
// GetStatus reports, SubmitReceipt moves the last receipt number, CloseDay closes the day at once.
//
// Also usable as a plain HTTP server (tls = false), e.g. to stand in for a proxy.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/peers/test_pki.h"

namespace kestro::peers {

struct ScriptedAnswer {
  enum class Fault {
    None,
    Hang,          // read the request, then never answer (until the client gives up)
    CloseMidBody,  // send the head and half the body, then close the connection
    CloseOnHead,   // close as soon as the request's head has arrived, reading none of its body
  };

  int status = 200;
  nlohmann::ordered_json body;         // sent as JSON text unless null
  std::optional<std::string> rawBody;  // sent byte for byte instead
  std::string contentType = "application/json; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> date;  // the Date header; now when unset; "" sends none
  Fault fault = Fault::None;
};

struct RecordedRequest {
  std::string method;
  std::string target;  // as on the request line
  std::string path;    // without the query
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::string clientCommonName;  // empty when no verified client certificate was shown

  std::string header(const std::string& lowerName) const;
  nlohmann::ordered_json json() const;  // the body parsed
  std::string operation() const;        // the last segment of the path
};

struct FormPart {
  std::string name;
  std::string fileName;
  std::string contentType;
  std::string content;
};
// The parts of a multipart/form-data request.
std::vector<FormPart> formParts(const RecordedRequest& request);

class GatewayDouble {
 public:
  struct Options {
    bool tls = true;
    bool requireClientCertAtHandshake = false;
  };

  GatewayDouble();
  explicit GatewayDouble(Options options);
  ~GatewayDouble();
  GatewayDouble(const GatewayDouble&) = delete;
  GatewayDouble& operator=(const GatewayDouble&) = delete;

  int port() const { return port_; }
  std::string baseUrl() const;  // "https://127.0.0.1:<port>" (http:// without TLS)
  const TestCa& ca() const { return *ca_; }

  // Queues an answer for an operation (the last path segment); "*" answers whatever comes next.
  void script(const std::string& operation, ScriptedAnswer answer);
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requestsFor(const std::string& operation) const;
  int connectionsAccepted() const { return accepted_.load(); }
  int handshakesRefused() const { return refusedHandshakes_.load(); }

  // The certificates issued through RegisterDevice, by common name.
  std::map<std::string, std::string> issuedCertificates() const;

  struct Connection;

 private:
  void acceptLoop();
  void serve(int fd);
  ScriptedAnswer answerFor(const RecordedRequest& request);
  // Takes the next scripted answer for the operation when it is a CloseOnHead.
  bool closesOnHead(const RecordedRequest& request);
  ScriptedAnswer defaultAnswer(const RecordedRequest& request);

  Options options_;
  std::unique_ptr<TestCa> ca_;
  IssuedIdentity server_;
  void* ctx_ = nullptr;  // SSL_CTX
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> refusedHandshakes_{0};
  std::thread acceptor_;

  mutable std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<int> openFds_;
  std::map<std::string, std::deque<ScriptedAnswer>> script_;
  std::vector<RecordedRequest> requests_;
  std::map<std::string, std::string> issued_;
  std::int64_t nextReceiptId_ = 9001;
  std::string dayStatus_ = "FiscalDayClosed";
  std::int64_t lastFiscalDayNo_ = 0;
  std::int64_t lastReceiptGlobalNo_ = 0;
  int nextOperation_ = 1;
};

}  // namespace kestro::peers
