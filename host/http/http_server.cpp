#include "host/http/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kestro::host::http {
namespace {

using Clock = std::chrono::steady_clock;

void close_fd(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

int millis_until(Clock::time_point when, std::chrono::milliseconds cap) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min(left, cap).count());
}

// One connection as httplib reads it: first what the watcher read ahead, then the socket, with
// every wait bounded, and so is what may be read. The head may be `max_head_bytes`; once the
// gate has passed the head, `open_body` allows the body. Reads answer what is asked for and
// never more, so what follows a request is left for the next.
class BoundedStream final : public httplib::Stream {
 public:
  // `ahead`: what the watcher has already read of this connection (a whole head at least).
  BoundedStream(int fd, const ServerLimits& limits, SSL* ssl, std::string ahead,
                std::chrono::milliseconds body_deadline)
      : fd_(fd),
        ssl_(ssl),
        limits_(limits),
        ahead_(std::move(ahead)),
        body_deadline_(body_deadline),
        started_(Clock::now()),
        deadline_(started_ + std::min(limits.head_deadline, body_deadline)),
        budget_(limits.max_head_bytes) {}

  void open_body() {
    body_open_ = true;
    deadline_ = started_ + body_deadline_;
    budget_ = read_ + limits_.max_body_bytes + 2;
  }

  // The gate has let the head through and its body of `length` bytes has not all arrived: the
  // request is put back to the watcher, which gathers the body holding no worker, and is read
  // again from its first byte once the body is whole. Until then nothing is written.
  bool park_for(std::uint64_t length) {
    if (length > limits_.max_body_bytes || ahead_.size() - taken_ >= length) return false;
    parked_ = true;
    wanted_ = taken_ + static_cast<std::size_t>(length);
    return true;
  }
  bool parked() const { return parked_; }
  std::size_t wanted() const { return wanted_; }
  // Everything read ahead, for a parked request; what follows the request otherwise.
  std::string take_ahead() {
    if (!parked_) ahead_.erase(0, taken_);
    taken_ = 0;
    return std::move(ahead_);
  }

  // A header line folded onto the next (one that starts with a blank) could be read two ways
  // by two readers; such a head is refused, as RFC 9112 allows.
  bool folded_head() const { return folded_; }

  bool is_readable() const override {
    if (taken_ < ahead_.size()) return true;
    if (ssl_ && SSL_has_pending(ssl_) == 1) return true;
    return wait(POLLIN, limits_.read_timeout, true);
  }
  bool is_writable() const override { return wait(POLLOUT, limits_.write_timeout, false); }

  ssize_t read(char* ptr, size_t size) override {
    if (read_ >= budget_) return -1;
    size = std::min(size, budget_ - read_);
    if (taken_ < ahead_.size()) {
      size = std::min(size, ahead_.size() - taken_);
      std::memcpy(ptr, ahead_.data() + taken_, size);
      taken_ += size;
      read_ += size;
      if (!body_open_) watch_head(ptr, size);
      return static_cast<ssize_t>(size);
    }
    if (ssl_) return tls_read(ptr, size);
    ssize_t n;
    do {
      if (!is_readable()) return -1;
      n = ::recv(fd_, ptr, size, 0);
    } while (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK));
    if (n > 0) {
      read_ += static_cast<std::size_t>(n);
      if (!body_open_) watch_head(ptr, static_cast<std::size_t>(n));
    }
    return n;
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (parked_) return static_cast<ssize_t>(size);
    if (ssl_) return tls_write(ptr, size);
    ssize_t n;
    do {
      if (!is_writable()) return -1;
      n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK));
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(&::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(&::getsockname, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  // The socket is non-blocking under TLS, so a record that arrives in pieces never holds the
  // worker past the deadlines: every want is a bounded wait.
  ssize_t tls_read(char* ptr, size_t size) {
    for (;;) {
      ERR_clear_error();
      const int n = SSL_read(ssl_, ptr, static_cast<int>(std::min<size_t>(size, INT32_MAX)));
      if (n > 0) {
        read_ += static_cast<std::size_t>(n);
        if (!body_open_) watch_head(ptr, static_cast<std::size_t>(n));
        return n;
      }
      const int e = SSL_get_error(ssl_, n);
      if (e == SSL_ERROR_WANT_READ) {
        if (!wait(POLLIN, limits_.read_timeout, true)) return -1;
      } else if (e == SSL_ERROR_WANT_WRITE) {
        if (!wait(POLLOUT, limits_.write_timeout, false)) return -1;
      } else {
        return e == SSL_ERROR_ZERO_RETURN ? 0 : -1;
      }
    }
  }

  ssize_t tls_write(const char* ptr, size_t size) {
    if (size == 0) return 0;
    for (;;) {
      ERR_clear_error();
      const int n = SSL_write(ssl_, ptr, static_cast<int>(std::min<size_t>(size, INT32_MAX)));
      if (n > 0) return flush() ? n : -1;
      const int e = SSL_get_error(ssl_, n);
      if (e == SSL_ERROR_WANT_WRITE) {
        if (!wait(POLLOUT, limits_.write_timeout, false)) return -1;
      } else if (e == SSL_ERROR_WANT_READ) {
        if (!wait(POLLIN, limits_.write_timeout, false)) return -1;
      } else {
        return -1;
      }
    }
  }

  // Records wait in the connection's write buffer until a whole write is done, so that each
  // write leaves in one send.
  bool flush() {
    BIO* out = SSL_get_wbio(ssl_);
    for (;;) {
      if (BIO_flush(out) > 0) return true;
      if (!BIO_should_retry(out) || !wait(POLLOUT, limits_.write_timeout, false)) return false;
    }
  }

  bool wait(short events, std::chrono::milliseconds timeout, bool reading) const {
    const int ms = reading ? millis_until(deadline_, timeout) : static_cast<int>(timeout.count());
    if (reading && ms == 0) return false;
    pollfd p{fd_, events, 0};
    int rc;
    do {
      rc = ::poll(&p, 1, ms);
    } while (rc < 0 && errno == EINTR);
    return rc > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
  }

  void address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    ip.clear();
    port = 0;
    if (get(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.ss_family != AF_INET) return;
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(in->sin_port);
  }

  void watch_head(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (last_ == '\n' && (p[i] == ' ' || p[i] == '\t')) folded_ = true;
      last_ = p[i];
    }
  }

  int fd_;
  SSL* ssl_;
  bool body_open_ = false;
  bool folded_ = false;
  bool parked_ = false;
  char last_ = 0;
  const ServerLimits& limits_;
  std::string ahead_;
  std::size_t taken_ = 0;   // of `ahead_`, handed to httplib
  std::size_t wanted_ = 0;  // the whole request's length, once parked
  std::chrono::milliseconds body_deadline_;
  Clock::time_point started_;
  Clock::time_point deadline_;
  std::size_t budget_;
  std::size_t read_ = 0;
};

// Reads take whatever has arrived at once (a handshake's last flight and the request behind it
// in one call), and writes go through a buffer that libssl empties at the end of each flight
// of the handshake and `BoundedStream` after each write: with Nagle's rule off, every record
// written straight to the socket would leave as a packet of its own and wake the peer for it.
bool buffer_tls(SSL* ssl, int fd) {
  BIO* wire = BIO_new_socket(fd, BIO_NOCLOSE);
  BIO* buffer = BIO_new(BIO_f_buffer());
  if (!wire || !buffer || BIO_set_write_buffer_size(buffer, 32 * 1024) != 1 || BIO_up_ref(wire) != 1) {
    BIO_free(wire);
    BIO_free(buffer);
    return false;
  }
  BIO_push(buffer, wire);
  // The socket BIO now has two owners: the SSL's read side and the buffer's chain.
  SSL_set_bio(ssl, wire, buffer);
  SSL_set_read_ahead(ssl, 1);
  return true;
}

thread_local BoundedStream* current_stream = nullptr;

}  // namespace

struct BoundedServer::Impl {
  // httplib's accept loop hands each socket here at once, on its own thread.
  class Server final : public httplib::Server {
   public:
    explicit Server(Impl& impl) : impl_(impl) {}
    // httplib listens with a backlog of 5, which drops connections made in a burst (each
    // dropped one waits a second for its retry); listening again only widens the queue.
    void widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }
    // A stop asked for before the accept loop ran leaves the bound socket to be closed here.
    void close_listener() {
      const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
      if (sock != INVALID_SOCKET) ::close(sock);
    }

    // One request; true when the connection stays open for the next one.
    bool serve(httplib::Stream& stream, bool keep_alive) {
      bool closed = false;
      const bool answered = process_request(stream, !keep_alive, closed, [](httplib::Request&) {});
      return answered && keep_alive && !closed;
    }

   private:
    bool process_and_close_socket(socket_t sock) override {
      impl_.admit(sock);
      return true;
    }
    Impl& impl_;
  };

  // Runs what the accept loop enqueues on the accept thread itself: the job only hands the
  // socket on. When the loop is idle it notices a stop asked for before it started.
  class HandOn final : public httplib::TaskQueue {
   public:
    explicit HandOn(Impl& impl) : impl_(impl) {}
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
    void on_idle() override {
      if (impl_.stopping) impl_.server.stop();
    }

   private:
    Impl& impl_;
  };

  // A connection while the watcher holds it: waiting for its first byte, its handshake, its
  // head or its body, or for its next request.
  struct Conn {
    int fd = -1;
    SSL* ssl = nullptr;
    std::string peer;
    std::string ahead;        // read before a worker takes it: the head, and more
    std::size_t scanned = 0;  // of `ahead`, searched for the end of the head
    std::size_t wanted = 0;   // the whole request's length while its body is gathered; else 0
    bool handshaken = false;
    bool spoken = false;      // a byte has come since it began to wait
    bool kept = false;        // answered, and waiting for its next request
    bool side = false;        // served by the side pool
    bool want_write = false;  // the handshake waits for room to write
    std::uint64_t id = 0;
    Clock::time_point deadline;
  };
  using ConnPtr = std::unique_ptr<Conn>;

  struct Returning {
    ConnPtr conn;
    Clock::time_point deadline;
  };

  struct Closing {
    int fd;
    std::uint64_t id;
    Clock::time_point deadline;
  };

  Impl(ServerLimits l, std::shared_ptr<SSL_CTX> t) : limits(l), tls(std::move(t)), server(*this) {
    // Half the descriptors this process may open, at most, so the cap is met before the limit.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
      limits.max_open = std::min<std::size_t>(limits.max_open, std::max<std::size_t>(16, files.rlim_cur / 2));
    }
    epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) throw std::runtime_error("The server could not start: " + std::string(std::strerror(errno)));
    wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = 0;
    if (wake_fd < 0 || ::epoll_ctl(epoll, EPOLL_CTL_ADD, wake_fd, &ev) != 0) {
      const std::string why = std::strerror(errno);
      if (wake_fd >= 0) ::close(wake_fd);
      ::close(epoll);
      throw std::runtime_error("The server could not start: " + why);
    }
    server.new_task_queue = [this] { return new HandOn(*this); };
    // httplib's default also sets SO_REUSEPORT, which lets a second listener share the port
    // and take some of its connections; a port in use must be refused instead.
    server.set_socket_options([](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // The accept loop wakes this often to notice a stop; it never spins.
    server.set_idle_interval(0, 100000);
    server.set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits.read_timeout).count());
    server.set_write_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits.write_timeout).count());
    server.set_payload_max_length(limits.max_body_bytes);
    if (limits.keep_alive_idle.count() > 0) {
      // Requests of one connection are served one after another, each a new read of its head;
      // the connection waits between them with the watcher, holding no worker.
      server.set_keep_alive_max_count(1000000);
      server.set_keep_alive_timeout(std::max<long>(1, std::chrono::duration_cast<std::chrono::seconds>(limits.keep_alive_idle).count()));
    } else {
      server.set_keep_alive_max_count(1);
    }
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (current_stream) {
        current_stream->open_body();
        if (current_stream->folded_head()) {
          res.status = 400;
          res.set_content("The request could not be read.", "text/plain; charset=utf-8");
          return httplib::Server::HandlerResponse::Handled;
        }
      }
      if (gate && gate(req, res)) return httplib::Server::HandlerResponse::Handled;
      if (current_stream && req.has_header("Content-Length")) {
        const std::string declared = req.get_header_value("Content-Length");
        std::uint64_t length = 0;
        const auto [end, ec] = std::from_chars(declared.data(), declared.data() + declared.size(), length);
        if (ec == std::errc() && end == declared.data() + declared.size() && current_stream->park_for(length)) {
          res.status = 200;
          return httplib::Server::HandlerResponse::Handled;
        }
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
  }

  ~Impl() {
    shut_down();
    ::close(epoll);
    ::close(wake_fd);
  }

  // The accept thread: the socket goes to the watcher, which decides on it.
  void admit(int fd) {
    {
      std::lock_guard lock(mutex);
      if (!stopping) {
        incoming.push_back(fd);
        fd = -1;
      }
    }
    if (fd >= 0) close_fd(fd);
    wake();
  }

  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd, &one, sizeof one);
  }

  static std::size_t count_of(const std::unordered_map<std::string, std::size_t>& counts, const std::string& peer) {
    const auto found = counts.find(peer);
    return found == counts.end() ? 0 : found->second;
  }
  static void count_down(std::unordered_map<std::string, std::size_t>& counts, const std::string& peer) {
    const auto found = counts.find(peer);
    if (found != counts.end() && --found->second == 0) counts.erase(found);
  }

  // Everything from here to `serve` runs on the watcher alone, which owns what waits: the
  // reading and the handshakes happen outside `mutex`, which guards only what the accept thread
  // and the workers share with it.

  // Decided on the peer's address and the counts alone, before any byte is read.
  void take_in(int fd) {
    std::string peer = peer_address(fd);
    if (peer_filter && !peer_filter(peer)) return close_fd(fd);
    // One peer may hold only its share of the connections, and of those that wait; past it,
    // one of its own kept-alive connections gives way (it may be opened again), or else the new
    // one is closed at once, so no address can crowd out another.
    for (;;) {
      std::size_t open;
      {
        std::lock_guard lock(mutex);
        open = count_of(open_by_peer, peer);
      }
      const bool over =
          (limits.max_per_address > 0 && open >= limits.max_per_address) ||
          (limits.max_idle_per_address > 0 && count_of(idle_by_peer, peer) >= limits.max_idle_per_address);
      if (!over) break;
      if (!close_kept_of(peer)) return close_fd(fd);
    }
    // Room is made by closing the connection that has waited longest for its head.
    for (;;) {
      std::size_t queued;
      {
        std::lock_guard lock(mutex);
        queued = ready[0].size() + ready[1].size();
      }
      if (waiting.size() + queued < limits.max_open) break;
      if (!evict_one()) return close_fd(fd);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return close_fd(fd);
    auto conn = std::make_unique<Conn>();
    conn->fd = fd;
    conn->peer = std::move(peer);
    {
      std::lock_guard lock(mutex);
      ++open_by_peer[conn->peer];
    }
    start_waiting(std::move(conn), Clock::now() + limits.idle_timeout);
  }

  // The longest idle of the peer's answered connections between requests, if it has one.
  bool close_kept_of(const std::string& peer) {
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
      const Conn& c = *it->second;
      if (c.kept && !c.spoken && c.peer == peer) {
        finish(leave_waiting(it));
        return true;
      }
    }
    return false;
  }

  // The oldest connection still waiting for (or in) its head goes first; one gathering a body
  // that the gate let through only when there is no other.
  bool evict_one() {
    auto victim = waiting.end();
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
      if (it->second->wanted == 0) {
        victim = it;
        break;
      }
    }
    if (victim == waiting.end()) victim = waiting.begin();
    if (victim == waiting.end()) return false;
    finish(leave_waiting(victim));
    return true;
  }

  void start_waiting(ConnPtr conn, Clock::time_point deadline) {
    conn->id = ++next_id;
    conn->deadline = deadline;
    epoll_event ev{};
    ev.events = (conn->want_write ? EPOLLOUT : EPOLLIN) | EPOLLRDHUP;
    ev.data.u64 = conn->id;
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, conn->fd, &ev) != 0) return finish(std::move(conn));
    ++idle_by_peer[conn->peer];
    if (conn->kept) ++kept_waiting;
    const auto it = waiting.emplace(conn->id, std::move(conn)).first;
    // What was read ahead, or is held decrypted by TLS, would never wake the watcher.
    const Conn& c = *it->second;
    if (!c.ahead.empty() || (c.ssl && SSL_has_pending(c.ssl) == 1)) advance(it);
  }

  // Back from a worker: answered and kept for its next request, or parked for its body.
  void take_back(ConnPtr conn, Clock::time_point deadline) {
    if (conn->wanted == 0 && limits.max_idle_per_address > 0 &&
        count_of(idle_by_peer, conn->peer) >= limits.max_idle_per_address) {
      return finish(std::move(conn));  // answered; its peer already has its share waiting
    }
    start_waiting(std::move(conn), deadline);
  }

  ConnPtr leave_waiting(std::map<std::uint64_t, ConnPtr>::iterator it) {
    ConnPtr conn = std::move(it->second);
    waiting.erase(it);
    ::epoll_ctl(epoll, EPOLL_CTL_DEL, conn->fd, nullptr);
    count_down(idle_by_peer, conn->peer);
    if (conn->kept) --kept_waiting;
    return conn;
  }

  // Any thread, without `mutex`: the connection is over. It is counted out before the socket
  // is closed, so a peer that connects again at once finds its share free.
  void finish(ConnPtr conn) {
    {
      std::lock_guard lock(mutex);
      count_down(open_by_peer, conn->peer);
    }
    if (conn->ssl) {
      SSL_free(conn->ssl);
      ERR_clear_error();
    }
    close_fd(conn->fd);
  }

  void set_events(Conn& c, bool write) {
    c.want_write = write;
    epoll_event ev{};
    ev.events = (write ? EPOLLOUT : EPOLLIN) | EPOLLRDHUP;
    ev.data.u64 = c.id;
    ::epoll_ctl(epoll, EPOLL_CTL_MOD, c.fd, &ev);
  }

  // Reads what has come for a waiting connection, handshaking first under TLS, and hands it to
  // a worker once its head (and a body it waits for) is whole.
  void advance(std::map<std::uint64_t, ConnPtr>::iterator it) {
    Conn& c = *it->second;
    if (!c.spoken) {
      c.spoken = true;
      if (c.wanted == 0) c.deadline = Clock::now() + limits.head_deadline;
    }
    if (tls && !c.handshaken) {
      if (!c.ssl) {
        c.ssl = SSL_new(tls.get());
        if (!c.ssl || !buffer_tls(c.ssl, c.fd)) return finish(leave_waiting(it));
        SSL_set_accept_state(c.ssl);
      }
      ERR_clear_error();
      const int rc = SSL_accept(c.ssl);
      if (rc != 1) {
        const int e = SSL_get_error(c.ssl, rc);
        const bool write = e == SSL_ERROR_WANT_WRITE;
        if (!write && e != SSL_ERROR_WANT_READ) return finish(leave_waiting(it));  // not TLS, or not trusted
        if (write != c.want_write) set_events(c, write);
        return;
      }
      c.handshaken = true;
      if (c.want_write) set_events(c, false);
    }
    // At most this much per wake, so one fast sender does not keep the others waiting.
    std::size_t turn = 256 * 1024;
    bool ended = false;
    char chunk[16 * 1024];
    while (turn > 0) {
      std::size_t room = sizeof chunk;
      if (c.wanted > 0) {
        room = std::min(room, c.wanted - std::min(c.wanted, c.ahead.size()));
      } else if (c.ahead.size() > limits.max_head_bytes) {
        break;
      }
      if (room == 0) break;
      ssize_t n;
      if (c.ssl) {
        ERR_clear_error();
        n = SSL_read(c.ssl, chunk, static_cast<int>(room));
        if (n <= 0) {
          const int e = SSL_get_error(c.ssl, static_cast<int>(n));
          if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) break;
          ended = true;
          break;
        }
      } else {
        n = ::recv(c.fd, chunk, room, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
        if (n <= 0) {
          ended = true;
          break;
        }
      }
      c.ahead.append(chunk, static_cast<std::size_t>(n));
      turn -= std::min(turn, static_cast<std::size_t>(n));
    }
    // Its turn ended with more to read, perhaps already decrypted, which would never wake the
    // watcher: it is read on in the watcher's next round.
    if (turn == 0) unfinished.push_back(c.id);
    if (c.wanted == 0) {
      const std::size_t from = c.scanned >= 3 ? c.scanned - 3 : 0;
      const auto end = c.ahead.find("\r\n\r\n", from);
      if (end != std::string::npos && end + 4 <= limits.max_head_bytes) return to_worker(it, true);
      // A head beyond its size is never served.
      if (end != std::string::npos || c.ahead.size() > limits.max_head_bytes || ended) return finish(leave_waiting(it));
      c.scanned = c.ahead.size();
      return;
    }
    if (c.ahead.size() >= c.wanted) return to_worker(it, false);
    if (ended) finish(leave_waiting(it));
  }

  // A new head picks its pool by its request line; a body gathered goes back to the pool that
  // parked it.
  void to_worker(std::map<std::uint64_t, ConnPtr>::iterator it, bool new_head) {
    ConnPtr conn = leave_waiting(it);
    if (new_head) {
      const std::string_view line = std::string_view(conn->ahead).substr(0, conn->ahead.find("\r\n"));
      conn->side = limits.side_workers > 0 && side_route && side_route(line);
    }
    const int pool = conn->side ? 1 : 0;
    {
      std::lock_guard lock(mutex);
      ready[pool].push_back(std::move(conn));
    }
    work[pool].notify_one();
  }

  // After an answer: what the peer sent and was not read (the body of a refused call) is read
  // away for a moment before closing, so the close does not reset the connection under the
  // answer before the peer has read it.
  void start_closing(int fd) {
    if (closing.size() >= limits.max_open) return static_cast<void>(::close(fd));
    const std::uint64_t id = ++next_id;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = id;
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev) != 0) return static_cast<void>(::close(fd));
    closing.push_back(Closing{fd, id, Clock::now() + std::chrono::milliseconds(500)});
    closing_by_id.emplace(id, std::prev(closing.end()));
  }

  void finish_closing(std::list<Closing>::iterator it) {
    ::epoll_ctl(epoll, EPOLL_CTL_DEL, it->fd, nullptr);
    ::close(it->fd);
    closing_by_id.erase(it->id);
    closing.erase(it);
  }

  // Reads away what has arrived; true when the peer has finished (or failed).
  static bool drained(int fd) {
    char sink[16 * 1024];
    for (int i = 0; i < 16; ++i) {
      const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
      if (n == 0) return true;
      if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    }
    return false;
  }

  void watch() {
    std::vector<epoll_event> events(256);
    while (!stopping) {
      int timeout = unfinished.empty() ? 100 : 0;
      for (const auto& [id, c] : waiting) {
        timeout = std::min(timeout, millis_until(c->deadline, std::chrono::milliseconds(100)));
      }
      if (!closing.empty()) {
        timeout = std::min(timeout, millis_until(closing.front().deadline, std::chrono::milliseconds(100)));
      }
      const int n = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), timeout);
      // The wake is taken before what it announces, so a hand-over made meanwhile wakes again.
      std::uint64_t woken;
      [[maybe_unused]] const ssize_t r = ::read(wake_fd, &woken, sizeof woken);
      std::vector<int> fresh;
      std::vector<Returning> back;
      std::vector<int> answered;
      {
        std::lock_guard lock(mutex);
        fresh.swap(incoming);
        back.swap(returning);
        answered.swap(lingering);
      }
      std::vector<std::uint64_t> again;
      again.swap(unfinished);
      for (const int fd : answered) start_closing(fd);
      for (auto& r : back) take_back(std::move(r.conn), r.deadline);
      for (const int fd : fresh) take_in(fd);
      for (int i = 0; i < n; ++i) {
        const std::uint64_t id = events[static_cast<std::size_t>(i)].data.u64;
        if (id == 0) continue;
        if (const auto c = closing_by_id.find(id); c != closing_by_id.end()) {
          if (drained(c->second->fd)) finish_closing(c->second);
          continue;
        }
        const auto found = waiting.find(id);
        if (found == waiting.end()) continue;  // closed to make room meanwhile
        advance(found);
      }
      for (const std::uint64_t id : again) {
        if (const auto found = waiting.find(id); found != waiting.end()) advance(found);
      }
      // Every kind of wait has its own length, so every deadline is looked at.
      const auto now = Clock::now();
      for (auto it = waiting.begin(); it != waiting.end();) {
        const auto here = it++;
        if (here->second->deadline <= now) finish(leave_waiting(here));
      }
      while (!closing.empty() && closing.front().deadline <= now) finish_closing(closing.begin());
    }
  }

  void serve(int pool) {
    const std::chrono::milliseconds body_deadline = pool == 1 ? limits.side_request_deadline : limits.request_deadline;
    for (;;) {
      ConnPtr conn;
      {
        std::unique_lock lock(mutex);
        work[pool].wait(lock, [this, pool] { return stopping || !ready[pool].empty(); });
        if (stopping) return;
        conn = std::move(ready[pool].front());
        ready[pool].pop_front();
      }
      bool again = false;
      bool parked = false;
      {
        BoundedStream stream(conn->fd, limits, conn->ssl, std::move(conn->ahead), body_deadline);
        current_stream = &stream;
        try {
          again = server.serve(stream, limits.keep_alive_idle.count() > 0);
        } catch (...) {
          // A handler's failure ends its own connection only.
        }
        current_stream = nullptr;
        parked = stream.parked();
        conn->wanted = parked ? stream.wanted() : 0;
        conn->ahead = stream.take_ahead();
      }
      conn->scanned = 0;
      if (parked || again) {
        Clock::time_point deadline;
        if (parked) {
          // Its body is gathered by the watcher, under the pool's deadline for a body.
          conn->spoken = true;
          deadline = Clock::now() + body_deadline;
        } else {
          // Its next request is waited for like a new connection's first, at most `keep_alive_idle`.
          conn->kept = true;
          conn->spoken = !conn->ahead.empty();
          deadline = Clock::now() + (conn->spoken ? limits.head_deadline : limits.keep_alive_idle);
        }
        {
          std::lock_guard lock(mutex);
          if (!stopping) {
            returning.push_back(Returning{std::move(conn), deadline});
          }
        }
        if (conn) {
          finish(std::move(conn));
        } else {
          wake();
        }
        continue;
      }
      // Counted out before the peer is told the connection is over: a peer that opens its next
      // connection the moment this one ends must find this one gone from its address's share,
      // however long this thread waits for the processor in between.
      const int fd = conn->fd;
      {
        std::lock_guard lock(mutex);
        count_down(open_by_peer, conn->peer);
      }
      if (conn->ssl) {
        SSL_shutdown(conn->ssl);  // one close_notify, never waited for
        BIO_flush(SSL_get_wbio(conn->ssl));
        SSL_free(conn->ssl);
        ERR_clear_error();
      }
      ::shutdown(fd, SHUT_WR);
      bool handed = false;
      {
        std::lock_guard lock(mutex);
        if (!stopping) {
          lingering.push_back(fd);
          handed = true;
        }
      }
      if (handed) {
        wake();
      } else {
        ::close(fd);
      }
    }
  }

  void start_threads() {
    watcher = std::thread([this] { watch(); });
    for (std::size_t i = 0; i < limits.workers; ++i) pool.emplace_back([this] { serve(0); });
    if (side_route) {
      for (std::size_t i = 0; i < limits.side_workers; ++i) pool.emplace_back([this] { serve(1); });
    }
  }

  void shut_down() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    server.stop();
    work[0].notify_all();
    work[1].notify_all();
    wake();
    if (watcher.joinable()) watcher.join();
    for (auto& t : pool) {
      if (t.joinable()) t.join();
    }
    pool.clear();
    server.close_listener();
    // Every thread but this one has ended.
    while (!waiting.empty()) finish(leave_waiting(waiting.begin()));
    while (!closing.empty()) finish_closing(closing.begin());
    std::vector<ConnPtr> left;
    for (auto& queue : ready) {
      for (auto& conn : queue) left.push_back(std::move(conn));
      queue.clear();
    }
    for (auto& r : returning) left.push_back(std::move(r.conn));
    returning.clear();
    for (auto& conn : left) finish(std::move(conn));
    for (const int fd : incoming) close_fd(fd);
    incoming.clear();
    for (const int fd : lingering) ::close(fd);
    lingering.clear();
  }

  static std::string peer_address(int fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&addr)->sin_addr, text, sizeof text);
    } else if (addr.ss_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_addr, text, sizeof text);
    }
    return text;
  }

  ServerLimits limits;
  std::function<bool(const std::string&)> peer_filter;
  std::function<bool(std::string_view)> side_route;
  std::shared_ptr<SSL_CTX> tls;
  Server server;
  Gate gate;
  int epoll = -1;
  int wake_fd = -1;  // in the epoll set under id 0: something was handed to the watcher
  std::atomic<bool> stopping{false};

  // Shared among the accept thread, the watcher and the workers.
  std::mutex mutex;
  std::condition_variable work[2];                            // [0] the main pool, [1] the side pool
  std::unordered_map<std::string, std::size_t> open_by_peer;  // every connection open now
  std::deque<ConnPtr> ready[2];
  std::vector<int> incoming;         // accepted, not yet looked at
  std::vector<Returning> returning;  // back from the workers
  std::vector<int> lingering;        // answered and shut for writing, to be read away

  // The watcher's own.
  std::unordered_map<std::string, std::size_t> idle_by_peer;  // those the watcher holds
  std::atomic<std::size_t> kept_waiting{0};                   // answered, held for their next request
  std::map<std::uint64_t, ConnPtr> waiting;                   // by the order they began to wait
  std::vector<std::uint64_t> unfinished;                      // waiting ones whose last turn to read was used up
  std::list<Closing> closing;  // answered, their unread input read away until the peer closes
  std::unordered_map<std::uint64_t, std::list<Closing>::iterator> closing_by_id;
  std::uint64_t next_id = 0;

  std::thread watcher;
  std::vector<std::thread> pool;
};

BoundedServer::BoundedServer(ServerLimits limits) : impl_(std::make_unique<Impl>(limits, nullptr)) {}
BoundedServer::BoundedServer(ServerLimits limits, std::shared_ptr<SSL_CTX> tls)
    : impl_(std::make_unique<Impl>(limits, std::move(tls))) {}
BoundedServer::~BoundedServer() = default;

httplib::Server& BoundedServer::routes() { return impl_->server; }
void BoundedServer::set_gate(Gate gate) { impl_->gate = std::move(gate); }
void BoundedServer::set_peer_filter(std::function<bool(const std::string&)> filter) {
  impl_->peer_filter = std::move(filter);
}
void BoundedServer::set_side_route(std::function<bool(std::string_view request_line)> route) {
  impl_->side_route = std::move(route);
}
const ServerLimits& BoundedServer::limits() const { return impl_->limits; }
bool BoundedServer::stopping() const { return impl_->stopping; }

std::size_t BoundedServer::kept_waiting() const { return impl_->kept_waiting; }

unsigned short BoundedServer::bind(const std::string& host, unsigned short port) {
  int bound = port;
  errno = 0;
  const bool ok = port == 0 ? (bound = impl_->server.bind_to_any_port(host)) > 0 : impl_->server.bind_to_port(host, port);
  if (!ok) {
    throw std::runtime_error(errno != 0 ? std::strerror(errno) : "the address is not available");
  }
  impl_->server.widen_backlog();
  return static_cast<unsigned short>(bound);
}

void BoundedServer::run() {
  if (impl_->stopping) {
    impl_->server.close_listener();
    return;
  }
  impl_->start_threads();
  impl_->server.listen_after_bind();
  impl_->shut_down();
}

void BoundedServer::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->server.stop();
  impl_->work[0].notify_all();
  impl_->work[1].notify_all();
  impl_->wake();
}

}  // namespace kestro::host::http
