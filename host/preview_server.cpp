/*
 * Lets a browser on this machine use the page over HTTP on 127.0.0.1. Requests first pass
 * Impl::gate, which refuses bad ones, answers page files itself and lets only the two bridge paths
 * through: a call goes to invoke, which waits for PageBridge's reply, and an event request to
 * open_stream. Events from EventHub are queued on the open streams by broadcast, and each stream's
 * worker writes them out. Where both locks are needed, streams_mutex is taken before a stream's
 * own mutex. Stopping ends the streams first, so that workers waiting for events wake.
 */
#include "host/preview_server.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/durable_file.h"
#include "host/core/events.h"
#include "host/http/ascii_text.h"
#include "host/http/http_server.h"
#include "host/page_bridge.h"
#include "host/printing/print_style.h"

namespace kestro::host {

using nlohmann::json;

namespace {

// Open event streams each hold a worker for as long as the page is open; beyond this many the
// oldest is ended (a page whose stream ends opens a new one).
constexpr std::size_t kMaxStreams = 4;
// The longest a stream's worker sleeps with nothing to send, and so about how long a closed page
// can go unnoticed.
constexpr auto kStreamHeartbeat = std::chrono::seconds(15);

constexpr const char* kText = "text/plain; charset=utf-8";

bool same_secret(const std::string& a, const std::string& b) {
  // Compared in full whatever the first difference, so the time taken tells nothing.
  if (a.size() != b.size()) return false;
  // Differing bits are gathered with OR, so one unequal byte anywhere leaves diff non-zero: 'a' ^
  // 'b' is 3.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Answers `bytes` as they are. httplib compresses a body it holds whenever the browser offers
// Brotli, which costs far more than sending it over loopback (most of a second for the till's
// view); a body given through a sized provider it sends untouched. `keep` holds what `bytes`
// points into.
void send_as_is(httplib::Response& res, std::shared_ptr<const void> keep, std::string_view bytes, const std::string& type) {
  if (bytes.empty()) {
    res.set_content(std::string(), type);
    return;
  }
  // The lambda owns keep, so the bytes stay alive until httplib drops the provider, after the
  // handler has returned.
  res.set_content_provider(bytes.size(), type,
                           [keep = std::move(keep), bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             // Each call sends at most 256 KiB and httplib asks again from the
                             // next offset: 600 KiB goes out as 256, 256 and 88.
                             constexpr std::size_t kPiece = 256 * 1024;
                             return sink.write(bytes.data() + offset, std::min(length, kPiece));
                           });
}

void send_as_is(httplib::Response& res, std::string body, const std::string& type) {
  auto held = std::make_shared<const std::string>(std::move(body));
  // The view is taken from the string in its final place. Moving the shared pointer afterwards
  // does not move the string, so the view stays good.
  const std::string_view bytes(*held);
  send_as_is(res, std::move(held), bytes, type);
}

// Whether an Accept-Encoding names Brotli without refusing it (q=0).
bool takes_brotli(std::string_view accepted) {
  while (!accepted.empty()) {
    const auto comma = accepted.find(',');
    std::string_view item = accepted.substr(0, comma);
    accepted = comma == std::string_view::npos ? std::string_view() : accepted.substr(comma + 1);
    const auto semi = item.find(';');
    std::string_view name = item.substr(0, semi);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (ascii_lower(std::string(name)) != "br") continue;
    if (semi == std::string_view::npos) return true;
    std::string params = ascii_lower(std::string(item.substr(semi + 1)));
    std::erase_if(params, [](char c) { return c == ' ' || c == '\t'; });
    const auto q = params.find("q=");
    if (q == std::string::npos) return true;
    // Without a further ';' find returns npos, and the huge count that results makes substr take
    // the rest of the text.
    const std::string value = params.substr(q + 2, params.find(';', q) - (q + 2));
    // A weight made only of zeros and dots, such as "0.000", means refused; any other digit means
    // taken.
    return value.find_first_not_of("0.") != std::string::npos;
  }
  return false;
}

// SIGINT and SIGTERM end `run`: the handler only writes a byte, which a thread of the server's
// own turns into a stop.
int signal_pipe[2] = {-1, -1};
// A handler receives nothing but the signal number, so the pipe is global to the process. Only one
// server at a time may run with stop_on_signals.
extern "C" void on_stop_signal(int) {
  const char b = 1;
  [[maybe_unused]] const ssize_t n = ::write(signal_pipe[1], &b, 1);
}

// One open event stream: frames wait here until its worker writes them.
struct Stream {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> frames;
  bool ended = false;
};

}  // namespace

std::string random_token() {
  unsigned char bytes[32];
  std::size_t got = 0;
  // getrandom may be interrupted or return fewer bytes than asked, so the loop goes on until all
  // 32 are there.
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
    // High half first, so 0xA7 becomes "a7" and 32 bytes become 64 digits.
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Reuses the token saved by an earlier run, so that an address already open in a browser keeps
// working after a restart; otherwise makes one and tries to save it.
std::string kept_preview_token(const std::filesystem::path& folder) {
  const auto path = folder / "preview-token";
  // Accepts exactly the form random_token produces. Anything else in the file leads to a fresh
  // token.
  const auto valid = [](const std::string& t) {
    return t.size() == 64 && t.find_first_not_of("0123456789abcdef") == std::string::npos;
  };
  // An open that fails for whatever reason, a symbolic link included, falls through to making a
  // new token.
  if (const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); fd >= 0) {
    char buf[65] = {};
    const ssize_t n = ::read(fd, buf, 64);
    ::close(fd);
    // A failed or empty read gives an empty string, which valid refuses.
    const std::string kept(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (valid(kept)) return kept;
  }
  std::string fresh = random_token();
  try {
    base::writeFileDurably(path, fresh);
  } catch (const std::system_error& e) {
    // This run keeps a token of its own; a page left open needs the new address.
    std::fprintf(stderr, "The preview's token could not be kept in %s: %s\n", folder.c_str(),
                 e.code().message().c_str());
  }
  return fresh;
}

// Holds the server's whole state. The constructor binds the port and sets up the routes but serves
// nothing until run is called. The bridge, the event hub and the asset bytes are only referred to,
// so they must outlive it.
struct PreviewServer::Impl {
  Impl(PageBridge& b, EventHub& e, std::span<const config::EmbeddedAsset> a, Options o)
      : bridge(b), events(e), assets(a), token(o.token.empty() ? random_token() : o.token), stop_on_signals(o.stop_on_signals) {
    try {
      port = server.bind("127.0.0.1", o.port);
    } catch (const std::exception& ex) {
      throw std::runtime_error("The preview could not listen on 127.0.0.1 port " + std::to_string(o.port) + ": " +
                               ex.what());
    }
    // Built from the port that bind returned, not the one asked for. The gate compares the Origin
    // and Host headers with these exact texts.
    origin = "http://127.0.0.1:" + std::to_string(port);
    host = "127.0.0.1:" + std::to_string(port);
    csp = config::content_security_policy(print_style_nonce());
    auto& routes = server.routes();
    routes.set_default_headers({{"Content-Security-Policy", csp},
                                {"X-Content-Type-Options", "nosniff"},
                                {"Referrer-Policy", "no-referrer"},
                                {"X-Frame-Options", "DENY"},
                                {"Cross-Origin-Resource-Policy", "same-origin"},
                                {"Cache-Control", "no-store"}});
    // The gate returns true when it has answered the request itself and false to let the route
    // handle it.
    server.set_gate([this](const httplib::Request& req, httplib::Response& res) { return gate(req, res); });
    // The content reader form leaves the body unread until invoke asks for it, so a call refused
    // by the gate costs no body buffer.
    routes.Post("/bridge/invoke", [this](const httplib::Request& req, httplib::Response& res,
                                         const httplib::ContentReader& read) { invoke(req, res, read); });
    routes.Get("/bridge/events", [this](const httplib::Request&, httplib::Response& res) { open_stream(res); });
    routes.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      // An answer given through send_as_is leaves res.body empty and sets only the length, so both
      // are tested to avoid overwriting it.
      if (!res.body.empty() || res.content_length_ > 0) return;
      if (res.status == 413) {
        send_as_is(res, page_reply_text(false, json(std::string(kCallTooLarge))), "application/json");
      } else if (res.status == 400) {
        send_as_is(res, "The request could not be read.", kText);
      }
    });
    // Subscribed last, when everything broadcast uses is ready. The payload is already JSON text
    // and is inserted as it is, while the event name is quoted by dump. The blank line ends the
    // frame.
    subscription = events.subscribe([this](const std::string& event, const std::string& payload) {
      broadcast("data: {\"event\":" + json(event).dump() + ",\"payload\":" + payload + "}\n\n");
    });
  }

  ~Impl() {
    // Unsubscribing comes first so that no event arrives for streams being ended; ending them then
    // frees their workers for the server's own teardown.
    events.unsubscribe(subscription);
    end_streams();
  }

  static void answer(httplib::Response& res, int status, const std::string& body, const char* type = kText) {
    res.status = status;
    send_as_is(res, body, type);
  }

  // Gives the page the same failure shape as a bridge reply, so it can show the sentence, with the
  // HTTP status beside it.
  static void refuse(httplib::Response& res, int status, const std::string& sentence) {
    answer(res, status, page_reply_text(false, json(sentence)), "application/json");
  }

  // Everything the head alone decides, before any body is read.
  bool gate(const httplib::Request& r, httplib::Response& res) {
    // A header that names who is asking, given twice, could be read two ways.
    for (const char* once : {"Host", "Origin", "X-Kestro-Token", "Content-Length", "Sec-Fetch-Site"}) {
      // answer returns nothing, so the comma expression first writes the answer and then returns
      // true, meaning handled.
      if (r.get_header_value_count(once) > 1) return answer(res, 400, "The request could not be read."), true;
    }
    if (r.path.empty() || r.path.front() != '/') return answer(res, 400, "The request could not be read."), true;
    // The match is exact: "localhost" with the right port is refused too, as is any other name
    // that leads to this machine.
    if (r.get_header_value("Host") != host) return refuse(res, 403, "This preview answers only at its own address."), true;
    if (r.has_header("Transfer-Encoding")) return answer(res, 501, "Chunked requests are not taken."), true;
    if (r.path == "/bridge/invoke" || r.path == "/bridge/events") {
      // A missing Origin passes, since browsers leave it out of some same-site requests; the token
      // is still required.
      if (r.has_header("Origin") && r.get_header_value("Origin") != origin) {
        return refuse(res, 403, "Calls from another site are refused."), true;
      }
      if (r.has_header("Sec-Fetch-Site") && r.get_header_value("Sec-Fetch-Site") != "same-origin") {
        return refuse(res, 403, "Calls from another site are refused."), true;
      }
      const bool invoke = r.path == "/bridge/invoke";
      // A call sends the token in a header. The event stream takes it from the query, because a
      // browser's EventSource cannot set headers.
      const bool carries = invoke ? r.has_header("X-Kestro-Token") : r.has_param("token");
      const std::string given = invoke ? r.get_header_value("X-Kestro-Token") : r.get_param_value("token");
      if (!carries || !same_secret(given, token)) {
        // The page shows both: a bookmark or a new tab has no token, and this says where it is.
        const json body = {{"ok", false},
                           {"error", "This call does not carry the preview's token, so it was refused."},
                           {"hint", "Open the address Kestro POS printed when it started."}};
        return answer(res, 403, body.dump(), "application/json"), true;
      }
      if (!invoke) {
        if (r.method != "GET") return answer(res, 405, "Only GET is taken here."), true;
        return false;
      }
      if (r.method != "POST") return answer(res, 405, "Only POST is taken here."), true;
      // Only the start is compared, so "application/json; charset=utf-8" passes.
      if (ascii_lower(r.get_header_value("Content-Type")).rfind("application/json", 0) != 0) {
        return answer(res, 415, "Calls are sent as JSON."), true;
      }
      const std::string length = r.get_header_value("Content-Length");
      // At most 12 digits keeps the number within 64 bits, so std::stoull cannot throw here or in
      // invoke.
      if (length.empty() || length.size() > 12 || length.find_first_not_of("0123456789") != std::string::npos) {
        return answer(res, 411, "Calls are sent with their length."), true;
      }
      if (std::stoull(length) > kMaxCallBytes) return refuse(res, 413, std::string(kCallTooLarge)), true;
      return false;
    }
    // Every other path is looked up as a page file, without a token. An unknown one throws
    // AssetNotFound and becomes a 404.
    if (r.method != "GET" && r.method != "HEAD") return answer(res, 405, "Only GET is taken here."), true;
    try {
      // The pages are kept Brotli-compressed in the program: a browser that takes Brotli gets
      // the stored bytes, any other the files as written; nothing is compressed per request.
      const auto found = config::find_stored_asset(assets, r.path);
      res.status = 200;
      // One path has two possible encodings, so caches are told that the answer depends on this
      // header.
      res.set_header("Vary", "Accept-Encoding");
      if (takes_brotli(r.get_header_value("Accept-Encoding"))) {
        res.set_header("Content-Encoding", "br");
        const std::string_view stored(reinterpret_cast<const char*>(found.record->data), found.record->size);
        // Nothing needs keeping alive for the request, because the bytes belong to the assets
        // given to the constructor.
        send_as_is(res, nullptr, stored, found.content_type);
      } else {
        send_as_is(res, config::plain_bytes(*found.record), found.content_type);
      }
    } catch (const config::AssetNotFound& e) {
      answer(res, 404, e.what());
    }
    return true;
  }

  // Relies on the gate having checked Content-Length. The body must match it exactly: extra bytes
  // stop the reading, and too few give a 400.
  void invoke(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
    const std::size_t length = std::stoull(req.get_header_value("Content-Length"));
    std::string body;
    body.reserve(length);
    const bool whole = read([&body, length](const char* data, std::size_t n) {
      if (body.size() + n > length) return false;
      body.append(data, n);
      return true;
    });
    if (!whole || body.size() != length) return answer(res, 400, "The request could not be read.");
    // The reply may come from another thread, so this worker blocks on the future. That wait also
    // keeps reply alive while the callback refers to it. The bridge must call back exactly once: a
    // second call would throw, and none would leave the worker waiting.
    std::promise<std::string> reply;
    auto replied = reply.get_future();
    bridge.handle_call(body, [&reply](std::string text) { reply.set_value(std::move(text)); });
    res.status = 200;
    send_as_is(res, replied.get(), "application/json");
  }

  void open_stream(httplib::Response& res) {
    auto stream = std::make_shared<Stream>();
    {
      std::lock_guard lock(streams_mutex);
      // New streams are added at the back, so the front is the oldest. With four open, a fifth
      // ends the first.
      if (streams.size() >= kMaxStreams) {
        end_one(*streams.front());
        streams.pop_front();
      }
      // A line starting with a colon is a comment that the browser ignores. Queued at once, it
      // makes the first write happen without waiting for an event or the heartbeat.
      stream->frames.push_back(": open\n\n");
      streams.push_back(stream);
    }
    res.status = 200;
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, stream](std::size_t, httplib::DataSink& sink) {
          std::unique_lock lock(stream->mutex);
          // The condition is checked before sleeping, so a frame queued between two calls is not
          // missed.
          stream->changed.wait_for(lock, kStreamHeartbeat, [&] { return stream->ended || !stream->frames.empty(); });
          // Returning false ends the response; frames still queued at that point are dropped.
          if (stream->ended || server.stopping()) return false;
          // A comment now and then finds out whether the page is still there.
          if (stream->frames.empty()) stream->frames.push_back(":\n\n");
          std::deque<std::string> out;
          // The frames are taken out and the lock released before writing, so a slow connection
          // does not hold up broadcast.
          out.swap(stream->frames);
          lock.unlock();
          for (const auto& frame : out) {
            if (!sink.write(frame.data(), frame.size())) return false;
          }
          return true;
        },
        [this, stream](bool) { forget(stream); });
  }

  static void end_one(Stream& s) {
    std::lock_guard lock(s.mutex);
    s.ended = true;
    s.changed.notify_all();
  }

  // Runs when the response is over. If open_stream has already dropped the stream to make room,
  // remove finds nothing and does no harm.
  void forget(const std::shared_ptr<Stream>& stream) {
    std::lock_guard lock(streams_mutex);
    streams.remove(stream);
  }

  // Only queues the frame; the workers do the writing, so whoever raised the event does not wait
  // for the network.
  void broadcast(const std::string& frame) {
    std::lock_guard lock(streams_mutex);
    for (const auto& s : streams) {
      std::lock_guard inner(s->mutex);
      s->frames.push_back(frame);
      s->changed.notify_all();
    }
  }

  // Marks the streams as ended but leaves them listed; each is taken out by forget when its
  // response finishes.
  void end_streams() {
    std::lock_guard lock(streams_mutex);
    for (const auto& s : streams) end_one(*s);
  }

  void run() {
    std::thread signal_watch;
    // If the pipe cannot be made, the server still runs, only without stopping on signals. The
    // pipe must exist before the handlers are installed, since they write to it.
    if (stop_on_signals && ::pipe2(signal_pipe, O_CLOEXEC) == 0) {
      struct sigaction sa {};
      sa.sa_handler = &on_stop_signal;
      sigemptyset(&sa.sa_mask);
      ::sigaction(SIGINT, &sa, nullptr);
      ::sigaction(SIGTERM, &sa, nullptr);
      signal_watch = std::thread([this] {
        char b;
        while (::read(signal_pipe[0], &b, 1) < 0 && errno == EINTR) {
        }
        // Called from an ordinary thread because stop takes mutexes and notifies waiters, which a
        // signal handler must not do.
        stop();
      });
    }
    server.run();
    if (signal_watch.joinable()) {
      on_stop_signal(0);  // wakes the watcher when the stop came from elsewhere
      signal_watch.join();
      ::close(signal_pipe[0]);
      ::close(signal_pipe[1]);
      // A signal arriving later then writes to -1 and simply fails, instead of reaching some other
      // file that was given the old number.
      signal_pipe[0] = signal_pipe[1] = -1;
    }
  }

  void stop() {
    // Done before stopping the server so that workers asleep in open_stream's wait return at once
    // rather than after up to 15 seconds.
    end_streams();
    server.stop();
  }

  PageBridge& bridge;
  EventHub& events;
  std::span<const config::EmbeddedAsset> assets;
  std::string token;
  bool stop_on_signals;
  unsigned short port = 0;
  std::string origin;
  std::string host;
  std::string csp;
  int subscription = 0;
  std::mutex streams_mutex;
  std::list<std::shared_ptr<Stream>> streams;
  // Last, so it goes first: its workers are joined while what they use is still there.
  http::BoundedServer server{http::ServerLimits{.max_body_bytes = kMaxCallBytes}};
  std::thread thread;
};

PreviewServer::PreviewServer(PageBridge& bridge, EventHub& events, std::span<const config::EmbeddedAsset> assets,
                             Options options)
    : impl_(std::make_unique<Impl>(bridge, events, assets, std::move(options))) {}

// The thread uses impl_, so it must be joined before impl_ goes; destroying a std::thread that is
// still joinable would end the program.
PreviewServer::~PreviewServer() {
  stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

unsigned short PreviewServer::port() const { return impl_->port; }
const std::string& PreviewServer::token() const { return impl_->token; }
// Usable as soon as the constructor returns, since the port is bound there, so the address can be
// shown before run or start.
std::string PreviewServer::url() const { return impl_->origin + "/?token=" + impl_->token; }

void PreviewServer::run() { impl_->run(); }

// Serves on a thread of its own, where run would block the caller. Call it once at most: assigning
// over a thread that is still joinable ends the program.
void PreviewServer::start() {
  impl_->thread = std::thread([this] { impl_->run(); });
}

void PreviewServer::stop() { impl_->stop(); }

}  // namespace kestro::host
