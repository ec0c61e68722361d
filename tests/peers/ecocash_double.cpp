/*
 * Answers payment requests over HTTP or HTTPS on loopback from state kept in memory, so a test can
 * decide how each payment goes. The server's workers turn an incoming request into a call record
 * and pass it to answer(), which classifies it, records it, checks the credentials and then picks
 * a scripted or computed reply. Scripts, recorded calls and transactions are shared between those
 * workers and the test thread, so one mutex guards them. Scripts belong to a reference and are
 * best set before its first request, because queued answers and pending counts are used up as
 * requests arrive.
 */
#include "tests/peers/ecocash_double.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "base/base64.h"
#include "host/http/http_server.h"

namespace kestro::peers {

using nlohmann::json;

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::int64_t steadyNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

EcocashReply jsonReply(int status, const json& body) { return {status, body.dump(), "application/json", "", 0}; }

}  // namespace

std::string EcocashCall::header(const std::string& lowerName) const {
  auto it = headers.find(lowerName);
  return it == headers.end() ? std::string() : it->second;
}

EcocashDouble::EcocashDouble() : EcocashDouble(Options{}) {}

EcocashDouble::EcocashDouble(Options options)
    : options_(std::move(options)), ca_(std::make_unique<TestCa>("EcoCash Double Test CA")) {
  // The clock is called from answer() while the mutex is held, so a clock passed in by a test must
  // not call back into script(), calls() or another method that locks.
  if (!options_.nowMs) options_.nowMs = steadyNow;
  const IssuedIdentity identity = ca_->issueServer("127.0.0.1", {"127.0.0.1"}, {"localhost"});
  host::http::ServerLimits limits;
  limits.workers = 4;
  server_ = options_.tls ? std::make_unique<host::http::BoundedServer>(limits, serverTlsContext(identity))
                         : std::make_unique<host::http::BoundedServer>(limits);
  const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    EcocashCall call;
    call.method = req.method;
    call.path = req.path;
    // Names are stored in lower case because header() compares them exactly; if a header is
    // repeated, the last value is kept.
    for (const auto& [name, value] : req.headers) call.headers[lower(name)] = value;
    call.body = req.body;
    const EcocashReply reply = answer(call);
    // The wait comes after answer() has returned and released the mutex, so a late reply holds up
    // one of the four workers but not the recorded state.
    if (reply.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
    res.status = reply.status;
    if (!reply.location.empty()) res.set_header("Location", reply.location);
    res.set_content(reply.body, reply.contentType);
  };
  server_->routes().Get(".*", handle);
  server_->routes().Post(".*", handle);
  // Port 0 lets the system choose a free port. Binding before the thread starts means port_ is set
  // by the time the constructor returns and baseUrl() can be used.
  port_ = server_->bind("127.0.0.1", 0);
  thread_ = std::thread([this] { server_->run(); });
}

EcocashDouble::~EcocashDouble() {
  // The server has to be told to stop first, since join() waits for run() to return.
  server_->stop();
  thread_.join();
}

std::string EcocashDouble::baseUrl(const std::string& host) const {
  return (options_.tls ? "https://" : "http://") + host + ":" + std::to_string(port_) + options_.basePath;
}

void EcocashDouble::script(const std::string& reference, EcocashScript script) {
  std::lock_guard lock(mutex_);
  scripts_[reference] = std::move(script);
}

void EcocashDouble::scriptNext(EcocashScript script) {
  std::lock_guard lock(mutex_);
  next_.push_back(std::move(script));
}

std::vector<EcocashCall> EcocashDouble::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<EcocashCall> EcocashDouble::callsFor(const std::string& reference) const {
  std::vector<EcocashCall> out;
  // calls() takes the lock and returns a copy, so this method must not lock as well: the mutex is
  // not recursive.
  for (auto& c : calls()) {
    if (c.reference == reference) out.push_back(c);
  }
  return out;
}

// Removes both kinds of waiting, also from scripts not yet given to a reference. Queued replies
// stay, and are still given before the final status.
void EcocashDouble::releaseAll() {
  std::lock_guard lock(mutex_);
  for (auto& [reference, script] : scripts_) {
    script.pendingPolls = 0;
    script.confirmAtMs.reset();
  }
  for (auto& script : next_) {
    script.pendingPolls = 0;
    script.confirmAtMs.reset();
  }
}

int EcocashDouble::refundsPaid(const std::string& reference) const {
  std::lock_guard lock(mutex_);
  auto it = refundsPaid_.find(reference);
  return it == refundsPaid_.end() ? 0 : it->second;
}

EcocashReply EcocashDouble::answer(EcocashCall& call) {
  std::lock_guard lock(mutex_);
  const std::string& base = options_.basePath;
  // A path outside the base leaves this empty, which matches no operation and ends as kind
  // "other".
  std::string rest = call.path.starts_with(base) ? call.path.substr(base.size()) : std::string();
  const json body = json::parse(call.body, nullptr, false);
  if (call.method == "POST" && rest == "/transactions/amount/") call.kind = "charge";
  else if (call.method == "POST" && rest == "/transactions/refund/") call.kind = "refund";
  else if (call.method == "GET" && rest.find("/transactions/amount/") != std::string::npos) call.kind = "status";
  else call.kind = "other";
  if (call.kind == "charge" || call.kind == "refund") {
    if (body.is_object() && body.contains("clientCorrelator") && body["clientCorrelator"].is_string()) {
      call.reference = body["clientCorrelator"].get<std::string>();
    }
  } else if (call.kind == "status") {
    // The reference is what follows the last slash: "/26377/transactions/amount/R1" gives "R1".
    call.reference = rest.substr(rest.rfind('/') + 1);
  }
  // Recorded before the credentials are checked, so calls() also shows requests that were answered
  // 401 or 404.
  calls_.push_back(call);

  const std::string expected =
      "Basic " + base::encodeBase64(options_.username + ":" + options_.password);
  if (call.header("authorization") != expected) {
    return jsonReply(401, {{"statusCode", "401"}, {"statusMessage", "Unauthorized"}});
  }
  if (call.kind == "other") return jsonReply(404, {{"statusMessage", "No such operation"}});

  // The first authorised call with an unknown reference takes the oldest waiting script, whichever
  // of the three operations it is. References set through script() are already in the map and use
  // none up.
  if (!call.reference.empty() && scripts_.count(call.reference) == 0 && !next_.empty()) {
    scripts_[call.reference] = std::move(next_.front());
    next_.pop_front();
  }
  EcocashScript& script = scripts_[call.reference];
  std::deque<EcocashReply>& queued =
      call.kind == "charge" ? script.charge : call.kind == "refund" ? script.refund : script.status;
  // A refund scripted to answer late is paid before its answer goes out, as a real one would be.
  std::optional<EcocashReply> scripted;
  if (!queued.empty()) {
    scripted = queued.front();
    queued.pop_front();
    // A queued reply normally goes out unchanged and records no transaction, so a charge answered
    // this way is unknown to a later status question. A queued 200 for a refund instead carries
    // on, so that the refund is counted as paid; only its delay is used.
    if (scripted->status != 200 || call.kind != "refund") return *scripted;
  }

  if (call.kind == "charge" || call.kind == "refund") {
    // Charges and refunds share this map, so a refund needs a clientCorrelator of its own and not
    // that of the charge.
    if (transactions_.count(call.reference) != 0) {
      return jsonReply(400, {{"statusMessage", "Duplicate clientCorrelator: " + call.reference}});
    }
    const std::string id = (call.kind == "refund" ? "RF" : "MP") + std::to_string(nextId_++);
    const std::string msisdn = body.is_object() ? body.value("endUserId", "") : "";
    transactions_[call.reference] = {id, msisdn, call.kind == "refund"};
    if (call.kind == "refund") {
      ++refundsPaid_[call.reference];
      EcocashReply reply = jsonReply(200, {{"status", "SUCCESS"}, {"transactionId", id}, {"clientCorrelator", call.reference}});
      if (scripted) reply.delayMs = scripted->delayMs;
      return reply;
    }
    return jsonReply(200, {{"status", "PENDING"}, {"transactionId", id}, {"clientCorrelator", call.reference}});
  }

  // A status question.
  auto known = transactions_.find(call.reference);
  if (known == transactions_.end()) return jsonReply(404, {{"statusMessage", "Transaction not found"}});
  const std::string& id = known->second.id;
  if (!known->second.refund) {
    // With pendingPolls at 2, the first two questions get PENDING and the third goes on to the
    // clock check. While polls remain, confirmAtMs is not looked at, so both conditions must be
    // met before the final status is given.
    if (script.pendingPolls > 0) {
      --script.pendingPolls;
      return jsonReply(200, {{"status", "PENDING"}, {"transactionId", id}});
    }
    if (script.confirmAtMs && options_.nowMs() < *script.confirmAtMs) {
      return jsonReply(200, {{"status", "PENDING"}, {"transactionId", id}});
    }
  }
  json answer{{"status", known->second.refund ? std::string("SUCCESS") : script.finalStatus}, {"transactionId", id}};
  if (!script.finalMessage.empty()) answer["statusMessage"] = script.finalMessage;
  return jsonReply(200, answer);
}

}  // namespace kestro::peers
