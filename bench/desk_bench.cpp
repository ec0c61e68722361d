// A desk's request round trip to the counter over TLS on loopback, as a desk makes it: a new
// connection, a full handshake pinned to the counter's fingerprint, one request, the answer.
// Target: p50 under 5 ms (reported as the counter p50_ms beside the plain TCP connect baseline).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bench/targets.h"
#include "host/desk/counter_identity.h"
#include "host/desk/counter_tls.h"
#include "host/desk/desk_routes.h"
#include "host/http/http_server.h"

namespace kestro_bench_desk {
namespace {

using namespace kestro::host;

// Runs a real counter listener on its own thread and measures clients calling it from the
// benchmark thread. The constructor makes the certificate, the TLS setup and the routes, binds the
// port, and only then starts the thread, so clients have a port to dial. Both benchmarks share the
// one instance from counter(). One times hello(), which pins the certificate's fingerprint, and
// the other times connect_to() alone; report() turns the samples of either into percentiles.
struct Counter {
  Counter() {
    identity = desk::build_counter_certificate();
    context = std::make_shared<desk::DeskListenerContext>();
    context->fingerprint = identity.fingerprint;
    context->tls = desk::build_counter_tls(identity);
    server = std::make_unique<http::BoundedServer>(desk::desk_server_limits(), context->tls);
    desk::install_desk_routes(*server, context);
    // Port 0 lets the system pick a free port; the returned number is the one clients dial.
    port = server->bind("127.0.0.1", 0);
    runner = std::thread([this] { server->run(); });
  }
  ~Counter() {
    // stop() comes before join(), which waits for run() to return.
    server->stop();
    runner.join();
  }
  desk::CounterIdentity identity;
  std::shared_ptr<desk::DeskListenerContext> context;
  std::unique_ptr<http::BoundedServer> server;
  unsigned short port = 0;
  std::thread runner;
};

// Built on first use. Both benchmarks call it before their loops, so certificate creation and
// startup are not timed.
Counter& counter() {
  static Counter c;
  return c;
}

// Returns a connected socket that the caller must close, or -1.
int connect_to(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // As a desk's transport (libcurl) does.
  const int noDelay = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  return fd;
}

// True when the handshake completes, the request is written and at least one byte comes back; the
// HTTP status is not examined. The TLS context is new on every call, so no session carries over to
// shorten the next handshake.
bool hello(unsigned short port, const std::string& pin) {
  desk::CounterCertificate verifier;
  verifier.pinned = pin;
  const desk::SslContext ctx = desk::build_desk_tls(verifier);
  const int fd = connect_to(port);
  if (fd < 0) return false;
  SSL* ssl = SSL_new(ctx.get());
  // SSL_set_fd leaves the socket with the caller, which is why it is closed separately after
  // SSL_free.
  SSL_set_fd(ssl, fd);
  SSL_set_tlsext_host_name(ssl, desk::DESK_TLS_SERVER_NAME);
  bool ok = SSL_connect(ssl) == 1;
  if (ok) {
    static const std::string request = "GET /hello HTTP/1.1\r\nHost: kestro-counter\r\nConnection: close\r\n\r\n";
    ok = SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0;
    char buf[4096];
    std::size_t got = 0;
    // Reads until the stream ends. The request's "Connection: close" asks the server to end it
    // after the answer; on a connection kept open this loop would go on waiting.
    for (int n; ok && (n = SSL_read(ssl, buf, sizeof buf)) > 0;) got += static_cast<std::size_t>(n);
    ok = ok && got > 0;
  }
  SSL_free(ssl);
  ::close(fd);
  return ok;
}

// Sorts the samples in place and picks by index: with 300 of them, p50 is ms[150] and p99 is
// ms[297].
void report(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
}

void BM_DeskHelloOverTls(benchmark::State& state) {
  Counter& c = counter();
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!hello(c.port, c.identity.fingerprint)) state.SkipWithError("a request went unanswered");
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  report(state, ms);
  if (!ms.empty()) kestro::bench::target(state, "p50 ms", state.counters["p50_ms"], 5);
}
BENCHMARK(BM_DeskHelloOverTls)->Unit(benchmark::kMillisecond)->Iterations(300);

// Baseline: a plain TCP connect and close to the same listener.
void BM_DeskTcpConnectBaseline(benchmark::State& state) {
  Counter& c = counter();
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int fd = connect_to(c.port);
    // The close falls inside the timed span, as it does in hello().
    if (fd >= 0) ::close(fd);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  report(state, ms);
}
BENCHMARK(BM_DeskTcpConnectBaseline)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace
}  // namespace kestro_bench_desk
