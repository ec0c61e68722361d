// The host's one HTTP server, on cpp-httplib, with the limits every listener of the program
// keeps (the browser preview and the desk link's listener).
//
// No worker is taken before a whole request head has arrived. Until then a connection waits
// with one watcher thread that reads for all of them without blocking: at most `max_open`
// connections wait or are queued (the oldest still without a head is closed to make room, so a
// flood of idle sockets can neither run the process out of descriptors nor shut a real caller
// out); each is closed when it stays silent past `idle_timeout`, or when its head (and, under
// TLS, its handshake, which the watcher runs too) is not whole within `head_deadline` of its
// first byte or grows past `max_head_bytes`. One peer address may have `max_per_address`
// connections open and `max_idle_per_address` of them waiting with the watcher; more from it
// are closed at once. A whole head goes to one of `workers` threads, or, when the request line
// passes `set_side_route`, to one of `side_workers` of its own, so that however many callers of
// those routes dawdle, the main pool stays free. The worker has httplib parse the head and runs
// the gate on it alone; a body the gate lets through that has not all arrived is handed back to
// the watcher, which gathers it (within `request_deadline`, or `side_request_deadline` on the
// side pool), and the request is then read again from its first byte, body and all. So slow
// heads and slow bodies hold no worker. One request per connection unless `keep_alive_idle` is
// set; a closed connection's unread input is read away for a moment by the watcher, so the
// answer is not lost to a reset.
//
// `routes()` takes the handlers (Get/Post…) before `bind`; `set_gate` decides on the head
// alone: answering Handled ends the request before any body is read by a worker. It may run
// twice for one request (before and after its body was gathered), so it must decide the same
// both times. `run` serves on the calling thread until `stop` (callable from any thread, also
// before run).
//
// With a TLS context the same server speaks HTTPS, with every limit above unchanged (the byte
// budgets count the decrypted bytes). httplib parses HTTP in both cases.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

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
  std::size_t max_per_address = 0;       // connections open from one peer address at once; 0: no cap
  std::size_t max_idle_per_address = 0;  // of those, waiting with the watcher; 0: no cap
  std::size_t workers = 16;
  std::size_t side_workers = 0;  // the pool of the requests `set_side_route` picks
  std::chrono::milliseconds idle_timeout{10000};
  std::chrono::milliseconds read_timeout{5000};
  std::chrono::milliseconds write_timeout{5000};
  std::chrono::milliseconds head_deadline{10000};         // for the handshake and the head, from the first byte
  std::chrono::milliseconds request_deadline{60000};      // for a body, from the end of its head
  std::chrono::milliseconds side_request_deadline{5000};  // the same on the side pool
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
  // Picks the requests served by the side pool from their request line ("POST /pair HTTP/1.1"),
  // before httplib has read the head; httplib and the gate still decide everything else.
  void set_side_route(std::function<bool(std::string_view request_line)> route);

  // Binds `host`:`port` (0 picks a free port) and answers the port; throws std::runtime_error
  // carrying the system's description when it cannot be had.
  unsigned short bind(const std::string& host, unsigned short port);
  void run();
  void stop();
  bool stopping() const;
  // Answered connections now held for their next request; a worker hands one back a moment
  // after its answer has gone, so a caller that must know it is back asks this.
  std::size_t kept_waiting() const;

  const ServerLimits& limits() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestro::host::http
