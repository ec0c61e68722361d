/*
 * Performs one HTTPS request per call on a fresh libcurl handle and gathers the whole answer in
 * memory. The callbacks note in a shared Exchange how far the transfer has come and which limit it
 * broke. When libcurl reports a failure, those notes are tested from the earliest stage to the
 * latest to choose the sentence that is thrown. An answer of any HTTP status counts as success and
 * is returned.
 */
#include "host/desk/desk_transport.h"

#include <curl/curl.h>
#include <strings.h>

#include <memory>
#include <mutex>
#include <stdexcept>

#include "host/desk/counter_tls.h"
#include "host/desk/desk_routes.h"
#include "host/http/charset.h"

namespace kestro::host::desk {

namespace {
namespace transport_detail {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// One transfer's bookkeeping, shared with libcurl's callbacks.
struct Exchange {
  CounterCertificate verifier;
  std::string tlsFailure;
  bool tlsStarted = false;  // the TCP connection stood: the library sets up TLS only then
  const TransportLimits* limits = nullptr;
  bool headDone = false;
  bool tooLarge = false;
  bool headLate = false;
  bool stalled = false;
  long status = 0;
  std::string body;
  Clock::time_point sentAt;
  Clock::time_point lastByte;
  // Bytes moved both ways at the last progress call; a changed sum means the peer is still active.
  curl_off_t lastCount = 0;
};

// An exception must not pass through libcurl's C code, so its text is parked in tlsFailure and the
// transfer aborted; send_to_counter then throws that text.
CURLcode configure_tls(CURL*, void* sslctx, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  ex->tlsStarted = true;
  try {
    configure_desk_tls(static_cast<SSL_CTX*>(sslctx), ex->verifier);
  } catch (const std::exception& e) {
    ex->tlsFailure = e.what();
    return CURLE_ABORTED_BY_CALLBACK;
  }
  return CURLE_OK;
}

// libcurl hands over one header line per call, the status line and the closing blank line
// included. A new status line reopens the head, so an interim 1xx block does not count as the
// answer's head. Returning anything but the full length would abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) ex->headDone = false;
  if (line == "\r\n" || line == "\n") ex->headDone = true;
  ex->lastByte = Clock::now();
  return size * n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  // Tested before appending, so the body never grows past the limit: by default 67108864 bytes
  // pass and one more does not. Returning 0 makes libcurl stop with a general write error, and
  // tooLarge keeps the real reason.
  if (ex->body.size() + size * n > ex->limits->maxBody) {
    ex->tooLarge = true;
    return 0;
  }
  ex->body.append(data, size * n);
  ex->lastByte = Clock::now();
  return size * n;
}

// libcurl also calls this about once a second while nothing moves, which makes it the timer for a
// silent peer. A nonzero return aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* ex = static_cast<Exchange*>(user);
  const auto now = Clock::now();
  if (downloaded + uploaded != ex->lastCount) {
    ex->lastCount = downloaded + uploaded;
    ex->lastByte = now;
  }
  // sentAt is taken before connecting, so the head's deadline is the sum of both limits: 10000 +
  // 150000 ms, or 160 s by default.
  if (!ex->headDone && now - ex->sentAt > ex->limits->connect + ex->limits->head) {
    ex->headLate = true;
    return 1;
  }
  // Once the head is complete, only the pause since the last byte counts, so a long body may take
  // any total time as long as it keeps coming.
  if (ex->headDone && now - ex->lastByte > ex->limits->head) {
    ex->stalled = true;
    return 1;
  }
  return 0;
}

// A line break in a value would start a header of its own, so control characters other than tab
// are refused. Names are limited to visible ASCII without a colon: "x-desk-id" passes, "x-desk id"
// does not. Bytes from 0x80 up are allowed in values.
bool valid_header(const std::string& name, const std::string& value) {
  if (name.empty()) return false;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F || c == ':') return false;
  }
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '\r' || b == '\n' || b == 0 || (b < 0x20 && b != '\t') || b == 0x7F) return false;
  }
  return true;
}

// Calls may start on several threads at once; call_once makes them wait until the library's global
// setup is done.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

[[noreturn]] void fail(const std::string& sentence) { throw std::runtime_error(sentence); }

}  // namespace transport_detail
}  // namespace

using namespace transport_detail;

CounterAnswer send_to_counter(const CounterRequest& request, const TransportLimits& limits) {
  global_init();
  // Declared before the handle and so destroyed after it, because libcurl keeps this pointer until
  // the handle is cleaned up.
  auto ex = std::make_unique<Exchange>();
  ex->verifier.pinned = request.pinned;
  ex->limits = &limits;

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) fail("The counter did not speak to this desk: the HTTP library could not start a transfer");
  CURL* h = easy.get();
  char errbuf[CURL_ERROR_SIZE];
  errbuf[0] = '\0';

  // The address is given to the library as the name's only answer, so the server name and the
  // host header are "kestro-counter" however the counter is reached.
  const std::string port = std::to_string(request.address.port);
  const std::string ip = request.address.v6 ? "[" + request.address.ip + "]" : request.address.ip;
  std::unique_ptr<curl_slist, ListDeleter> resolve(
      curl_slist_append(nullptr, (std::string(DESK_TLS_SERVER_NAME) + ":" + port + ":" + ip).c_str()));
  const std::string url = std::string("https://") + DESK_TLS_SERVER_NAME + ":" + port + request.path;

  std::unique_ptr<curl_slist, ListDeleter> headers;
  // Appending to a list that is not empty returns the same head, so ownership is released before
  // reset(), which would otherwise free the list it is about to hold. If appending fails, the old
  // list is still owned and gets freed.
  const auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) fail("The request could not be made: out of memory");
    headers.release();
    headers.reset(next);
  };
  // Given explicitly because libcurl would add the port to the name when it is not 443.
  add(std::string("host: ") + DESK_TLS_SERVER_NAME);
  for (const auto& [name, value] : request.headers) {
    if (!valid_header(name, value)) fail("The request could not be made: the header " + name + " is not a valid header");
    add(name + ": " + value);
  }
  // Nothing of the library's own beyond the body's length.
  for (const char* none : {"Accept:", "Expect:", "Content-Type:"}) {
    bool given = false;
    for (const auto& [name, value] : request.headers) {
      // The name must end exactly at the colon: "content-type" matches "Content-Type:", while
      // "content" meets a '-' there. A longer name already differs at the literal's final zero, so
      // the index stays inside it.
      if (strncasecmp(name.c_str(), none, name.size()) == 0 && none[name.size()] == ':') given = true;
    }
    if (!given) add(none);
  }

  // Failures are gathered and tested once before anything is sent. A refused option must stop the
  // request, since without the TLS callback the fingerprint would go unchecked.
  bool setOk = true;
  const auto set = [&](CURLcode rc) { setOk = setOk && rc == CURLE_OK; };
  set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf));
  set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
  set(curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get()));
  set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(h, CURLOPT_PROXY, ""));
  set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
  set(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  set(curl_easy_setopt(h, CURLOPT_SSL_ENABLE_ALPN, 0L));
  set(curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3)));
  set(curl_easy_setopt(h, CURLOPT_CAINFO, nullptr));
  set(curl_easy_setopt(h, CURLOPT_CAPATH, nullptr));
  // The certificate is checked by its fingerprint alone, in the context's own callback.
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L));
  set(curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L));
  set(curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, configure_tls));
  set(curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, ex.get()));
  set(curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L));
  set(curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L));
  // The request follows the handshake's last message at once; with Nagle's rule it would wait
  // for that message's acknowledgement, which the counter may hold back for 40 ms.
  set(curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L));
  set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count())));
  set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
  set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header));
  set(curl_easy_setopt(h, CURLOPT_HEADERDATA, ex.get()));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body));
  set(curl_easy_setopt(h, CURLOPT_WRITEDATA, ex.get()));
  set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
  set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress));
  set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, ex.get()));
  // libcurl does not copy POSTFIELDS, so the request's body must stay unchanged until the transfer
  // ends. The explicit size lets it contain zero bytes.
  if (request.method == "GET") {
    set(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
  } else if (request.method == "POST") {
    set(curl_easy_setopt(h, CURLOPT_POST, 1L));
    set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())));
    set(curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data()));
  } else {
    fail("The request could not be made: " + request.method + " is not a method a desk uses");
  }
  if (!setOk) fail("The counter did not speak to this desk: the HTTP library refused a setting");

  ex->sentAt = Clock::now();
  ex->lastByte = ex->sentAt;
  const CURLcode rc = curl_easy_perform(h);
  // The buffer stays empty for some failures; the code's general text then takes its place.
  const std::string said = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  const std::string seen = ex->verifier.seen_now().value_or("");

  if (rc != CURLE_OK) {
    if (!ex->tlsFailure.empty()) fail(ex->tlsFailure);
    // This time stays 0 until the TLS handshake is complete, so a zero places the failure inside
    // the handshake.
    curl_off_t handshaken = 0;
    curl_easy_getinfo(h, CURLINFO_APPCONNECT_TIME_T, &handshaken);
    if (!ex->tlsStarted) {
      if (rc == CURLE_OPERATION_TIMEDOUT) fail("The counter did not answer.");
      fail("The counter could not be reached: " + said);
    }
    if (handshaken == 0) {
      // Only a certificate that was seen and differs from the pin gets this sentence; other
      // handshake failures carry libcurl's text.
      if (request.pinned && !seen.empty() && seen != *request.pinned) {
        fail(std::string("The counter could not be trusted: ") + NOT_THIS_COUNTER);
      }
      fail("The counter could not be trusted: " + said);
    }
    // A late head also leaves headDone false, so this test must come first to name the time limit.
    if (ex->headLate) fail("The counter did not answer: no answer came within " +
                           std::to_string((limits.connect + limits.head).count() / 1000) + " seconds");
    if (!ex->headDone) fail("The counter did not answer: " + said);
    if (ex->tooLarge) fail("The counter's answer was cut off: it was longer than " +
                           std::to_string(limits.maxBody / (1024 * 1024)) + " MiB");
    if (ex->stalled) fail("The counter's answer was cut off: it stopped coming");
    fail("The counter's answer was cut off: " + said);
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &ex->status);
  CounterAnswer answer;
  answer.status = static_cast<int>(ex->status);
  answer.body = decode_body(ex->body, "application/json; charset=utf-8");
  answer.seen = seen;
  return answer;
}

// The address is separate from the pairing so that desk_send can try a newly found one with the
// same credentials and pin.
CounterAnswer send_desk_request(const CounterAddress& address, const DeskPairing& pairing, const std::string& body,
                                const TransportLimits& limits) {
  CounterRequest request;
  request.address = address;
  request.method = "POST";
  request.path = "/request";
  request.headers = {{"x-desk-id", pairing.deskId},
                     {"authorization", "Bearer " + pairing.secret},
                     {"content-type", "application/json"},
                     {"x-desk-version", std::string(APP_VERSION)}};
  request.body = body;
  request.pinned = pairing.fingerprint;
  CounterAnswer answer = send_to_counter(request, limits);
  // A successful call has already matched the pin, so callers get no fingerprint from here.
  answer.seen.clear();
  return answer;
}

}  // namespace kestro::host::desk
