/*
 * Sends an HTTP request through libcurl and returns the final answer's status, decoded body and
 * Date. The JSON commands build an HttpRequest from their arguments and pass it to an Engine,
 * which lives for that one request. Its run method prepares TLS, checks the request and then
 * performs one transfer per hop, judging each redirect itself before following it. The header and
 * body callbacks fill a fresh Exchange for each hop, and run decides from it whether there was an
 * answer. One deadline spans all hops, and transfer failures leave as HttpError with a sentence
 * naming the label and address.
 */
#include "host/http/http_client.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include "host/http/ascii_text.h"
#include "host/http/charset.h"
#include "host/http/tls_config.h"
#include "host/platform/secrets/command_args.h"

namespace kestro::host {
namespace {

using namespace net_args;

using Clock = std::chrono::steady_clock;

// An upper bound for connecting alone; a request with less time left gets less.
constexpr long kConnectLimitMs = 10'000;
// The body is gathered whole in memory before it is decoded, so this bounds what one answer can
// occupy.
constexpr std::size_t kMaxBodyBytes = 64u * 1024u * 1024u;
// Far beyond any sensible request; keeps the deadline arithmetic from overflowing.
constexpr std::uint64_t kLongestTimeoutSecs = 24u * 3600u;

// libcurl's global set-up has to come before the first handle. Threads that arrive together wait
// here until one of them has done it.
void ensureCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

// Setting bit 20 hex folds "A" (41) onto "a" (61), so one range covers both cases; bytes from 80
// up stay outside it. strchr also finds the terminating zero, hence the extra test for c.
bool isTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

// Used for the method and for header names: a space, colon or line break in them would change the
// shape of the request.
bool isToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return isTokenChar(static_cast<unsigned char>(c)); });
}

// Refusing CR and LF keeps one value from turning into further header lines. Tabs and bytes from
// 80 up are let through.
bool isSendableHeaderValue(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != 0x09) || c == 0x7F;
  });
}

// Stricter than the test for sent values: bytes from 80 up fail too. It is applied to the received
// date, which ends up in JSON, where text must be valid UTF-8.
bool isPlainText(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
}

// Line ends are removed only at the back, because a header line arrives with its CR LF still
// attached.
std::string_view trimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// The address as shown in error sentences: any user name or password in it is left out.
std::string shownUrl(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const std::size_t authorityStart = scheme + 3;
  // The authority ends at the first slash, question mark or hash, so an @ in a path or query is
  // not taken for the end of a password.
  const std::size_t authorityEnd = url.find_first_of("/?#", authorityStart);
  const std::string_view authority = url.substr(authorityStart, authorityEnd == std::string_view::npos
                                                                    ? std::string_view::npos
                                                                    : authorityEnd - authorityStart);
  // The last @ counts, since a password may contain one: "u:p@q@host" is shown as "host".
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, authorityStart));
  out += authority.substr(at + 1);
  if (authorityEnd != std::string_view::npos) out += url.substr(authorityEnd);
  return out;
}

// Scheme and host are kept in lower case, so run can compare them as plain strings.
struct UrlParts {
  std::string scheme;
  std::string host;
  // Run treats a name or password in the address as credentials and then insists on https.
  bool userInfo = false;
};

// The URL handle must go back through libcurl's own function, on the early error returns as well.
struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Reads scheme and host; the error is the URL parser's own text.
std::optional<UrlParts> parseUrl(const std::string& url, std::string& error) {
  std::unique_ptr<CURLU, CurlUrlFree> u(curl_url());
  if (!u) {
    error = "out of memory";
    return std::nullopt;
  }
  // With no flags set, text without a scheme is an error; no scheme is guessed for it.
  const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) {
    error = curl_url_strerror(rc);
    return std::nullopt;
  }
  UrlParts parts;
  // libcurl allocates each part for the caller, so it is copied and freed here. A part that is
  // absent leaves the target string empty.
  auto get = [&](CURLUPart what, std::string& into) {
    char* value = nullptr;
    if (curl_url_get(u.get(), what, &value, 0) == CURLUE_OK && value) {
      into = value;
      curl_free(value);
      return true;
    }
    return false;
  };
  get(CURLUPART_SCHEME, parts.scheme);
  parts.scheme = ascii_lower(parts.scheme);
  get(CURLUPART_HOST, parts.host);
  parts.host = ascii_lower(parts.host);
  std::string ignored;
  // Only the presence of either part matters; their text is thrown away.
  parts.userInfo = get(CURLUPART_USER, ignored) || get(CURLUPART_PASSWORD, ignored);
  return parts;
}

// A variable that is set but empty counts as missing, so the search goes on to the next name.
std::string environment(std::initializer_list<const char*> names) {
  for (const char* n : names) {
    const char* v = std::getenv(n);
    if (v && *v) return v;
  }
  return {};
}

// Proxies come only from the standard variables, in upper or lower case.
std::string proxyFor(const std::string& scheme) {
  std::string proxy = scheme == "https" ? environment({"HTTPS_PROXY", "https_proxy"})
                                        : environment({"HTTP_PROXY", "http_proxy"});
  // The general variable is asked only when the one for the scheme gave nothing.
  if (proxy.empty()) proxy = environment({"ALL_PROXY", "all_proxy"});
  return proxy;
}

// What one transfer has delivered so far. libcurl holds a plain pointer to it, so it must stay in
// place until the transfer ends.
struct Exchange {
  bool anyResponse = false;  // a byte of the answer's head arrived
  long status = 0;
  bool headersDone = false;  // the final response's header block has ended
  std::vector<std::pair<std::string, std::string>> headers;
  // Raw bytes as received; they become text only once the transfer has succeeded.
  std::string body;
  // libcurl reports a refused write only as a general write error; this flag lets perform name the
  // real cause.
  bool bodyTooLarge = false;
};

// Called once per header line, with text that is not zero-terminated. Returning anything but n
// would make libcurl abort the transfer.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  ex->anyResponse = true;
  std::string_view line(data, n);
  // A status line starts a new response. After an interim answer such as 100, its headers are
  // dropped here so that only the final ones remain.
  if (line.rfind("HTTP/", 0) == 0) {
    ex->headers.clear();
    ex->headersDone = false;
    const std::size_t sp = line.find(' ');
    // Takes the three characters after the first space: "HTTP/1.1 200 OK" gives 200. Without a
    // space the status is 0.
    ex->status = sp == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
    return n;
  }
  const std::string_view content = trimOws(line);
  if (content.empty()) {
    // The blank line after a 1xx answer ends only an interim block; the real answer is still to
    // come.
    if (ex->status >= 200) ex->headersDone = true;
    return n;
  }
  // A line that begins with a blank continues the header before it and is joined with one space.
  // The empty case has returned above, so front() has a character to read.
  if ((line.front() == ' ' || line.front() == '\t') && !ex->headers.empty()) {
    ex->headers.back().second += ' ';
    ex->headers.back().second += content;
    return n;
  }
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    // Names are stored in lower case, which lastHeader relies on. A line without a colon is
    // skipped.
    ex->headers.emplace_back(ascii_lower(trimOws(line.substr(0, colon))), std::string(trimOws(line.substr(colon + 1))));
  }
  return n;
}

// libcurl hands the body over in pieces. Returning 0 for a piece with data makes it stop with an
// error.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  // Tested before appending, so the stored body never passes the limit; one of exactly 64 MiB
  // still fits.
  if (ex->body.size() + n > kMaxBodyBytes) {
    ex->bodyTooLarge = true;
    return 0;
  }
  ex->body.append(data, n);
  return n;
}

// The name must be given in lower case. If a header came more than once, the last value wins.
std::optional<std::string> lastHeader(const Exchange& ex, std::string_view name) {
  std::optional<std::string> value;
  for (const auto& [k, v] : ex.headers) {
    if (k == name) value = v;
  }
  return value;
}

// A peer that closes its end makes the TLS layer's next write raise SIGPIPE, which would end the
// whole program. The library leaves that to us when it may not touch signals itself (threads),
// so for the length of a transfer SIGPIPE is blocked on the calling thread only, and one that
// was raised meanwhile is taken off the queue before the old mask comes back.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // Remembered so that the destructor leaves alone a SIGPIPE that was waiting before this
    // transfer began.
    alreadyPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe, &old_);
  }
  ~SigpipeGuard() {
    sigset_t pending;
    sigpending(&pending);
    if (!alreadyPending_ && sigismember(&pending, SIGPIPE) == 1) {
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      const timespec now{0, 0};
      // The zero timeout makes the call take a waiting signal or return at once; it is repeated
      // only when another signal interrupted it.
      while (sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    // Must come last: with SIGPIPE unblocked while still pending, it would be delivered after all.
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  // A copy would put the old mask back a second time, at a moment of its own.
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_{};
  bool alreadyPending_ = false;
};

struct EasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeFree {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

// The request as the next transfer sends it; run rewrites it after a redirect. Body and upload
// point into the caller's request, so following a redirect copies no large data, but that request
// must outlive the hop.
struct Hop {
  std::string url;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;  // already checked
  const std::string* body = nullptr;
  const MultipartFile* multipart = nullptr;
};

struct HopResult {
  // An error here does not mean there was no answer: the header block may have been complete
  // before the transfer broke off.
  CURLcode code = CURLE_OK;
  std::string error;  // the client's description, naming the address
  Exchange ex;
  // The redirect target as a full address, already resolved against the current one by libcurl;
  // empty when there is none.
  std::string redirect;
};

// Decides which opening words the error sentence gets.
enum class FailureKind { TimedOut, Unreachable, Other };

// Asked only when no final header block arrived. That includes a transfer libcurl calls
// successful, which falls to Other.
FailureKind classify(CURLcode code, const Exchange& ex) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return FailureKind::TimedOut;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return FailureKind::Unreachable;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      // Under TLS 1.3 a peer that refuses our certificate (or wants one we do not have) does so
      // after our side of the handshake is done, with an alert or a reset before any answer:
      // that is a connection that could not be made.
      return ex.status == 0 && !ex.anyResponse ? FailureKind::Unreachable : FailureKind::Other;
    default:
      return FailureKind::Other;
  }
}

// Serves one request. It keeps references to the request and the options, so both must outlive it,
// and run has to set the deadline and the TLS material before the first perform.
class Engine {
 public:
  Engine(const HttpRequest& req, std::string label, bool httpsOnly, const HttpEngineOptions& options)
      : req_(req), label_(std::move(label)), httpsOnly_(httpsOnly), options_(options) {}

  HttpResponse run();

 private:
  [[noreturn]] void fail(const std::string& prefix, const std::string& error) const {
    throw HttpError(prefix + error);
  }
  [[noreturn]] void requestFailed(const std::string& error) const { fail(label_ + " request failed: ", error); }
  [[noreturn]] void timedOut(const std::string& error) const { fail(label_ + " timed out: ", error); }

  // A label that brings its own article ("the Kestro relay") is not given a second one.
  std::string clientPrefix() const {
    return label_.starts_with("the ") ? "Could not create " + label_ + " client: " : "Could not create the " + label_ + " client: ";
  }

  HopResult perform(const Hop& hop);
  // A refused option ends the request. Carrying on could mean sending without a setting the code
  // counts on, such as certificate checking.
  void setOrFail(CURLcode rc) const {
    if (rc != CURLE_OK) fail(clientPrefix(), curl_easy_strerror(rc));
  }

  const HttpRequest& req_;
  std::string label_;
  // The caller's demand; run also requires https when the request carries credentials.
  bool httpsOnly_;
  const HttpEngineOptions& options_;
  // Owns the PEM text that the transfers only point to, so it must not change while one is
  // running.
  DeviceTlsConfig tls_;
  // On the steady clock, so a change of the system time neither shortens nor extends the request.
  Clock::time_point deadline_;
  std::chrono::milliseconds limit_{0};
};

HopResult Engine::perform(const Hop& hop) {
  HopResult result;
  // Each hop gets only what is left: with a limit of 30,000 ms and 12,000 used by the first hop,
  // the second has 18,000.
  const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
  // Must be caught here, because libcurl takes a timeout of 0 to mean no limit at all.
  if (remaining.count() <= 0) {
    timedOut("the time limit of " + std::to_string(limit_.count()) + " ms ran out before the request was sent (" +
             shownUrl(hop.url) + ")");
  }

  // A new handle for each hop, so no option or connection carries over from the one before.
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) fail(clientPrefix(), "the HTTPS library could not start a transfer");
  CURL* h = easy.get();
  char errbuf[CURL_ERROR_SIZE];
  // libcurl may fail without writing a text; an empty buffer is how the error branch below notices
  // that.
  errbuf[0] = '\0';

  setOrFail(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf));
  // Commands may run on several threads, so libcurl must not use signals for its timeouts. SIGPIPE
  // is then left to the guard around the transfer.
  setOrFail(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  setOrFail(curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str()));
  setOrFail(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
  // Redirects come back to run, which checks scheme and host before anything is sent to the new
  // address.
  setOrFail(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
  setOrFail(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  setOrFail(curl_easy_setopt(h, CURLOPT_SSL_ENABLE_ALPN, 0L));
  // The lowest and highest version share one number, joined by OR: at least TLS 1.2, at most the
  // library's default.
  setOrFail(curl_easy_setopt(h, CURLOPT_SSLVERSION,
                                static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_DEFAULT)));
  setOrFail(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  // The value 2 asks for the certificate to match the host name, which the check of the chain
  // alone does not cover.
  setOrFail(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  setOrFail(curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L));
  // Only the compiled-in roots: no bundle file, no certificate folder of the system.
  setOrFail(curl_easy_setopt(h, CURLOPT_CAINFO, nullptr));
  setOrFail(curl_easy_setopt(h, CURLOPT_CAPATH, nullptr));
  // With NOCOPY libcurl keeps just a pointer to the bytes; they live in tls_ until after the
  // transfer.
  curl_blob roots{tls_.roots_pem.data(), tls_.roots_pem.size(), CURL_BLOB_NOCOPY};
  setOrFail(curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &roots));
  setOrFail(curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, nullptr));
  setOrFail(curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, nullptr));
  // A proxy reached over https is checked against the same roots as the server.
  setOrFail(curl_easy_setopt(h, CURLOPT_PROXY_CAINFO_BLOB, &roots));
  curl_blob chain{tls_.chain_pem.data(), tls_.chain_pem.size(), CURL_BLOB_NOCOPY};
  curl_blob key{tls_.key_pem.data(), tls_.key_pem.size(), CURL_BLOB_NOCOPY};
  if (tls_.client_auth) {
    setOrFail(curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, "PEM"));
    setOrFail(curl_easy_setopt(h, CURLOPT_SSLCERT_BLOB, &chain));
    setOrFail(curl_easy_setopt(h, CURLOPT_SSLKEYTYPE, "PEM"));
    setOrFail(curl_easy_setopt(h, CURLOPT_SSLKEY_BLOB, &key));
  }

  std::string error;
  // A parse error is not reported here, since run has already parsed this address, be it the first
  // or a redirect target.
  const auto parts = parseUrl(hop.url, error);
  // An empty proxy text also stops the library from reading the environment itself.
  const std::string proxy = parts ? proxyFor(parts->scheme) : std::string();
  setOrFail(curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str()));
  const std::string noProxy = environment({"NO_PROXY", "no_proxy"});
  if (!noProxy.empty()) setOrFail(curl_easy_setopt(h, CURLOPT_NOPROXY, noProxy.c_str()));
  // Keeps a proxy's reply to CONNECT away from onHeader. Its 200 and blank line would otherwise
  // mark the headers as done before the server itself had answered.
  setOrFail(curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));

  setOrFail(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count())));
  // With 4,000 ms left, connecting may take 4,000 and not the usual 10,000.
  setOrFail(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::min<long>(kConnectLimitMs, remaining.count())));

  // Headers: the caller's, plus the removal of what the library would otherwise add on its own.
  std::unique_ptr<curl_slist, SlistFree> list;
  auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) fail(clientPrefix(), "out of memory");
    // On success append returns the head of the list, usually the same pointer, so ownership is
    // given up first; a plain reset would free the list just extended. On failure the old list is
    // still owned and gets freed.
    list.release();
    list.reset(next);
  };
  bool hasContentType = false;
  bool hasExpect = false;
  for (const auto& [name, value] : hop.headers) {
    if (equalsIgnoreCase(name, "content-type")) {
      if (hop.multipart) continue;  // the form's own type, with its boundary, must stand
      hasContentType = true;
    }
    if (equalsIgnoreCase(name, "expect")) hasExpect = true;
    // libcurl's notation for a header with an empty value is "Name;". Written as "Name:" it would
    // remove the header instead.
    add(value.empty() ? name + ";" : name + ": " + value);
  }
  // For larger bodies libcurl would add "Expect: 100-continue" and wait for the server's go-ahead;
  // the bare name removes it.
  if (!hasExpect) add("Expect:");

  std::unique_ptr<curl_mime, MimeFree> mime;
  if (hop.multipart) {
    mime.reset(curl_mime_init(h));
    curl_mimepart* part = mime ? curl_mime_addpart(mime.get()) : nullptr;
    // Each step runs only if the one before succeeded, so the single test at the end reports the
    // first failure.
    CURLcode rc = part ? CURLE_OK : CURLE_OUT_OF_MEMORY;
    if (rc == CURLE_OK) rc = curl_mime_name(part, hop.multipart->field.c_str());
    if (rc == CURLE_OK) rc = curl_mime_filename(part, hop.multipart->file_name.c_str());
    if (rc == CURLE_OK) rc = curl_mime_type(part, "application/octet-stream");
    if (rc == CURLE_OK) rc = curl_mime_data(part, hop.multipart->base64.data(), hop.multipart->base64.size());
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    if (rc != CURLE_OK) fail("Could not build the file upload: ", curl_easy_strerror(rc));
    // The form makes the request a POST; this replaces only the method word in the request line.
    setOrFail(curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str()));
  } else if (hop.method == "HEAD") {
    // Setting just the word HEAD would leave libcurl waiting for a body that does not come.
    setOrFail(curl_easy_setopt(h, CURLOPT_NOBODY, 1L));
  } else if (hop.method == "GET" && !hop.body) {
    setOrFail(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
  } else {
    static const std::string empty;
    // POST, PUT and PATCH without a body still announce a length of 0; a DELETE without one sends
    // no body headers.
    const bool sendsBody = hop.body || hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH";
    if (sendsBody) {
      const std::string& b = hop.body ? *hop.body : empty;
      // With the size given, a body containing zero bytes goes out whole and is not cut at the
      // first one.
      setOrFail(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size())));
      // libcurl does not copy this data. It points into the caller's request or to the static
      // empty string, and both outlast the transfer.
      setOrFail(curl_easy_setopt(h, CURLOPT_POSTFIELDS, b.data()));
      if (!hasContentType) add("Content-Type:");  // no type is invented for a plain body
    }
    setOrFail(curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str()));
  }
  if (list) setOrFail(curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get()));

  setOrFail(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader));
  setOrFail(curl_easy_setopt(h, CURLOPT_HEADERDATA, &result.ex));
  setOrFail(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody));
  setOrFail(curl_easy_setopt(h, CURLOPT_WRITEDATA, &result.ex));

  {
    // The block ends right after the transfer, so the signal mask is back before any error is put
    // into words.
    SigpipeGuard quiet;
    result.code = curl_easy_perform(h);
  }
  if (result.code != CURLE_OK) {
    // The buffer usually holds more detail than the fixed text for the code, so it is preferred
    // when filled.
    std::string text = errbuf[0] ? errbuf : curl_easy_strerror(result.code);
    // When the peer drops the connection right after the handshake, the first thing the library
    // notices is that the socket has no peer any more; its own word for the failure says more.
    if (text.rfind("getpeername()", 0) == 0) text = curl_easy_strerror(result.code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Shifting by 20 turns bytes into MiB: 67,108,864 becomes 64.
    if (result.ex.bodyTooLarge) text = "the answer's body is larger than " + std::to_string(kMaxBodyBytes >> 20) + " MiB";
    result.error = text + " (" + shownUrl(hop.url) + ")";
  }
  char* location = nullptr;
  // The text belongs to the easy handle, which is freed on return, so it is copied into the
  // result.
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) result.redirect = location;
  return result;
}

HttpResponse Engine::run() {
  std::uint64_t secs = req_.timeout_secs.value_or(DEFAULT_TIMEOUT_SECS);
  secs = std::min(secs, kLongestTimeoutSecs);
  // A limit in the options replaces the request's seconds. Otherwise 30 seconds become 30,000 ms.
  limit_ = options_.time_limit ? *options_.time_limit : std::chrono::milliseconds(secs * 1000);
  // The clock starts before the TLS material is read, so that work counts against the limit too.
  deadline_ = Clock::now() + limit_;

  try {
    // Done once and used for every hop. Its own error type is turned into HttpError, so callers
    // meet one kind of failure for the whole exchange.
    tls_ = device_tls_client_config(req_.client_cert_pem, req_.client_key_pem, options_.extra_trusted_pem);
  } catch (const TlsConfigError& e) {
    throw HttpError(e.what());
  }

  Hop hop;
  hop.url = req_.url;
  for (const auto& [name, value] : req_.headers) {
    // A header that fails the check is left out and the rest of the request still goes, whereas a
    // bad method below stops it.
    if (isToken(name) && isSendableHeaderValue(value)) hop.headers.emplace_back(name, value);
  }
  if (!isToken(req_.method)) throw HttpError("Unsupported HTTP method: " + req_.method);
  hop.method = req_.method;
  // When both are given, the file upload is used and the body is not sent.
  if (req_.multipart_file) {
    hop.multipart = &*req_.multipart_file;
  } else if (req_.body) {
    hop.body = &*req_.body;
  }

  std::string error;
  auto parts = parseUrl(hop.url, error);
  if (!parts) requestFailed(error + " (" + shownUrl(hop.url) + ")");
  // A client certificate, a login in the address or an authorization header each count. The
  // headers looked at are those that will really be sent.
  const bool carriesCredentials =
      tls_.client_auth || parts->userInfo ||
      std::any_of(hop.headers.begin(), hop.headers.end(), [](const auto& h) {
        return equalsIgnoreCase(h.first, "authorization") || equalsIgnoreCase(h.first, "proxy-authorization");
      });
  const bool httpsOnly = httpsOnly_ || carriesCredentials;
  // Checked before the first transfer, so nothing has left the machine when the request is
  // refused.
  if (httpsOnly && parts->scheme == "http") {
    requestFailed("refusing to send over plain http (" + shownUrl(hop.url) + "); this request goes only over https");
  }

  int redirects = 0;
  while (true) {
    HopResult r = perform(hop);
    const Exchange& ex = r.ex;
    const long s = ex.status;
    // The header block must be complete and name a target. A 302 without a Location is returned to
    // the caller as an ordinary answer.
    const bool isRedirect = ex.headersDone && (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) &&
                            !r.redirect.empty();
    if (isRedirect) {
      // Counted before the test, so exactly MAX_REDIRECTS redirects are followed and the next one
      // fails.
      if (++redirects > MAX_REDIRECTS) {
        requestFailed("Maximum (" + std::to_string(MAX_REDIRECTS) + ") redirects followed (" + shownUrl(hop.url) + ")");
      }
      std::string targetError;
      const auto target = parseUrl(r.redirect, targetError);
      if (!target) requestFailed(targetError + " (" + shownUrl(r.redirect) + ")");
      // Moving from http to https is allowed, the way back is not. A request bound to https may
      // not leave it at any hop.
      if ((parts->scheme == "https" || httpsOnly) && target->scheme != "https") {
        requestFailed("the server redirected to " + shownUrl(r.redirect) +
                      ", which leaves https; the redirect was not followed");
      }
      // The next hop sends the same headers, credentials and certificate again, so the host must
      // stay the same.
      if (target->host != parts->host) {
        requestFailed("the server redirected to another host (" + shownUrl(r.redirect) +
                      "); the redirect was not followed");
      }
      // A PUT answered with 303 and a POST answered with 302 both go on as GET. With 307 and 308
      // the method and body are kept.
      const bool toGet = (s == 303 && hop.method != "HEAD") || ((s == 301 || s == 302) && hop.method == "POST");
      if (toGet) {
        hop.method = "GET";
        hop.body = nullptr;
        hop.multipart = nullptr;
        // These headers describe the body that has just been dropped and would be wrong on a GET.
        std::erase_if(hop.headers, [](const auto& h) {
          return equalsIgnoreCase(h.first, "content-type") || equalsIgnoreCase(h.first, "content-length") ||
                 equalsIgnoreCase(h.first, "content-encoding");
        });
      }
      hop.url = r.redirect;
      // The next redirect is compared with this hop's address, not with the first one.
      parts = target;
      continue;
    }

    if (!ex.headersDone) {
      // Every branch throws, so the cases need no break and nothing below runs without a complete
      // header block.
      switch (classify(r.code, ex)) {
        case FailureKind::TimedOut: timedOut(r.error);
        case FailureKind::Unreachable: fail("Could not reach " + label_ + ": ", r.error);
        case FailureKind::Other: requestFailed(r.error.empty() ? "the answer ended early (" + shownUrl(hop.url) + ")" : r.error);
      }
    }

    HttpResponse response;
    response.status = s;
    // A missing or unprintable date is left unset and does not fail the request.
    if (auto date = lastHeader(ex, "date"); date && isPlainText(*date)) response.date = *date;
    // If the body of an answer outside 200 to 299 broke off, the status is still returned, with
    // the body unset; it becomes null in the JSON.
    if (r.code == CURLE_OK) {
      response.body = decode_body(ex.body, lastHeader(ex, "content-type").value_or(""));
    } else if (s >= 200 && s <= 299) {
      // A success whose body broke off is no success: the caller must not act on half an answer.
      if (r.code == CURLE_OPERATION_TIMEDOUT) timedOut(r.error);
      requestFailed(r.error);
    }
    return response;
  }
}

// A missing key and null both mean not given, while an empty string is kept as a value.
std::optional<std::string> optionalText(const nlohmann::json& obj, const char* key) {
  if (!obj.contains(key) || obj.at(key).is_null()) return std::nullopt;
  const auto& v = obj.at(key);
  if (!v.is_string()) throw std::invalid_argument(invalid_type(v, "a string"));
  return v.get<std::string>();
}

// Null is not accepted here: the key exists, but the value fails the string test.
std::string requiredText(const nlohmann::json& obj, const char* key) {
  if (!obj.contains(key)) throw std::invalid_argument(std::string("missing field `") + key + "`");
  const auto& v = obj.at(key);
  if (!v.is_string()) throw std::invalid_argument(invalid_type(v, "a string"));
  return v.get<std::string>();
}

nlohmann::json command(const nlohmann::json& args, const char* name, const char* defaultLabel, bool httpsOnly,
                       const HttpEngineOptions& options) {
  // Only the parsing below sits in the try block, so a failed transfer is not reported as a bad
  // argument.
  const auto& raw = required_argument(args, name, "request");
  HttpRequest request;
  try {
    request = http_request_from_json(raw);
  } catch (const std::invalid_argument& e) {
    refuse_argument(name, "request", e.what());
  }
  return http_response_to_json(send_http_request(request, defaultLabel, httpsOnly, options));
}

}  // namespace

HttpResponse send_http_request(const HttpRequest& request, std::string_view default_label, bool https_only,
                               const HttpEngineOptions& options) {
  ensureCurl();
  // A label in the request takes the place of the default. The engine's references stay valid
  // because run finishes before this function returns.
  Engine engine(request, request.label ? *request.label : std::string(default_label), https_only, options);
  return engine.run();
}

// Plain http is allowed here as long as the request carries no credentials.
HttpResponse http_request(const HttpRequest& request, const HttpEngineOptions& options) {
  return send_http_request(request, "The server", false, options);
}

// Insists on https from the start, whatever the request carries.
HttpResponse fdms_request(const HttpRequest& request, const HttpEngineOptions& options) {
  return send_http_request(request, "FDMS", true, options);
}

// Stops at the first field that is missing or has the wrong type, by throwing invalid_argument.
// Keys it does not know are ignored.
HttpRequest http_request_from_json(const nlohmann::json& j) {
  if (!j.is_object()) throw std::invalid_argument(invalid_type(j, "struct HttpRequest"));
  HttpRequest r;
  r.method = requiredText(j, "method");
  r.url = requiredText(j, "url");
  if (j.contains("headers") && !j.at("headers").is_null()) {
    const auto& h = j.at("headers");
    if (!h.is_object()) throw std::invalid_argument(invalid_type(h, "a map"));
    // The JSON library keeps object keys sorted, so headers are sent in order of name and not as
    // they were written.
    for (const auto& [name, value] : h.items()) {
      if (!value.is_string()) throw std::invalid_argument(invalid_type(value, "a string"));
      r.headers.emplace_back(name, value.get<std::string>());
    }
  }
  r.body = optionalText(j, "body");
  r.client_cert_pem = optionalText(j, "client_cert_pem");
  r.client_key_pem = optionalText(j, "client_key_pem");
  r.label = optionalText(j, "label");
  if (j.contains("multipart_file") && !j.at("multipart_file").is_null()) {
    const auto& m = j.at("multipart_file");
    if (!m.is_object()) throw std::invalid_argument(invalid_type(m, "struct MultipartFile"));
    r.multipart_file = MultipartFile{requiredText(m, "field"), requiredText(m, "file_name"), requiredText(m, "base64")};
  }
  if (j.contains("timeout_secs") && !j.at("timeout_secs").is_null()) {
    const auto& t = j.at("timeout_secs");
    // Parsed text gives unsigned numbers, but a value built in code may be a signed type, so that
    // is accepted when not negative. -5 goes to the next branch and 1.5 to the last.
    if (t.is_number_unsigned() || (t.is_number_integer() && t.get<std::int64_t>() >= 0)) {
      r.timeout_secs = t.get<std::uint64_t>();
    } else if (t.is_number_integer()) {
      throw std::invalid_argument("invalid value: integer `" + t.dump() + "`, expected u64");
    } else {
      throw std::invalid_argument(invalid_type(t, "u64"));
    }
  }
  return r;
}

// All three keys are present every time, with null for what is unset, so a reader need not test
// whether they exist.
nlohmann::json http_response_to_json(const HttpResponse& response) {
  nlohmann::json j = nlohmann::json::object();
  j["status"] = response.status;
  j["body"] = response.body ? nlohmann::json(*response.body) : nlohmann::json(nullptr);
  j["date"] = response.date ? nlohmann::json(*response.date) : nlohmann::json(nullptr);
  return j;
}

nlohmann::json http_request_command(const nlohmann::json& args, const HttpEngineOptions& options) {
  return command(args, "http_request", "The server", false, options);
}

nlohmann::json fdms_request_command(const nlohmann::json& args, const HttpEngineOptions& options) {
  return command(args, "fdms_request", "FDMS", true, options);
}

}  // namespace kestro::host
