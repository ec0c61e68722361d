/*
 * Terminates TLS for a client, takes the next queued fault and either answers with it or repeats
 * the request to the upstream server over a new TLS connection. Tests add faults from their own
 * thread while the server's workers take them, so the queue and the request count share a mutex.
 */
#include "tests/peers/fault_proxy.h"

#include <httplib.h>

#include <chrono>

#include "host/http/http_server.h"
#include "tests/peers/test_pki.h"

namespace kestro::peers {

FaultProxy::FaultProxy(unsigned short upstreamPort)
    : upstream_(upstreamPort), ca_(std::make_unique<TestCa>("Fault Proxy Test CA")) {
  const IssuedIdentity identity = ca_->issueServer("127.0.0.1", {"127.0.0.1"}, {"localhost"});
  host::http::ServerLimits limits;
  limits.workers = 4;
  limits.max_body_bytes = 16 * 1024 * 1024;
  server_ = std::make_unique<host::http::BoundedServer>(limits, serverTlsContext(identity));
  const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    const Fault fault = take();
    switch (fault.kind) {
      case Fault::Kind::Answer:
        res.status = fault.status;
        res.set_content(fault.body, "application/json");
        return;
      case Fault::Kind::Html:
        res.status = fault.status;
        res.set_content(fault.body, "text/html; charset=utf-8");
        return;
      case Fault::Kind::CutBody: {
        // Announces 64 bytes and sends half, then ends the connection.
        res.status = 200;
        // Returning false tells httplib to give up on the body, so the client is left waiting for
        // 32 bytes that were announced and never come.
        res.set_content_provider(64, "application/json", [](std::size_t, std::size_t, httplib::DataSink& sink) {
          const std::string half(32, ' ');
          sink.write(half.data(), half.size());
          return false;
        });
        return;
      }
      case Fault::Kind::Slow:
        // Sleeps without holding the mutex, then leaves the switch and forwards the request like a
        // plain pass. One of the four workers is busy meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(fault.delayMs));
        break;
      case Fault::Kind::Pass:
        break;
    }
    httplib::SSLClient client("127.0.0.1", upstream_);
    client.enable_server_certificate_verification(false);
    client.set_read_timeout(60, 0);
    httplib::Headers headers;
    // Just these three request headers reach the upstream; another one that a test depends on has
    // to be added here.
    for (const char* name : {"apikey", "Authorization", "Content-Type"}) {
      if (req.has_header(name)) headers.emplace(name, req.get_header_value(name));
    }
    const std::string type = req.get_header_value("Content-Type");
    // The target carries the query string along with the path. Whatever is neither GET nor DELETE
    // goes out as POST, which suits the three routes registered below.
    httplib::Result r = req.method == "GET"      ? client.Get(req.target, headers)
                        : req.method == "DELETE" ? client.Delete(req.target, headers, req.body, type)
                                                 : client.Post(req.target, headers, req.body, type);
    // No response from the upstream, for instance a refused connection or a read longer than 60
    // seconds, becomes a 502 with no body.
    if (!r) {
      res.status = 502;
      return;
    }
    // Status, body and content type are copied back; other upstream response headers are dropped.
    res.status = r->status;
    if (!r->body.empty()) res.set_content(r->body, r->get_header_value("Content-Type"));
  };
  server_->routes().Get(".*", handle);
  server_->routes().Post(".*", handle);
  server_->routes().Delete(".*", handle);
  port_ = server_->bind("127.0.0.1", 0);
  thread_ = std::thread([this] { server_->run(); });
}

FaultProxy::~FaultProxy() {
  server_->stop();
  thread_.join();
}

void FaultProxy::queue(Fault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

Fault FaultProxy::take() {
  std::lock_guard lock(mutex_);
  // Counts requests answered with a fault as well as those passed on. With nothing queued, the
  // default Fault returned below has kind Pass.
  ++requests_;
  if (faults_.empty()) return {};
  Fault f = std::move(faults_.front());
  faults_.pop_front();
  return f;
}

std::string FaultProxy::baseUrl() const { return "https://127.0.0.1:" + std::to_string(port_); }
const std::string& FaultProxy::caPem() const { return ca_->certPem(); }
std::size_t FaultProxy::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace kestro::peers
