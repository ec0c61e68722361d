/*
 * Plays a fiscal device gateway on loopback with a small HTTP/1.1 server written directly on
 * sockets and OpenSSL, which lets it break connections at chosen points. An acceptor thread starts
 * one worker per connection; the worker does the handshake, reads one request, records it and
 * sends one answer. That answer comes from the test's script if one is queued for the operation,
 * otherwise from built-in behaviour that keeps the fiscal day, receipt counters and issued
 * certificates. The mutex guards this state, the scripts and the lists of workers and open
 * descriptors, which the destructor needs to end blocked threads.
 */
#include "tests/peers/gateway_double.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace kestro::peers {
namespace {

std::string lower(std::string s) {
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
  // plain char above 127 may have.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string httpDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// UTC without a zone suffix, as in "2025-03-01T08:00:00".
std::string isoDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 422: return "Unprocessable Entity";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // A script may use a status not listed here; the status line then still has some reason text.
    default: return "Status";
  }
}

// Builds an error body in the problem-details form. An empty code leaves errorCode out altogether,
// as the 404 answers do.
nlohmann::ordered_json problem(int status, const std::string& title, const std::string& code) {
  nlohmann::ordered_json j;
  j["type"] = "https://httpstatuses.io/" + std::to_string(status);
  j["title"] = title;
  j["status"] = status;
  if (!code.empty()) j["errorCode"] = code;
  return j;
}

ScriptedAnswer jsonAnswer(int status, nlohmann::ordered_json body) {
  ScriptedAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

// The trailing ten digits of "ZIMRA-<serial>-<device id>" as the device id, or -1.
long long deviceIdOfCommonName(const std::string& cn) {
  // Eleven characters are the hyphen and the ten digits after it: "ZIMRA-SN1-0000000042" gives 42.
  // The length test comes first so that the subtraction cannot wrap around.
  if (cn.size() < 11 || cn[cn.size() - 11] != '-') return -1;
  const std::string digits = cn.substr(cn.size() - 10);
  if (!std::all_of(digits.begin(), digits.end(), ::isdigit)) return -1;
  return std::stoll(digits);
}

// The double's threads write to clients that may already have gone; SIGPIPE must not end the
// test program, so those threads never take it.
void ignoreSigpipeOnThisThread() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  // The mask applies to the calling thread alone, so each thread of the double has to call this
  // itself. MSG_NOSIGNAL covers plain sends, but SSL_write has no such flag.
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

}  // namespace

std::string RecordedRequest::header(const std::string& lowerName) const {
  // The first match wins for a repeated header. An absent header and an empty one both give an
  // empty string.
  for (const auto& [k, v] : headers) {
    if (k == lowerName) return v;
  }
  return {};
}

nlohmann::ordered_json RecordedRequest::json() const {
  // Exceptions are turned off, so a body that is not JSON gives a discarded value, for which
  // is_object() is false.
  return nlohmann::ordered_json::parse(body, nullptr, false);
}

std::string RecordedRequest::operation() const {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Splits a multipart body by walking from one delimiter to the next. A part counts only if its
// header block ends and another delimiter follows it; at the first part that breaks this, the walk
// stops and the parts found so far are returned.
std::vector<FormPart> formParts(const RecordedRequest& request) {
  std::vector<FormPart> parts;
  const std::string type = request.header("content-type");
  const auto b = type.find("boundary=");
  if (b == std::string::npos) return parts;
  // Everything after "boundary=" is taken as the boundary, so it has to be the last parameter of
  // the header.
  std::string boundary = trim(type.substr(b + 9));
  if (!boundary.empty() && boundary.front() == '"') boundary = boundary.substr(1, boundary.size() - 2);
  const std::string delimiter = "--" + boundary;
  std::size_t pos = request.body.find(delimiter);
  while (pos != std::string::npos) {
    pos += delimiter.size();
    // Two hyphens straight after a delimiter mark the closing one, so no part follows.
    if (request.body.compare(pos, 2, "--") == 0) break;
    pos += 2;  // CRLF
    const auto headEnd = request.body.find("\r\n\r\n", pos);
    if (headEnd == std::string::npos) break;
    // The CRLF before a delimiter belongs to the delimiter and not to the content, so it is part
    // of the search and the content ends in front of it.
    const auto next = request.body.find("\r\n" + delimiter, headEnd + 4);
    if (next == std::string::npos) break;
    FormPart part;
    std::string head = request.body.substr(pos, headEnd - pos);
    std::size_t line = 0;
    while (line < head.size()) {
      auto end = head.find("\r\n", line);
      if (end == std::string::npos) end = head.size();
      const std::string h = head.substr(line, end - line);
      const auto colon = h.find(':');
      if (colon != std::string::npos) {
        const std::string name = lower(trim(h.substr(0, colon)));
        const std::string value = trim(h.substr(colon + 1));
        if (name == "content-type") part.contentType = value;
        if (name == "content-disposition") {
          auto field = [&](const std::string& key) {
            const auto k = value.find(key + "=\"");
            if (k == std::string::npos) return std::string();
            const auto start = k + key.size() + 2;
            return value.substr(start, value.find('"', start) - start);
          };
          // The leading space or semicolon keeps this from matching inside "filename=", which also
          // ends in "name=".
          part.name = field(" name");
          if (part.name.empty()) part.name = field(";name");
          part.fileName = field("filename");
        }
      }
      line = end + 2;
    }
    part.content = request.body.substr(headEnd + 4, next - headEnd - 4);
    parts.push_back(std::move(part));
    // Skips the CRLF and lands on the delimiter itself, which is what the top of the loop expects.
    pos = next + 2;
  }
  return parts;
}

// Owns the descriptor and, under TLS, the session, and gives both kinds of connection the same
// read and write. The session is shut down before the descriptor is closed, so that the TLS
// closing message can still be sent.
struct GatewayDouble::Connection {
  int fd;
  SSL* ssl = nullptr;

  ~Connection() {
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    ::close(fd);
  }
  // Bytes read, 0 at the end, -1 on failure.
  long read(char* buf, int n) {
    if (ssl) {
      const int r = SSL_read(ssl, buf, n);
      // Only a proper TLS close counts as the end of the data; other failures give -1. Callers
      // treat both as a reason to stop.
      return r > 0 ? r : (SSL_get_error(ssl, r) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
    }
    const ssize_t r = ::recv(fd, buf, static_cast<std::size_t>(n), 0);
    return static_cast<long>(r);
  }
  bool write(const std::string& data) {
    std::size_t done = 0;
    // A plain send may take just part of the data, so the loop goes on from where it stopped.
    // False means that the client can no longer be written to.
    while (done < data.size()) {
      long w = ssl ? SSL_write(ssl, data.data() + done, static_cast<int>(data.size() - done))
                   : static_cast<long>(::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL));
      if (w <= 0) return false;
      done += static_cast<std::size_t>(w);
    }
    return true;
  }
};

GatewayDouble::GatewayDouble() : GatewayDouble(Options{}) {}

GatewayDouble::GatewayDouble(Options options) : options_(options), ca_(std::make_unique<TestCa>("Gateway Double Test CA")) {
  if (options_.tls) {
    server_ = ca_->issueServer("127.0.0.1", {"127.0.0.1"}, {"localhost"});
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) throw std::runtime_error("gateway double: no TLS context");
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    BIO* cb = BIO_new_mem_buf(server_.certPem.data(), static_cast<int>(server_.certPem.size()));
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    BIO_free(cb);
    BIO* kb = BIO_new_mem_buf(server_.keyPem.data(), static_cast<int>(server_.keyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    BIO_free(kb);
    BIO* ab = BIO_new_mem_buf(ca_->certPem().data(), static_cast<int>(ca_->certPem().size()));
    X509* caCert = PEM_read_bio_X509(ab, nullptr, nullptr, nullptr);
    BIO_free(ab);
    if (!cert || !key || !caCert || SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1) {
      throw std::runtime_error("gateway double: server identity refused");
    }
    // Trusting the double's own CA is what makes the device certificates issued by RegisterDevice
    // acceptable in later handshakes.
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), caCert);
    SSL_CTX_add_client_CA(ctx, caCert);
    // Without the second flag a client may connect with no certificate, which registration needs,
    // since a device has none yet. A certificate that is presented must verify in either case, or
    // the handshake fails.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | (options_.requireClientCertAtHandshake ? SSL_VERIFY_FAIL_IF_NO_PEER_CERT : 0),
                       nullptr);
    // The context and its store hold their own references, so these local ones are released here.
    X509_free(cert);
    EVP_PKEY_free(key);
    X509_free(caCert);
    ctx_ = ctx;
  }

  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The system picks a free port, and getsockname() reads it back for baseUrl().
  addr.sin_port = 0;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 64) != 0) {
    throw std::runtime_error("gateway double: cannot listen on 127.0.0.1");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, because the acceptor and its workers use the listening socket and the TLS
  // context set up above.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

GatewayDouble::~GatewayDouble() {
  // The order matters. The flag is set before the listening socket is shut down, so the acceptor,
  // once woken, sees it and leaves. Joining the acceptor first means that no worker can be added
  // after the list is taken below.
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listenFd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // Wakes workers blocked in a read. They are joined after the lock is released, because each
    // one takes the mutex at its end to remove its descriptor.
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  // Freed after the last worker has ended, since workers create their sessions from it.
  if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string GatewayDouble::baseUrl() const {
  return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void GatewayDouble::script(const std::string& operation, ScriptedAnswer answer) {
  std::lock_guard lock(mutex_);
  script_[operation].push_back(std::move(answer));
}

std::vector<RecordedRequest> GatewayDouble::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> GatewayDouble::requestsFor(const std::string& operation) const {
  std::vector<RecordedRequest> out;
  // requests() locks and returns a copy, so no lock may be held here.
  for (auto& r : requests()) {
    if (r.operation() == operation) out.push_back(r);
  }
  return out;
}

std::map<std::string, std::string> GatewayDouble::issuedCertificates() const {
  std::lock_guard lock(mutex_);
  return issued_;
}

void GatewayDouble::acceptLoop() {
  ignoreSigpipeOnThisThread();
  while (!stopping_) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    ++accepted_;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    // Listing the descriptor and starting its worker happen under one lock, so the worker cannot
    // try to remove the descriptor before it is listed. Finished threads stay in workers_ until
    // the destructor joins them.
    openFds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

// Handles one connection from handshake to close. Once ok is false the remaining stages are
// skipped and the connection is dropped without an answer, but the clean-up at the end still runs.
void GatewayDouble::serve(int fd) {
  ignoreSigpipeOnThisThread();
  {
    // Declared first, so it is destroyed last: the descriptor is closed after it has left openFds_
    // and after the lock has been released.
    Connection conn{fd};
    RecordedRequest req;
    bool ok = true;
    if (ctx_) {
      conn.ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
      SSL_set_fd(conn.ssl, fd);
      if (SSL_accept(conn.ssl) != 1) {
        ++refusedHandshakes_;
        ERR_clear_error();
        // The session is freed and cleared here so that the Connection destructor does not attempt
        // a TLS shutdown on a failed handshake.
        SSL_free(conn.ssl);
        conn.ssl = nullptr;
        ok = false;
      } else if (X509* peer = SSL_get1_peer_certificate(conn.ssl)) {
        // The result is also X509_V_OK when no certificate was sent, so it is checked only once a
        // peer certificate is known to exist. An empty clientCommonName later means that no device
        // was identified.
        if (SSL_get_verify_result(conn.ssl) == X509_V_OK) {
          char buf[256];
          const int n = X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, buf, sizeof buf);
          if (n > 0) req.clientCommonName.assign(buf, static_cast<std::size_t>(n));
        }
        X509_free(peer);
      }
    }

    std::string data;
    char buf[16384];
    std::size_t headEnd = std::string::npos;
    // The whole buffer is searched after each read, because the blank line that ends the head may
    // be split between two reads.
    while (ok && (headEnd = data.find("\r\n\r\n")) == std::string::npos) {
      const long n = conn.read(buf, sizeof buf);
      if (n <= 0) ok = false;
      else data.append(buf, static_cast<std::size_t>(n));
    }
    if (ok) {
      const std::string head = data.substr(0, headEnd);
      std::size_t lineEnd = head.find("\r\n");
      const std::string requestLine = head.substr(0, lineEnd);
      const auto sp1 = requestLine.find(' ');
      const auto sp2 = requestLine.rfind(' ');
      req.method = requestLine.substr(0, sp1);
      req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
      std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
      while (pos < head.size()) {
        auto end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        const std::string line = head.substr(pos, end - pos);
        const auto colon = line.find(':');
        if (colon != std::string::npos) req.headers.emplace_back(lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
        pos = end + 2;
      }
      std::string target = req.target;
      if (const auto scheme = target.find("://"); scheme != std::string::npos) {
        const auto slash = target.find('/', scheme + 3);
        target = slash == std::string::npos ? "/" : target.substr(slash);
      }
      const auto q = target.find('?');
      req.path = target.substr(0, q);
      req.query = q == std::string::npos ? "" : target.substr(q + 1);
      // Decided before more of the body is read. The request is recorded here with an empty body,
      // since the normal recording below is skipped.
      if (closesOnHead(req)) {
        std::lock_guard lock(mutex_);
        requests_.push_back(req);
        ok = false;
      }
      const std::string lengthText = req.header("content-length");
      const std::size_t length = lengthText.empty() ? 0 : std::stoul(lengthText);
      // Reads may have gone past the head, so the body starts with what is already buffered and
      // the loop fetches the rest up to Content-Length.
      req.body = data.substr(headEnd + 4);
      while (ok && req.body.size() < length) {
        const long n = conn.read(buf, sizeof buf);
        if (n <= 0) ok = false;
        else req.body.append(buf, static_cast<std::size_t>(n));
      }
    }

    if (ok) {
      {
        std::lock_guard lock(mutex_);
        // Recorded before the answer is chosen and sent, so a test that has received its answer
        // finds the request in requests().
        requests_.push_back(req);
      }
      ScriptedAnswer answer = answerFor(req);
      if (answer.fault == ScriptedAnswer::Fault::Hang) {
        // Hold the connection until the client gives up or the double stops.
        while (!stopping_) {
          pollfd p{fd, POLLIN, 0};
          // The 20 ms limit lets the loop notice stopping_ soon even when the client is silent.
          // Extra bytes are read and thrown away; an end or an error ends the wait.
          if (::poll(&p, 1, 20) > 0) {
            if (conn.read(buf, sizeof buf) <= 0) break;
          }
        }
      } else {
        // rawBody takes precedence and is sent byte for byte. A null body is tested for because
        // dump() would otherwise send the text "null".
        std::string body = answer.rawBody ? *answer.rawBody : (answer.body.is_null() ? std::string() : answer.body.dump());
        std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n";
        // An unset date means the current time, while an empty one leaves the Date header out.
        const std::string date = answer.date ? *answer.date : httpDate(std::time(nullptr));
        if (!date.empty()) out += "Date: " + date + "\r\n";
        if (!body.empty()) out += "Content-Type: " + answer.contentType + "\r\n";
        for (const auto& [k, v] : answer.headers) out += k + ": " + v + "\r\n";
        const bool cut = answer.fault == ScriptedAnswer::Fault::CloseMidBody;
        // For a cut answer, a body of 200 bytes is announced as 1200 and its first 100 are sent,
        // so the client sees the connection end too early.
        out += "Content-Length: " + std::to_string(body.size() + (cut ? 1000 : 0)) + "\r\n";
        out += "Connection: close\r\n\r\n";
        out += cut ? body.substr(0, body.size() / 2) : body;
        conn.write(out);
      }
    }
    // Forget the descriptor before it is closed, so that stopping never shuts down a reused one.
    std::lock_guard lock(mutex_);
    std::erase(openFds_, fd);
  }
}

// Looks only at the front of the queue that answerFor() would use, with the operation's own queue
// before "*". Any other answer at the front stays there for answerFor(), so scripted answers keep
// their order.
bool GatewayDouble::closesOnHead(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  for (const std::string& key : {request.operation(), std::string("*")}) {
    auto it = script_.find(key);
    if (it != script_.end() && !it->second.empty()) {
      if (it->second.front().fault != ScriptedAnswer::Fault::CloseOnHead) return false;
      it->second.pop_front();
      return true;
    }
  }
  return false;
}

ScriptedAnswer GatewayDouble::answerFor(const RecordedRequest& request) {
  {
    std::lock_guard lock(mutex_);
    for (const std::string& key : {request.operation(), std::string("*")}) {
      auto it = script_.find(key);
      if (it != script_.end() && !it->second.empty()) {
        ScriptedAnswer a = std::move(it->second.front());
        it->second.pop_front();
        return a;
      }
    }
  }
  // Called after the inner block has released the mutex, because defaultAnswer() locks it again.
  return defaultAnswer(request);
}

ScriptedAnswer GatewayDouble::defaultAnswer(const RecordedRequest& request) {
  // "/Public/v1/<id>/<op>" or "/Device/v1/<id>/<op>" (GetServerCertificate has no id).
  std::vector<std::string> seg;
  // "/Device/v1/42/GetStatus" gives "Device", "v1", "42" and "GetStatus". Starting at 1 skips the
  // leading slash.
  for (std::size_t pos = 1; pos <= request.path.size();) {
    auto next = request.path.find('/', pos);
    if (next == std::string::npos) next = request.path.size();
    seg.push_back(request.path.substr(pos, next - pos));
    pos = next + 1;
  }
  const std::string op = request.operation();
  std::string operationId;
  {
    std::lock_guard lock(mutex_);
    operationId = "0HN7DOUBLE:" + std::to_string(nextOperation_++);
  }
  if (seg.size() < 3 || (seg[0] != "Public" && seg[0] != "Device") || seg[1] != "v1") {
    return jsonAnswer(404, problem(404, "Not Found", ""));
  }
  // One year ahead, matching the 365 days passed to signRequest().
  const auto validTill = isoDate(std::time(nullptr) + 365L * 86400);

  if (seg[0] == "Device") {
    if (request.clientCommonName.empty()) {
      return jsonAnswer(401, problem(401, "A device certificate is required for this operation", "DEV01"));
    }
    const long long certDevice = deviceIdOfCommonName(request.clientCommonName);
    // The id is compared as plain text without leading zeros, so "0000000042" in the certificate
    // matches "42" in the path. A common name without a device id gives -1 and is not compared.
    if (seg.size() >= 4 && certDevice >= 0 && std::to_string(certDevice) != seg[2]) {
      return jsonAnswer(403, problem(403, "The device certificate belongs to another device", "DEV02"));
    }
  }
  const auto body = request.json();
  nlohmann::ordered_json a;

  if (op == "RegisterDevice" || op == "VerifyTaxpayerInformation") {
    if (!body.is_object() || !body.contains("activationKey") || body["activationKey"] == "") {
      return jsonAnswer(422, problem(422, "Activation key is missing", "DEV03"));
    }
  }
  if (op == "RegisterDevice") {
    std::string cert;
    // A request that cannot be signed becomes a 422 with the exception's text as its detail, so
    // the exception does not escape the worker thread.
    try {
      cert = ca_->signRequest(body.value("certificateRequest", std::string()), 365);
    } catch (const std::exception& e) {
      auto p = problem(422, "Certificate request is invalid", "DEV04");
      p["detail"] = e.what();
      return jsonAnswer(422, p);
    }
    {
      std::lock_guard lock(mutex_);
      // Keyed by the certificate's common name, so registering the same name again replaces the
      // earlier certificate.
      issued_[certificateCommonName(cert)] = cert;
    }
    a["operationID"] = operationId;
    a["certificate"] = cert;
    a["certificateValidTill"] = validTill;
  } else if (op == "VerifyTaxpayerInformation") {
    a["operationID"] = operationId;
    a["taxPayerName"] = "Kestro Test Traders (Pvt) Ltd";
    a["taxPayerTIN"] = "2000123456";
    a["vatNumber"] = "220012345";
    a["deviceBranchName"] = "Harare Main";
    a["deviceBranchAddress"] = {{"province", "Harare"}, {"city", "Harare"}, {"street", "Samora Machel Avenue"},
                                {"houseNo", "12"}, {"district", "CBD"}};
    a["deviceBranchContacts"] = {{"phoneNo", "+263242700000"}, {"email", "accounts@kestro-test.co.zw"}};
  } else if (op == "GetServerCertificate") {
    // Returns the CA certificate that signed the server's own, as a list with one entry.
    a["certificate"] = nlohmann::ordered_json::array({ca_->certPem()});
    a["certificateValidTill"] = validTill;
  } else if (op == "GetConfig") {
    a["taxPayerName"] = "Kestro Test Traders (Pvt) Ltd";
    a["taxPayerTIN"] = "2000123456";
    a["vatNumber"] = "220012345";
    a["deviceSerialNo"] = "SN-001";
    a["deviceBranchName"] = "Harare Main";
    a["deviceOperatingMode"] = "Online";
    a["taxpayerDayMaxHrs"] = 24;
    a["taxpayerDayEndNotificationHrs"] = 2;
    a["qrUrl"] = "https://fdms.zimra.co.zw";
    a["applicableTaxes"] = nlohmann::ordered_json::array(
        {{{"taxID", 1}, {"taxName", "Exempt"}, {"taxValidFrom", "2023-01-01"}},
         {{"taxID", 2}, {"taxPercent", 0}, {"taxName", "Zero rate 0%"}, {"taxValidFrom", "2023-01-01"}},
         {{"taxID", 3}, {"taxPercent", 15.5}, {"taxName", "Standard rated 15.5%"}, {"taxValidFrom", "2024-01-01"}}});
    a["certificateValidTill"] = validTill;
    a["operationID"] = operationId;
  } else if (op == "GetStatus") {
    // Reports what OpenDay, CloseDay and SubmitReceipt last stored. The lock lasts to the end of
    // the branch, so the three values belong together.
    std::lock_guard lock(mutex_);
    a["fiscalDayStatus"] = dayStatus_;
    a["lastFiscalDayNo"] = lastFiscalDayNo_;
    a["lastReceiptGlobalNo"] = lastReceiptGlobalNo_;
    a["operationID"] = operationId;
  } else if (op == "OpenDay") {
    // The client's day number is taken as given, or 1 if it sends none, and GetStatus reports it
    // from then on.
    const std::int64_t dayNo = body.is_object() ? body.value("fiscalDayNo", std::int64_t{1}) : 1;
    std::lock_guard lock(mutex_);
    dayStatus_ = "FiscalDayOpened";
    lastFiscalDayNo_ = dayNo;
    a["fiscalDayNo"] = dayNo;
    a["operationID"] = operationId;
  } else if (op == "CloseDay") {
    std::lock_guard lock(mutex_);
    // The day closes at once, with no intermediate status, and its number is left in place.
    dayStatus_ = "FiscalDayClosed";
    a["operationID"] = operationId;
  } else if (op == "SubmitReceipt") {
    std::lock_guard lock(mutex_);
    if (body.is_object() && body.contains("receipt") && body["receipt"].is_object()) {
      // A receipt without a receiptGlobalNo keeps the last known number. The receipt is otherwise
      // not examined, and the signature block below is the same for each one.
      lastReceiptGlobalNo_ = body["receipt"].value("receiptGlobalNo", lastReceiptGlobalNo_);
    }
    a["receiptID"] = nextReceiptId_++;
    a["serverDate"] = isoDate(std::time(nullptr));
    a["receiptServerSignature"] = {{"certificateThumbprint", "DOUBLE"}, {"hash", "aGFzaA=="}, {"signature", "c2ln"}};
    a["operationID"] = operationId;
  } else if (op == "SubmitFile" || op == "Ping") {
    a["operationID"] = operationId;
  } else {
    return jsonAnswer(404, problem(404, "Not Found", ""));
  }
  return jsonAnswer(200, a);
}

}  // namespace kestro::peers
