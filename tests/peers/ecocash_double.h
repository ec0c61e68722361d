// A stand-in for the EcoCash merchant payment API, served over HTTPS on 127.0.0.1 (the host's
// cpp-httplib server with a certificate from its own test CA), from a thread of the test process
// or as a program of its own for the browser tests.
//
// It answers the three calls under a base path: the request-to-pay (POST
// <base>/transactions/amount/), its status (GET <base>/<msisdn>/transactions/amount/<reference>)
// and a refund (POST <base>/transactions/refund/). Every request must carry the Basic
// credentials it was made with, else 401. Every request is recorded. Unscripted, a request-to-pay
// is pending until its first status question, which confirms it; a second request with a
// reference already received is a 400 duplicate; a refund is paid once per reference.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/peers/test_pki.h"

namespace kestro::host::http {
class BoundedServer;
}

namespace kestro::peers {

// One answer given as it is.
struct EcocashReply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::string location;  // sent as Location when not empty (a redirect)
  int delayMs = 0;       // the call takes effect at once; the answer comes this much later
};

// What the double does for one reference.
struct EcocashScript {
  int pendingPolls = 0;                       // status questions answered PENDING first
  std::optional<std::int64_t> confirmAtMs;    // PENDING until the double's clock reaches this
  std::string finalStatus = "SUCCESS";
  std::string finalMessage;
  std::deque<EcocashReply> charge;  // answers to the request-to-pay, before the usual one
  std::deque<EcocashReply> status;
  std::deque<EcocashReply> refund;
};

struct EcocashCall {
  std::string kind;  // "charge", "status", "refund" or "other"
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string reference;  // the clientCorrelator, or the status question's reference

  std::string header(const std::string& lowerName) const;
};

class EcocashDouble {
 public:
  struct Options {
    std::string basePath = "/api/ecocash_pay/sandbox/payment/v1";
    std::string username = "kestro-sandbox";
    std::string password = "sandbox-pass-7";
    // The double's clock for `confirmAtMs`; none: the steady clock.
    std::function<std::int64_t()> nowMs;
    bool tls = true;  // false: plain http, to show nothing secret is sent to it
  };

  EcocashDouble();
  explicit EcocashDouble(Options options);
  ~EcocashDouble();
  EcocashDouble(const EcocashDouble&) = delete;
  EcocashDouble& operator=(const EcocashDouble&) = delete;

  int port() const { return port_; }
  // "https://<host>:<port><basePath>" (http:// without TLS); the certificate names 127.0.0.1
  // and localhost.
  std::string baseUrl(const std::string& host = "127.0.0.1") const;
  const TestCa& ca() const { return *ca_; }
  const Options& options() const { return options_; }

  void script(const std::string& reference, EcocashScript script);
  // The script of the next reference the double has not seen before (the till makes its
  // references itself, so a test cannot name them in advance).
  void scriptNext(EcocashScript script);
  std::vector<EcocashCall> calls() const;
  std::vector<EcocashCall> callsFor(const std::string& reference) const;
  // Every payment still pending answers its next status question with its final status.
  void releaseAll();
  // How many times the refund of this reference was paid out.
  int refundsPaid(const std::string& reference) const;

 private:
  struct Transaction {
    std::string id;
    std::string msisdn;
    bool refund = false;
  };
  EcocashReply answer(EcocashCall& call);

  Options options_;
  std::unique_ptr<TestCa> ca_;
  std::unique_ptr<host::http::BoundedServer> server_;
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::vector<EcocashCall> calls_;
  std::map<std::string, EcocashScript> scripts_;
  std::deque<EcocashScript> next_;
  std::map<std::string, Transaction> transactions_;
  std::map<std::string, int> refundsPaid_;
  int nextId_ = 1;
};

}  // namespace kestro::peers
