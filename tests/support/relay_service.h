// The relay service for tests: `kestro-relay`'s service and server in this process, over a fresh
// database of the program's private PostgreSQL cluster (pg_cluster.h), speaking HTTPS on
// loopback with a certificate of a throwaway test CA, on a clock the test moves. `call` makes
// each request as the till does: a fresh HTTPS connection through the host's request engine.
//
//   kestro::testing::RelayUnderTest relay;       // in SetUp, after checking the cluster is there
//   auto till = relay.signup();                   // an anonymous device with its tokens
//   auto reply = relay.call("POST", "/rest/v1/rpc/register_shop", json::object(), till.access);
//   relay.db().exec("SELECT count(*) FROM packages");  // the database itself, to check or to fault
//
// The rates are unlimited unless the limits given say otherwise. Not thread-safe to construct;
// `call` may be used from many threads.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/base64.h"
#include "base/clock.h"
#include "host/http/http_client.h"
#include "relay/pg.h"
#include "relay/schema.h"
#include "relay/server.h"
#include "relay/service.h"
#include "relay/tokens.h"
#include "tests/peers/test_pki.h"
#include "tests/support/pg_cluster.h"

namespace kestro::testing {

inline constexpr const char* RELAY_CLIENT_KEY = "kestro_pk_test_0123456789abcdefghijklmnopqrstuv";
inline constexpr const char* RELAY_SECRET = "a token-signing secret for tests only, 32+ bytes";
// 2026-12-17T08:00:00Z
inline constexpr std::int64_t RELAY_TEST_START_MS = 1797494400000;

inline relay::RelayLimits unlimitedRates() {
  relay::RelayLimits l;
  l.devicePerMinute = 0;
  l.addressPerMinute = 0;
  return l;
}

class RelayUnderTest {
 public:
  struct Reply {
    long status = 0;
    nlohmann::json json;  // null when the body is empty or not JSON
    std::string body;
  };
  struct Device {
    std::string id;
    std::string access;
    std::string refresh;
  };

  explicit RelayUnderTest(relay::RelayLimits limits = unlimitedRates())
      : clock(RELAY_TEST_START_MS),
        conninfo_(PgCluster::shared().freshDatabase()),
        ca_("Relay Test CA"),
        identity_(ca_.issueServer("127.0.0.1", {"127.0.0.1"}, {"localhost"})),
        db_(conninfo_),
        pool_(conninfo_, 8),
        tokens_(RELAY_SECRET),
        service_(pool_, tokens_, RELAY_CLIENT_KEY, clock, limits) {
    relay::upgradeSchema(db_);
    server_ = std::make_unique<relay::RelayServer>(service_, relay::relayServerLimits(service_, 8),
                                                   peers::serverTlsContext(identity_));
    port_ = server_->bind("127.0.0.1", 0);
    thread_ = std::thread([this] { server_->run(); });
  }
  ~RelayUnderTest() {
    server_->stop();
    thread_.join();
  }
  RelayUnderTest(const RelayUnderTest&) = delete;
  RelayUnderTest& operator=(const RelayUnderTest&) = delete;

  std::string baseUrl() const { return "https://127.0.0.1:" + std::to_string(port_); }
  unsigned short port() const { return port_; }
  const std::string& caPem() const { return ca_.certPem(); }
  const peers::IssuedIdentity& identity() const { return identity_; }
  const std::string& conninfo() const { return conninfo_; }
  relay::PgConnection& db() { return db_; }
  relay::RelayService& service() { return service_; }

  Reply call(const std::string& method, const std::string& path, const std::optional<nlohmann::json>& body = {},
             const std::optional<std::string>& token = {},
             const std::optional<std::string>& apikey = std::string(RELAY_CLIENT_KEY)) const {
    return callRaw(method, path, body ? std::optional<std::string>(body->dump()) : std::nullopt, token, apikey);
  }
  Reply callRaw(const std::string& method, const std::string& path, const std::optional<std::string>& body,
                const std::optional<std::string>& token = {},
                const std::optional<std::string>& apikey = std::string(RELAY_CLIENT_KEY)) const {
    host::HttpRequest request;
    request.method = method;
    request.url = baseUrl() + path;
    if (apikey) request.headers.emplace_back("apikey", *apikey);
    request.headers.emplace_back("Content-Type", "application/json");
    if (token) request.headers.emplace_back("Authorization", "Bearer " + *token);
    request.body = body;
    request.label = "the Kestro relay";
    request.timeout_secs = 30;
    host::HttpEngineOptions options;
    options.extra_trusted_pem = caPem();
    const host::HttpResponse response = host::send_http_request(request, "the Kestro relay", true, options);
    Reply reply;
    reply.status = response.status;
    reply.body = response.body.value_or("");
    reply.json = nlohmann::json::parse(reply.body, nullptr, false);
    if (reply.json.is_discarded()) reply.json = nullptr;
    return reply;
  }
  Reply rpc(const std::string& name, const nlohmann::json& args, const std::string& token) const {
    return call("POST", "/rest/v1/rpc/" + name, args, token);
  }

  Device signup() const {
    const Reply r = call("POST", "/auth/v1/signup", nlohmann::json::object());
    if (r.status != 200) throw std::runtime_error("signup failed: " + r.body);
    return {r.json["user"]["id"], r.json["access_token"], r.json["refresh_token"]};
  }
  // Public keys of 32 bytes, different for each `seed`.
  static std::string key(char seed) { return base::encodeBase64(std::string(32, seed)); }

  Device till(const std::string& label = "Till") const {
    Device d = signup();
    expectOk(rpc("register_device", {{"p_kind", "till"}, {"p_sign_pub", key('s')}, {"p_box_pub", key('b')}, {"p_label", label}}, d.access));
    return d;
  }
  Device phone(const std::string& label = "Phone") const {
    Device d = signup();
    expectOk(rpc("register_device", {{"p_kind", "phone"}, {"p_sign_pub", key('S')}, {"p_box_pub", key('B')}, {"p_label", label}}, d.access));
    return d;
  }
  std::string shop(const Device& till) const {
    const Reply r = rpc("register_shop", nlohmann::json::object(), till.access);
    if (r.status != 200 || !r.json.is_string()) throw std::runtime_error("register_shop failed: " + r.body);
    return r.json;
  }
  // Offers a fresh code for the shop and has the phone claim it.
  void link(const Device& till, const std::string& shop, const Device& phone) const {
    const std::string token = relay::randomToken(24);
    expectOk(rpc("offer_link", {{"p_shop", shop}, {"p_token_hash", relay::sha256Hex(token)}}, till.access));
    expectOk(rpc("claim_link", {{"p_shop", shop}, {"p_token", token}}, phone.access));
  }
  Reply send(const Device& from, const std::string& shop, const std::string& to, const std::string& kind,
             std::int64_t seq, const std::string& body = "c2VhbGVk") const {
    return rpc("send_package", {{"p_shop", shop}, {"p_to", to}, {"p_kind", kind}, {"p_seq", seq}, {"p_body", body}},
               from.access);
  }
  std::int64_t count(const std::string& sql, const relay::PgParams& params = {}) {
    return db_.exec(sql, params).integer(0, 0);
  }

  base::TestClock clock;

 private:
  static void expectOk(const Reply& r) {
    if (r.status >= 300) throw std::runtime_error("relay refused: " + std::to_string(r.status) + " " + r.body);
  }

  std::string conninfo_;
  peers::TestCa ca_;
  peers::IssuedIdentity identity_;
  relay::PgConnection db_;
  relay::PgPool pool_;
  relay::AccessTokens tokens_;
  relay::RelayService service_;
  std::unique_ptr<relay::RelayServer> server_;
  unsigned short port_ = 0;
  std::thread thread_;
};

}  // namespace kestro::testing
