#include "host/preview_server.h"

#include <sys/random.h>

#include <asio/buffer.hpp>
#include <asio/buffers_iterator.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/signal_set.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "host/events.h"
#include "host/http/ascii_text.h"
#include "host/page_bridge.h"

namespace kestro::host {

using asio::ip::tcp;
using nlohmann::json;

namespace {

constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxBody = 64 * 1024 * 1024;  // a saved spreadsheet travels as base64

struct Request {
  std::string method;
  std::string path;
  std::string query;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;

  std::optional<std::string> header(const std::string& name) const {
    const auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
  }
};

// HTTP optional white space: spaces and tabs only.
std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Parses the request head (without the blank line). False for anything malformed.
bool parse_head(const std::string& head, Request& r) {
  std::size_t pos = head.find("\r\n");
  const std::string line = head.substr(0, pos);
  const auto sp1 = line.find(' ');
  const auto sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return false;
  r.method = line.substr(0, sp1);
  const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string version = line.substr(sp2 + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
  if (target.empty() || target.front() != '/') return false;
  const auto q = target.find('?');
  r.path = target.substr(0, q);
  r.query = q == std::string::npos ? "" : target.substr(q + 1);
  while (pos != std::string::npos) {
    const std::size_t start = pos + 2;
    pos = head.find("\r\n", start);
    const std::string h = head.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
    if (h.empty()) continue;
    if (h.front() == ' ' || h.front() == '\t') return false;  // folded lines are not allowed
    const auto colon = h.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    const std::string name = ascii_lower(h.substr(0, colon));
    if (name.find_first_of(" \t") != std::string::npos) return false;
    const std::string value = trim(h.substr(colon + 1));
    if (r.headers.count(name)) {
      if (name == "content-length" || name == "host" || name == "origin" || name == "x-kestro-token") return false;
      r.headers[name] += ", " + value;
    } else {
      r.headers[name] = value;
    }
  }
  return true;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> query_value(const std::string& query, const std::string& key) {
  std::size_t start = 0;
  while (start <= query.size()) {
    const auto end = std::min(query.find('&', start), query.size());
    const std::string part = query.substr(start, end - start);
    const auto eq = part.find('=');
    if (part.substr(0, eq) == key && eq != std::string::npos) {
      std::string v;
      const std::string raw = part.substr(eq + 1);
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size() && hex(raw[i + 1]) >= 0 && hex(raw[i + 2]) >= 0) {
          v.push_back(static_cast<char>(hex(raw[i + 1]) * 16 + hex(raw[i + 2])));
          i += 2;
        } else {
          v.push_back(raw[i] == '+' ? ' ' : raw[i]);
        }
      }
      return v;
    }
    start = end + 1;
  }
  return std::nullopt;
}

bool same_secret(const std::string& a, const std::string& b) {
  // Compared in full whatever the first difference, so the time taken tells nothing.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 501: return "Not Implemented";
    default: return "Error";
  }
}

}  // namespace

std::string random_token() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

struct PreviewServer::Impl {
  class Connection;

  Impl(PageBridge& b, EventHub& e, std::span<const config::EmbeddedAsset> a, Options o)
      : bridge(b), events(e), assets(a), token(o.token.empty() ? random_token() : o.token), acceptor(io) {
    std::error_code ec;
    const tcp::endpoint where(asio::ip::make_address_v4("127.0.0.1"), o.port);
    acceptor.open(where.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(where, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      throw std::runtime_error("The preview could not listen on 127.0.0.1 port " + std::to_string(o.port) + ": " +
                               ec.message());
    }
    port = acceptor.local_endpoint().port();
    origin = "http://127.0.0.1:" + std::to_string(port);
    host = "127.0.0.1:" + std::to_string(port);
    csp = config::content_security_policy();
    if (o.stop_on_signals) {
      signals.emplace(io, SIGINT, SIGTERM);
      signals->async_wait([this](std::error_code ec, int) {
        if (!ec) io.stop();
      });
    }
    subscription = events.subscribe([this](const std::string& event, const std::string& payload) {
      std::string frame = "data: {\"event\":" + json(event).dump() + ",\"payload\":" + payload + "}\n\n";
      asio::post(io, [this, frame = std::move(frame)] { broadcast(frame); });
    });
  }

  ~Impl() { events.unsubscribe(subscription); }

  void accept();
  void broadcast(const std::string& frame);

  PageBridge& bridge;
  EventHub& events;
  std::span<const config::EmbeddedAsset> assets;
  std::string token;
  asio::io_context io;
  tcp::acceptor acceptor;
  unsigned short port = 0;
  std::string origin;
  std::string host;
  std::string csp;
  int subscription = 0;
  std::set<std::shared_ptr<Connection>> streams;  // open event streams; io thread only
  std::optional<asio::signal_set> signals;
  std::thread thread;
};

class PreviewServer::Impl::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Impl& server, tcp::socket socket) : server_(server), socket_(std::move(socket)), buffer_(kMaxHead) {}

  void start() {
    auto self = shared_from_this();
    asio::async_read_until(socket_, buffer_, "\r\n\r\n", [self](std::error_code ec, std::size_t n) {
      if (ec) return self->fail_head(ec);
      self->on_head(n);
    });
  }

  // Writes `bytes` after whatever is already queued; `then_close` ends the connection after it.
  void send(std::string bytes, bool then_close) {
    outbox_.push_back(std::move(bytes));
    close_after_ = close_after_ || then_close;
    if (outbox_.size() == 1) write_next();
  }

 private:
  void fail_head(const std::error_code& ec) {
    if (ec == asio::error::not_found) respond(413, "text/plain; charset=utf-8", "The request is too large.");
  }

  void on_head(std::size_t n) {
    std::string head(asio::buffers_begin(buffer_.data()), asio::buffers_begin(buffer_.data()) + static_cast<std::ptrdiff_t>(n) - 4);
    buffer_.consume(n);
    if (!parse_head(head, request_)) return respond(400, "text/plain; charset=utf-8", "The request could not be read.");
    if (request_.header("transfer-encoding")) return respond(501, "text/plain; charset=utf-8", "Chunked requests are not taken.");
    std::size_t length = 0;
    if (const auto cl = request_.header("content-length")) {
      if (cl->empty() || cl->size() > 12 || cl->find_first_not_of("0123456789") != std::string::npos) {
        return respond(400, "text/plain; charset=utf-8", "The request could not be read.");
      }
      length = std::stoull(*cl);
    }
    if (length > kMaxBody) return respond(413, "text/plain; charset=utf-8", "The request is too large.");
    // What the head read already holds of the body.
    const std::size_t have = std::min(buffer_.size(), length);
    request_.body.assign(asio::buffers_begin(buffer_.data()), asio::buffers_begin(buffer_.data()) + static_cast<std::ptrdiff_t>(have));
    buffer_.consume(have);
    if (have == length) return handle();
    request_.body.resize(length);
    auto self = shared_from_this();
    asio::async_read(socket_, asio::buffer(request_.body.data() + have, length - have),
                     [self](std::error_code ec, std::size_t) {
                       if (!ec) self->handle();
                     });
  }

  void refuse(const char* sentence) {
    respond(403, "application/json", page_reply_text(false, json(sentence)));
  }

  void handle() {
    const Request& r = request_;
    if (r.header("host").value_or("") != server_.host) {
      return refuse("This preview answers only at its own address.");
    }
    if (r.path == "/bridge/invoke" || r.path == "/bridge/events") {
      if (const auto o = r.header("origin"); o && *o != server_.origin) {
        return refuse("Calls from another site are refused.");
      }
      if (const auto site = r.header("sec-fetch-site"); site && *site != "same-origin") {
        return refuse("Calls from another site are refused.");
      }
      const auto given = r.path == "/bridge/invoke" ? r.header("x-kestro-token") : query_value(r.query, "token");
      if (!given || !same_secret(*given, server_.token)) {
        return refuse("This call does not carry the preview's token, so it was refused.");
      }
      if (r.path == "/bridge/events") {
        if (r.method != "GET") return respond(405, "text/plain; charset=utf-8", "Only GET is taken here.");
        return open_stream();
      }
      if (r.method != "POST") return respond(405, "text/plain; charset=utf-8", "Only POST is taken here.");
      if (ascii_lower(r.header("content-type").value_or("")).rfind("application/json", 0) != 0) {
        return respond(415, "text/plain; charset=utf-8", "Calls are sent as JSON.");
      }
      auto self = shared_from_this();
      server_.bridge.handle_call(r.body, [self](std::string reply) {
        asio::post(self->server_.io, [self, reply = std::move(reply)] { self->respond(200, "application/json", reply); });
      });
      return;
    }
    if (r.method != "GET" && r.method != "HEAD") return respond(405, "text/plain; charset=utf-8", "Only GET is taken here.");
    try {
      auto found = config::find_asset(server_.assets, r.path);
      respond(200, found.content_type, std::move(found.bytes), r.method == "HEAD");
    } catch (const config::AssetNotFound& e) {
      respond(404, "text/plain; charset=utf-8", e.what());
    }
  }

  std::string common_headers() const {
    return "Content-Security-Policy: " + server_.csp +
           "\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\nX-Frame-Options: DENY\r\n"
           "Cross-Origin-Resource-Policy: same-origin\r\nCache-Control: no-store\r\n";
  }

  void respond(int status, const std::string& type, std::string body, bool head_only = false) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n" + common_headers() +
                      "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n\r\n";
    if (!head_only) out += body;
    send(std::move(out), true);
  }

  void open_stream() {
    send("HTTP/1.1 200 OK\r\n" + common_headers() + "Content-Type: text/event-stream\r\nConnection: keep-alive\r\n\r\n: open\n\n",
         false);
    auto self = shared_from_this();
    server_.streams.insert(self);
    // The page never sends on this connection; a read ends only when it goes away.
    socket_.async_read_some(asio::buffer(discard_), [self](std::error_code, std::size_t) {
      self->server_.streams.erase(self);
      std::error_code ignored;
      self->socket_.close(ignored);
    });
  }

  void write_next() {
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(outbox_.front()), [self](std::error_code ec, std::size_t) {
      self->outbox_.pop_front();
      if (ec) {
        self->server_.streams.erase(self);
        std::error_code ignored;
        self->socket_.close(ignored);
        return;
      }
      if (!self->outbox_.empty()) return self->write_next();
      if (self->close_after_) {
        std::error_code ignored;
        self->socket_.shutdown(tcp::socket::shutdown_both, ignored);
        self->socket_.close(ignored);
      }
    });
  }

  Impl& server_;
  tcp::socket socket_;
  asio::streambuf buffer_;
  Request request_;
  std::deque<std::string> outbox_;
  bool close_after_ = false;
  char discard_[256] = {};
};

void PreviewServer::Impl::accept() {
  acceptor.async_accept([this](std::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (!ec) std::make_shared<Connection>(*this, std::move(socket))->start();
    accept();
  });
}

void PreviewServer::Impl::broadcast(const std::string& frame) {
  for (const auto& s : std::set<std::shared_ptr<Connection>>(streams)) s->send(frame, false);
}

PreviewServer::PreviewServer(PageBridge& bridge, EventHub& events, std::span<const config::EmbeddedAsset> assets,
                             Options options)
    : impl_(std::make_unique<Impl>(bridge, events, assets, std::move(options))) {
  impl_->accept();
}

PreviewServer::~PreviewServer() {
  stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

unsigned short PreviewServer::port() const { return impl_->port; }
const std::string& PreviewServer::token() const { return impl_->token; }
std::string PreviewServer::url() const { return impl_->origin + "/?token=" + impl_->token; }

void PreviewServer::run() { impl_->io.run(); }

void PreviewServer::start() {
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

void PreviewServer::stop() { impl_->io.stop(); }

}  // namespace kestro::host
