#include "host/http/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <stdexcept>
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

// One connection as httplib reads it: every wait is bounded, and so is what may be read. The
// head may be `head_budget` bytes; once the gate has passed the head, `open_body` allows the
// body. Reads answer what is asked for and never more, so nothing is buffered past a request.
class BoundedStream final : public httplib::Stream {
 public:
  BoundedStream(int fd, const ServerLimits& limits, SSL* ssl = nullptr)
      : fd_(fd),
        ssl_(ssl),
        limits_(limits),
        started_(Clock::now()),
        deadline_(started_ + std::min(limits.head_deadline, limits.request_deadline)),
        budget_(limits.max_head_bytes) {}

  void open_body() {
    body_open_ = true;
    deadline_ = started_ + limits_.request_deadline;
    budget_ = read_ + limits_.max_body_bytes + 2;
  }

  // A header line folded onto the next (one that starts with a blank) could be read two ways
  // by two readers; such a head is refused, as RFC 9112 allows.
  bool folded_head() const { return folded_; }

  bool is_readable() const override {
    if (ssl_ && SSL_has_pending(ssl_) == 1) return true;
    return wait(POLLIN, limits_.read_timeout, true);
  }
  bool is_writable() const override { return wait(POLLOUT, limits_.write_timeout, false); }

  ssize_t read(char* ptr, size_t size) override {
    if (read_ >= budget_) return -1;
    size = std::min(size, budget_ - read_);
    if (ssl_) return tls_read(ptr, size);
    if (!is_readable()) return -1;
    ssize_t n;
    do {
      n = ::recv(fd_, ptr, size, 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      read_ += static_cast<std::size_t>(n);
      if (!body_open_) watch_head(ptr, static_cast<std::size_t>(n));
    }
    return n;
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (ssl_) return tls_write(ptr, size);
    if (!is_writable()) return -1;
    ssize_t n;
    do {
      n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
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
  char last_ = 0;
  const ServerLimits& limits_;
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

// The server's side of the handshake within `deadline`; the socket is left non-blocking.
SSL* tls_accept(SSL_CTX* ctx, int fd, Clock::time_point deadline) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return nullptr;
  SSL* ssl = SSL_new(ctx);
  if (!ssl || !buffer_tls(ssl, fd)) {
    SSL_free(ssl);
    return nullptr;
  }
  for (;;) {
    ERR_clear_error();
    const int rc = SSL_accept(ssl);
    if (rc == 1) return ssl;
    const int e = SSL_get_error(ssl, rc);
    short events = 0;
    if (e == SSL_ERROR_WANT_READ) events = POLLIN;
    else if (e == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    const int ms = millis_until(deadline, std::chrono::milliseconds(1000000));
    pollfd p{fd, events, 0};
    int ready = 0;
    if (events != 0 && ms > 0) {
      do {
        ready = ::poll(&p, 1, ms);
      } while (ready < 0 && errno == EINTR);
    }
    if (ready <= 0) {
      SSL_free(ssl);
      ERR_clear_error();
      return nullptr;
    }
  }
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

  struct Waiting {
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
      // the connection waits between them in the same set as new ones, holding no worker.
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
      return httplib::Server::HandlerResponse::Unhandled;
    });
  }

  ~Impl() {
    shut_down();
    ::close(epoll);
  }

  void admit(int fd) {
    std::unique_lock lock(mutex);
    // The accept loop runs this, so while it waits no further connection is accepted.
    if (limits.max_connections > 0) {
      room.wait(lock, [this] { return stopping || admitted.size() < limits.max_connections; });
    }
    if (stopping) {
      close_fd(fd);
      return;
    }
    // One peer may hold only its share of the connections; more from it are closed at once.
    if (limits.max_per_address > 0) {
      std::string peer = peer_address(fd);
      std::size_t& open = per_address[peer];
      if (open >= limits.max_per_address) {
        close_fd(fd);
        return;
      }
      ++open;
      peer_of[fd] = std::move(peer);
    }
    admitted.insert(fd);
    // Room is made by closing the connection that has waited longest.
    while (waiting.size() + ready.size() >= limits.max_open) {
      if (!waiting.empty()) {
        drop_waiting(waiting.begin());
      } else {
        forget_session(ready.front());
        kept_fds.erase(ready.front());
        count_out(ready.front());
        close_fd(ready.front());
        ready.pop_front();
      }
    }
    // A peer that has already spoken (a TLS client sends its hello right after connecting) goes
    // to a worker at once: the watcher would only hand it on a moment later, a wake dearer than
    // this look.
    pollfd spoken{fd, POLLIN, 0};
    if (::poll(&spoken, 1, 0) == 1 && (spoken.revents & POLLIN) != 0) {
      ready.push_back(fd);
      work.notify_one();
      return;
    }
    const std::uint64_t id = ++next_id;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.u64 = id;
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
      count_out(fd);
      close_fd(fd);
      return;
    }
    waiting.push_back(Waiting{fd, id, Clock::now() + limits.idle_timeout});
    by_id.emplace(id, std::prev(waiting.end()));
  }

  // After an answer: what the peer sent and was not read (the body of a refused call) is read
  // away for a moment before closing, so the close does not reset the connection under the
  // answer before the peer has read it. The watcher does it, so no worker waits for it.
  void linger(int fd) {
    ::shutdown(fd, SHUT_WR);
    std::lock_guard lock(mutex);
    if (stopping || closing.size() >= limits.max_open) {
      ::close(fd);
      return;
    }
    const std::uint64_t id = ++next_id;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = id;
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
      ::close(fd);
      return;
    }
    closing.push_back(Waiting{fd, id, Clock::now() + std::chrono::milliseconds(500)});
    closing_by_id.emplace(id, std::prev(closing.end()));
  }

  void finish_closing(std::list<Waiting>::iterator it) {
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

  // The caller holds `mutex`; before the descriptor is closed, so its number is not reused yet.
  void count_out(int fd) {
    if (admitted.erase(fd) > 0) room.notify_one();
    const auto found = peer_of.find(fd);
    if (found == peer_of.end()) return;
    const auto open = per_address.find(found->second);
    if (open != per_address.end() && --open->second == 0) per_address.erase(open);
    peer_of.erase(found);
  }

  void release(int fd) {
    std::lock_guard lock(mutex);
    count_out(fd);
  }

  // The caller holds `mutex`. A kept connection that is closed while it waits sends nothing more.
  void forget_session(int fd) {
    const auto found = sessions.find(fd);
    if (found == sessions.end()) return;
    SSL_free(found->second);
    sessions.erase(found);
    ERR_clear_error();
  }

  // The TLS of a kept connection taken up again by a worker; none for a new connection.
  SSL* take_session(int fd, bool& kept) {
    std::lock_guard lock(mutex);
    const auto found = kept_fds.find(fd);
    kept = found != kept_fds.end();
    if (kept) kept_fds.erase(found);
    const auto s = sessions.find(fd);
    if (s == sessions.end()) return nullptr;
    SSL* ssl = s->second;
    sessions.erase(s);
    return ssl;
  }

  // After an answer on a connection that stays open: it waits for its next request, at most
  // `keep_alive_idle`, still counted against its peer's share.
  void keep(int fd, SSL* ssl) {
    std::lock_guard lock(mutex);
    if (stopping) {
      if (ssl) SSL_free(ssl);
      count_out(fd);
      close_fd(fd);
      return;
    }
    if (ssl) sessions[fd] = ssl;
    kept_fds.insert(fd);
    // A request already decrypted and held by TLS would never wake the watcher.
    if (ssl && SSL_has_pending(ssl) == 1) {
      ready.push_back(fd);
      work.notify_one();
      return;
    }
    const std::uint64_t id = ++next_id;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.u64 = id;
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
      forget_session(fd);
      kept_fds.erase(fd);
      count_out(fd);
      close_fd(fd);
      return;
    }
    waiting.push_back(Waiting{fd, id, Clock::now() + limits.keep_alive_idle});
    by_id.emplace(id, std::prev(waiting.end()));
  }

  void drop_waiting(std::list<Waiting>::iterator it) {
    ::epoll_ctl(epoll, EPOLL_CTL_DEL, it->fd, nullptr);
    forget_session(it->fd);
    kept_fds.erase(it->fd);
    count_out(it->fd);
    close_fd(it->fd);
    by_id.erase(it->id);
    waiting.erase(it);
  }

  void watch() {
    std::vector<epoll_event> events(256);
    while (!stopping) {
      int timeout = 100;
      {
        std::lock_guard lock(mutex);
        for (const auto& w : waiting) timeout = std::min(timeout, millis_until(w.deadline, std::chrono::milliseconds(100)));
        if (!closing.empty()) timeout = std::min(timeout, millis_until(closing.front().deadline, std::chrono::milliseconds(100)));
      }
      const int n = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), timeout);
      std::lock_guard lock(mutex);
      for (int i = 0; i < n; ++i) {
        const std::uint64_t id = events[static_cast<std::size_t>(i)].data.u64;
        if (const auto c = closing_by_id.find(id); c != closing_by_id.end()) {
          if (drained(c->second->fd)) finish_closing(c->second);
          continue;
        }
        const auto found = by_id.find(id);
        if (found == by_id.end()) continue;  // closed to make room meanwhile
        const auto it = found->second;
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, it->fd, nullptr);
        ready.push_back(it->fd);
        by_id.erase(found);
        waiting.erase(it);
        work.notify_one();
      }
      // New and kept connections wait for different times, so every deadline is looked at.
      const auto now = Clock::now();
      for (auto it = waiting.begin(); it != waiting.end();) {
        const auto here = it++;
        if (here->deadline <= now) drop_waiting(here);
      }
      while (!closing.empty() && closing.front().deadline <= now) finish_closing(closing.begin());
    }
  }

  void serve() {
    for (;;) {
      int fd;
      {
        std::unique_lock lock(mutex);
        work.wait(lock, [this] { return stopping || !ready.empty(); });
        if (stopping) return;
        fd = ready.front();
        ready.pop_front();
      }
      bool kept = false;
      SSL* ssl = take_session(fd, kept);
      if (!kept && peer_filter && !peer_filter(peer_address(fd))) {
        release(fd);
        close_fd(fd);
        continue;
      }
      if (tls && !kept) {
        ssl = tls_accept(tls.get(), fd, Clock::now() + limits.head_deadline);
        if (!ssl) {
          release(fd);
          close_fd(fd);  // not TLS, not in time, or not trusted by the peer
          continue;
        }
      }
      if (tls && kept && !ssl) {
        release(fd);
        close_fd(fd);
        continue;
      }
      bool again = false;
      {
        BoundedStream stream(fd, limits, ssl);
        current_stream = &stream;
        try {
          again = server.serve(stream, limits.keep_alive_idle.count() > 0);
        } catch (...) {
          // A handler's failure ends its own connection only.
        }
        current_stream = nullptr;
      }
      if (again && !stopping) {
        keep(fd, ssl);
        continue;
      }
      // Counted out before the peer is told the connection is over: a peer that opens its next
      // connection the moment this one ends must find this one gone from its address's share,
      // however long this thread waits for the processor in between.
      release(fd);
      if (ssl) {
        SSL_shutdown(ssl);  // one close_notify, never waited for
        BIO_flush(SSL_get_wbio(ssl));
        SSL_free(ssl);
        ERR_clear_error();
      }
      linger(fd);
    }
  }

  void start_threads() {
    watcher = std::thread([this] { watch(); });
    for (std::size_t i = 0; i < limits.workers; ++i) pool.emplace_back([this] { serve(); });
  }

  void shut_down() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    server.stop();
    work.notify_all();
    room.notify_all();
    if (watcher.joinable()) watcher.join();
    for (auto& t : pool) {
      if (t.joinable()) t.join();
    }
    pool.clear();
    server.close_listener();
    std::lock_guard lock(mutex);
    while (!waiting.empty()) drop_waiting(waiting.begin());
    while (!closing.empty()) finish_closing(closing.begin());
    for (const int fd : ready) {
      forget_session(fd);
      count_out(fd);
      close_fd(fd);
    }
    ready.clear();
    kept_fds.clear();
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
  std::unordered_map<int, std::string> peer_of;  // under `mutex`, only with a per-address cap
  std::unordered_map<std::string, std::size_t> per_address;
  std::shared_ptr<SSL_CTX> tls;
  Server server;
  Gate gate;
  int epoll = -1;
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::condition_variable work;
  std::condition_variable room;  // a connection counted in `admitted` has closed
  std::unordered_set<int> admitted;  // every connection open now, under `mutex`
  std::list<Waiting> waiting;
  std::unordered_map<std::uint64_t, std::list<Waiting>::iterator> by_id;
  std::deque<int> ready;
  std::list<Waiting> closing;  // answered, their unread input read away until the peer closes
  std::unordered_map<std::uint64_t, std::list<Waiting>::iterator> closing_by_id;
  std::unordered_map<int, SSL*> sessions;  // TLS of kept connections between their requests
  std::unordered_set<int> kept_fds;        // connections that have been answered before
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
const ServerLimits& BoundedServer::limits() const { return impl_->limits; }
bool BoundedServer::stopping() const { return impl_->stopping; }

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
  impl_->work.notify_all();
  impl_->room.notify_all();
}

}  // namespace kestro::host::http
