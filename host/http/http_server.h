// The host's one HTTP server, on cpp-httplib, with the limits every listener of the program
// keeps (the browser preview now, the desk link's listener later).
//
// A connection costs no thread until it has sent something: new connections wait in one epoll
// set for their first byte, at most `max_open` of them (the oldest is closed to make room, so a
// flood of idle sockets can neither run the process out of descriptors nor shut a real caller
// out), and each is closed when it stays silent past `idle_timeout`. With `max_connections`
// accepting waits instead once that many are open, so a connection that is in use is never
// closed to make room. A connection that speaks is
// handed to one of `workers` threads, which reads its head under `max_head_bytes`, runs the gate
// on the head alone, and only then reads a body, under `max_body_bytes`, with `read_timeout`
// between bytes, `head_deadline` for the head and `request_deadline` for the whole request.
// One request per connection unless `keep_alive_idle` is set; a closed connection's unread
// input is read away for a moment by the epoll thread, so the answer is not lost to a reset.
//
// `routes()` takes the handlers (Get/Post…) before `bind`; `set_gate` decides on the head
// alone: answering Handled ends the request before any body is read or any buffer reserved.
// `run` serves on the calling thread until `stop` (callable from any thread, also before run).
//
// With a TLS context the same server speaks HTTPS: the worker runs the handshake under
// `head_deadline`, then reads and writes through OpenSSL with every limit above unchanged (the
// byte budgets count the decrypted bytes). httplib parses HTTP in both cases.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace kestro::host::http {

struct ServerLimits {
  std::size_t max_head_bytes = 64 * 1024;
  std::size_t max_body_bytes = 8 * 1024 * 1024;
  std::size_t max_open = 512;  // connections waiting or queued for a worker (at most half the
                               // process's descriptor limit)
  std::size_t max_per_address = 0;  // connections open from one peer address at once; 0: no cap
  // Connections open at once, whatever they are doing (waiting, queued, answered, kept alive):
  // at the cap no further connection is accepted until one closes (the system's queue holds
  // them meanwhile), and none is closed to make room. 0: no such cap, only `max_open`.
  std::size_t max_connections = 0;
  std::size_t workers = 16;
  std::chrono::milliseconds idle_timeout{10000};
  std::chrono::milliseconds read_timeout{5000};
  std::chrono::milliseconds write_timeout{5000};
  std::chrono::milliseconds head_deadline{10000};  // for the head, from the first byte
  std::chrono::milliseconds request_deadline{60000};
  // 0: one request per connection. Otherwise an answered connection stays open for its next
  // request, waiting at most this long for its first byte.
  std::chrono::milliseconds keep_alive_idle{0};
};

class BoundedServer {
 public:
  // True: the gate has answered (`res` holds the answer) and the request goes no further.
  using Gate = std::function<bool(const httplib::Request& req, httplib::Response& res)>;

  explicit BoundedServer(ServerLimits limits = {});
  // HTTPS with `tls` (a server context, kept alive by the server while it runs).
  BoundedServer(ServerLimits limits, std::shared_ptr<SSL_CTX> tls);
  ~BoundedServer();
  BoundedServer(const BoundedServer&) = delete;
  BoundedServer& operator=(const BoundedServer&) = delete;

  httplib::Server& routes();
  void set_gate(Gate gate);
  // Decides from the peer's address alone, before any byte is read: false closes the connection.
  void set_peer_filter(std::function<bool(const std::string& peer)> filter);

  // Binds `host`:`port` (0 picks a free port) and answers the port; throws std::runtime_error
  // carrying the system's description when it cannot be had.
  unsigned short bind(const std::string& host, unsigned short port);
  void run();
  void stop();
  bool stopping() const;

  const ServerLimits& limits() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestro::host::http
