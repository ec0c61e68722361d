#include "host/http/http_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/http/charset.h"
#include "tests/host_net/net_test_support.h"
#include "tests/peers/gateway_double.h"

namespace kestro::host {
namespace {

using kestro::testing::closedPort;
using kestro::testing::failureOf;
using kestro::testing::get;
using kestro::testing::ScopedEnvironment;
using kestro::testing::trusting;
using peers::GatewayDouble;
using peers::ScriptedAnswer;

ScriptedAnswer raw(int status, std::string body, std::string contentType = "text/plain") {
  ScriptedAnswer a;
  a.status = status;
  a.rawBody = std::move(body);
  a.contentType = std::move(contentType);
  return a;
}

class HttpClientTest : public ::testing::Test {
 protected:
  ScopedEnvironment env;
  GatewayDouble gateway;
  HttpEngineOptions options = trusting(gateway);
};

TEST_F(HttpClientTest, EveryStatusIsAnAnswerWithItsBodyAndDate) {
  for (int status : {200, 404, 500, 503}) {
    auto answer = raw(status, "page for " + std::to_string(status));
    answer.date = "Tue, 03 Mar 2026 08:00:00 GMT";
    gateway.script("*", answer);
    const auto r = http_request(get(gateway.baseUrl() + "/anything"), options);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.body, "page for " + std::to_string(status));
    EXPECT_EQ(r.date, "Tue, 03 Mar 2026 08:00:00 GMT");
  }
  auto noDate = raw(200, "x");
  noDate.date = "";
  gateway.script("*", noDate);
  EXPECT_EQ(http_request(get(gateway.baseUrl() + "/x"), options).date, std::nullopt);
}

TEST_F(HttpClientTest, SendsMethodHeadersAndBodyAsGiven) {
  HttpRequest r = get(gateway.baseUrl() + "/echo");
  r.method = "get";  // an extension method, sent as written
  r.headers = {{"X-Good", "one\ttab"}, {"X-Bad", "line\nfeed"}, {"Bad Name", "x"}, {"X-Delete", "a\x7f"}};
  r.body = R"({"a":1})";
  EXPECT_EQ(http_request(r, options).status, 404);
  const auto seen = gateway.requests().back();
  EXPECT_EQ(seen.method, "get");
  EXPECT_EQ(seen.header("x-good"), "one\ttab");
  EXPECT_EQ(seen.header("x-bad"), "");
  EXPECT_EQ(seen.header("x-delete"), "");
  EXPECT_EQ(seen.body, R"({"a":1})");
  EXPECT_EQ(seen.header("content-type"), "");  // none is invented for a plain body
  EXPECT_EQ(seen.header("expect"), "");

  r.method = "GE T";
  EXPECT_EQ(failureOf([&] { http_request(r, options); }), "Unsupported HTTP method: GE T");
}

TEST_F(HttpClientTest, MultipartSendsOnlyTheFilePartWithTheBase64TextItself) {
  HttpRequest r = get(gateway.baseUrl() + "/Device/v1/321/SubmitFile");
  r.method = "POST";
  r.headers = {{"Content-Type", "application/json"}};
  r.body = R"({"file":"ignored"})";
  r.multipart_file = MultipartFile{"file", "day-7-1.json", "eyJoZWFkZXIiOnt9fQ=="};
  http_request(r, options);
  const auto seen = gateway.requests().back();
  EXPECT_EQ(seen.header("content-type").rfind("multipart/form-data; boundary=", 0), 0u);
  const auto parts = peers::formParts(seen);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].name, "file");
  EXPECT_EQ(parts[0].fileName, "day-7-1.json");
  EXPECT_EQ(parts[0].contentType, "application/octet-stream");
  EXPECT_EQ(parts[0].content, "eyJoZWFkZXIiOnt9fQ==");
  EXPECT_EQ(seen.body.find("ignored"), std::string::npos);
}

TEST_F(HttpClientTest, DecodesTheBodyByItsDeclaredCharacterSet) {
  gateway.script("*", raw(200, "price \x80 5", "text/plain; charset=windows-1252"));
  EXPECT_EQ(http_request(get(gateway.baseUrl() + "/a"), options).body, "price \xE2\x82\xAC 5");
  gateway.script("*", raw(200, "caf\xC3\xA9", "text/plain; charset=klingon"));
  EXPECT_EQ(http_request(get(gateway.baseUrl() + "/b"), options).body, "caf\xC3\xA9");
}

TEST(Charset, ResolvesLabelsAndRepairsMalformedText) {
  EXPECT_EQ(decode_body("\xE9t\xE9", "text/html; charset=\"ISO-8859-1\""), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(decode_body("\x93quoted\x94", "text/plain;charset=latin1"), "\xE2\x80\x9Cquoted\xE2\x80\x9D");
  EXPECT_EQ(decode_body("\xE0\xE9", "text/plain; charset=iso-8859-2"), "\xC5\x95\xC3\xA9");
  EXPECT_EQ(decode_body("bad \xFF\xC3 end", "application/json"), "bad \xEF\xBF\xBD\xEF\xBF\xBD end");
  EXPECT_EQ(decode_body("\xE2\x82", ""), "\xEF\xBF\xBD");
  // A byte-order mark wins over the declared set.
  EXPECT_EQ(decode_body("\xEF\xBB\xBF\xC3\xA9", "text/plain; charset=windows-1252"), "\xC3\xA9");
  EXPECT_EQ(decode_body(std::string("\xFF\xFE" "A\0\xAC\x20", 6), "text/plain"), "A\xE2\x82\xAC");
  EXPECT_EQ(resolve_encoding_label(" US-ASCII "), "windows-1252");
  EXPECT_EQ(resolve_encoding_label("sjis"), "shift_jis");
  EXPECT_EQ(resolve_encoding_label("klingon"), "");
}

TEST_F(HttpClientTest, FailuresBeforeAnAnswerNameTheLabel) {
  HttpRequest r = get("https://127.0.0.1:" + std::to_string(closedPort()) + "/Device/v1/321/GetStatus");
  const auto unreachable = failureOf([&] { fdms_request(r, options); });
  EXPECT_EQ(unreachable.rfind("Could not reach FDMS: ", 0), 0u) << unreachable;
  EXPECT_NE(unreachable.find(r.url), std::string::npos) << unreachable;

  r.label = "EcoCash";
  EXPECT_EQ(failureOf([&] { http_request(r, options); }).rfind("Could not reach EcoCash: ", 0), 0u);

  r.url = "ftp://127.0.0.1/file";
  EXPECT_EQ(failureOf([&] { http_request(r, options); }).rfind("EcoCash request failed: ", 0), 0u);
  r.url = "not a url";
  EXPECT_EQ(failureOf([&] { http_request(r, options); }).rfind("EcoCash request failed: ", 0), 0u);
}

TEST_F(HttpClientTest, AServerThatNeverAnswersTimesOut) {
  ScriptedAnswer hang;
  hang.fault = ScriptedAnswer::Fault::Hang;
  gateway.script("*", hang);
  HttpRequest r = get(gateway.baseUrl() + "/slow");
  r.label = "EcoCash";
  r.timeout_secs = 20;
  auto quick = options;
  quick.time_limit = std::chrono::milliseconds(300);  // stands in for the 20 s
  const auto m = failureOf([&] { http_request(r, quick); });
  EXPECT_EQ(m.rfind("EcoCash timed out: ", 0), 0u) << m;
}

TEST_F(HttpClientTest, ABodyThatBreaksOffIsNullForAnErrorAndAFailureForASuccess) {
  ScriptedAnswer cut = raw(404, std::string(400, 'x'));
  cut.fault = ScriptedAnswer::Fault::CloseMidBody;
  gateway.script("*", cut);
  const auto r = http_request(get(gateway.baseUrl() + "/gone"), options);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, std::nullopt);
  EXPECT_TRUE(r.date.has_value());

  cut.status = 200;
  gateway.script("*", cut);
  const auto m = failureOf([&] { fdms_request(get(gateway.baseUrl() + "/Device/v1/1/GetStatus"), options); });
  EXPECT_EQ(m.rfind("FDMS request failed: ", 0), 0u) << m;
}

TEST_F(HttpClientTest, APeerThatHangsUpMidUploadIsAFailure) {
  // The body is still going out when the peer closes; the writes that follow fail, and the
  // program carries on.
  for (int round = 0; round < 3; ++round) {
    ScriptedAnswer close;
    close.fault = ScriptedAnswer::Fault::CloseOnHead;
    gateway.script("SubmitFile", close);
    HttpRequest r = get(gateway.baseUrl() + "/Device/v1/321/SubmitFile");
    r.method = "POST";
    r.body = std::string(8u << 20, 'x');
    const auto m = failureOf([&] { fdms_request(r, options); });
    EXPECT_TRUE(m.rfind("FDMS request failed: ", 0) == 0 || m.rfind("Could not reach FDMS: ", 0) == 0) << m;
  }
  EXPECT_EQ(http_request(get(gateway.baseUrl() + "/still-here"), options).status, 404);
}

TEST_F(HttpClientTest, TrustsOnlyTheCompiledInRoots) {
  // The machine's own trust settings name the double's CA; they must make no difference.
  const auto dir = std::filesystem::temp_directory_path() / ("kestro-roots-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "ca.pem") << gateway.ca().certPem();
  env.set("SSL_CERT_FILE", (dir / "ca.pem").string());
  env.set("SSL_CERT_DIR", dir.string());
  env.set("CURL_CA_BUNDLE", (dir / "ca.pem").string());
  const auto m = failureOf([&] { fdms_request(get(gateway.baseUrl() + "/Public/v1/GetServerCertificate")); });
  std::filesystem::remove_all(dir);
  EXPECT_EQ(m.rfind("Could not reach FDMS: ", 0), 0u) << m;
  EXPECT_EQ(gateway.requests().size(), 0u);
}

TEST_F(HttpClientTest, PresentsTheDeviceCertificateForMutualTls) {
  const auto device = gateway.ca().issueClient("ZIMRA-SN-001-0000000321");
  HttpRequest r = get(gateway.baseUrl() + "/Device/v1/321/GetStatus");
  r.client_cert_pem = device.certPem;
  r.client_key_pem = device.keyPem;
  EXPECT_EQ(fdms_request(r, options).status, 200);
  EXPECT_EQ(gateway.requests().back().clientCommonName, "ZIMRA-SN-001-0000000321");

  // The same request without the certificate is refused by the gateway.
  r.client_cert_pem.reset();
  EXPECT_EQ(fdms_request(r, options).status, 401);
  EXPECT_EQ(gateway.requests().back().clientCommonName, "");
}

TEST_F(HttpClientTest, APeerDemandingACertificateRefusesTheHandshakeWithoutOne) {
  GatewayDouble strict({.tls = true, .requireClientCertAtHandshake = true});
  const auto m = failureOf([&] { fdms_request(get(strict.baseUrl() + "/Device/v1/321/GetStatus"), trusting(strict)); });
  EXPECT_EQ(m.rfind("Could not reach FDMS: ", 0), 0u) << m;
  EXPECT_EQ(strict.requests().size(), 0u);

  // A certificate from a CA the gateway does not know fares no better.
  peers::TestCa stranger("Stranger CA");
  const auto foreign = stranger.issueClient("ZIMRA-SN-001-0000000321");
  HttpRequest r = get(strict.baseUrl() + "/Device/v1/321/GetStatus");
  r.client_cert_pem = foreign.certPem;
  r.client_key_pem = foreign.keyPem;
  EXPECT_EQ(failureOf([&] { fdms_request(r, trusting(strict)); }).rfind("Could not reach FDMS: ", 0), 0u);
  EXPECT_EQ(strict.requests().size(), 0u);
}

TEST_F(HttpClientTest, PlainHttpIsRefusedForTheGatewayAndForCredentials) {
  GatewayDouble plain({.tls = false});
  const auto m = failureOf([&] { fdms_request(get(plain.baseUrl() + "/Public/v1/321/RegisterDevice")); });
  EXPECT_EQ(m, "FDMS request failed: refusing to send over plain http (" + plain.baseUrl() +
                   "/Public/v1/321/RegisterDevice); this request goes only over https");

  const auto device = gateway.ca().issueClient("ZIMRA-SN-001-0000000321");
  HttpRequest withCert = get(plain.baseUrl() + "/x");
  withCert.client_cert_pem = device.certPem;
  withCert.client_key_pem = device.keyPem;
  EXPECT_EQ(failureOf([&] { http_request(withCert); }).rfind("The server request failed: refusing", 0), 0u);
  HttpRequest withAuth = get(plain.baseUrl() + "/x");
  withAuth.headers = {{"Authorization", "Bearer secret-token"}};
  const auto authFailure = failureOf([&] { http_request(withAuth); });
  EXPECT_EQ(authFailure.rfind("The server request failed: refusing", 0), 0u);
  EXPECT_EQ(authFailure.find("secret-token"), std::string::npos);
  HttpRequest withUser = get("http://user:hunter2@127.0.0.1:" + std::to_string(plain.port()) + "/x");
  const auto userFailure = failureOf([&] { http_request(withUser); });
  EXPECT_EQ(userFailure.rfind("The server request failed: refusing", 0), 0u);
  EXPECT_EQ(userFailure.find("hunter2"), std::string::npos);
  EXPECT_EQ(plain.connectionsAccepted(), 0);

  // Without credentials plain http is still spoken.
  EXPECT_EQ(http_request(get(plain.baseUrl() + "/open")).status, 404);
  EXPECT_EQ(plain.connectionsAccepted(), 1);
}

ScriptedAnswer redirect(int status, const std::string& location) {
  ScriptedAnswer a = raw(status, "");
  a.headers = {{"Location", location}};
  return a;
}

TEST_F(HttpClientTest, FollowsRedirectsOnTheSameHostOnly) {
  gateway.script("start", redirect(302, "/Device/v1/321/GetStatus"));
  gateway.script("GetStatus", raw(200, "arrived"));
  HttpRequest r = get(gateway.baseUrl() + "/start");
  r.method = "POST";
  r.body = "{}";
  EXPECT_EQ(http_request(r, options).body, "arrived");
  EXPECT_EQ(gateway.requests().back().method, "GET");  // 302 after POST asks again with GET

  gateway.script("keep", redirect(307, "/kept"));
  gateway.script("kept", raw(200, "kept"));
  r.url = gateway.baseUrl() + "/keep";
  EXPECT_EQ(http_request(r, options).body, "kept");
  EXPECT_EQ(gateway.requests().back().method, "POST");
  EXPECT_EQ(gateway.requests().back().body, "{}");

  gateway.script("down", redirect(301, "http://127.0.0.1:" + std::to_string(gateway.port()) + "/plain"));
  EXPECT_NE(failureOf([&] { http_request(get(gateway.baseUrl() + "/down"), options); }).find("leaves https"),
            std::string::npos);
  gateway.script("away", redirect(302, "https://localhost:" + std::to_string(gateway.port()) + "/elsewhere"));
  EXPECT_NE(failureOf([&] { http_request(get(gateway.baseUrl() + "/away"), options); }).find("another host"),
            std::string::npos);
  EXPECT_TRUE(gateway.requestsFor("plain").empty());
  EXPECT_TRUE(gateway.requestsFor("elsewhere").empty());

  for (int i = 0; i < 11; ++i) gateway.script("loop", redirect(302, "/loop"));
  const auto m = failureOf([&] { http_request(get(gateway.baseUrl() + "/loop"), options); });
  EXPECT_EQ(m.rfind("The server request failed: Maximum (10) redirects followed", 0), 0u) << m;
  EXPECT_EQ(gateway.requestsFor("loop").size(), 11u);
}

TEST_F(HttpClientTest, ProxiesComeOnlyFromTheEnvironment) {
  GatewayDouble proxy({.tls = false});
  GatewayDouble direct({.tls = false});
  const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());

  env.set("http_proxy", proxyUrl);
  http_request(get("http://shop-gateway.test/ping"));
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests().back().target, "http://shop-gateway.test/ping");

  env.set("http_proxy", std::nullopt);
  env.set("HTTP_PROXY", proxyUrl);
  http_request(get("http://shop-gateway.test/pong"));
  EXPECT_EQ(proxy.requests().back().target, "http://shop-gateway.test/pong");

  env.set("NO_PROXY", "127.0.0.1");
  http_request(get(direct.baseUrl() + "/straight"));
  EXPECT_EQ(direct.requests().size(), 1u);
  EXPECT_EQ(proxy.requests().size(), 2u);

  env.set("NO_PROXY", std::nullopt);
  env.set("HTTP_PROXY", std::nullopt);
  env.set("HTTPS_PROXY", proxyUrl);
  const auto m = failureOf([&] { fdms_request(get(gateway.baseUrl() + "/Device/v1/1/GetStatus"), options); });
  EXPECT_FALSE(m.empty());
  ASSERT_EQ(proxy.requests().size(), 3u);
  EXPECT_EQ(proxy.requests().back().method, "CONNECT");
  EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(HttpClientTest, CommandsReadTheRequestLikeTheBridge) {
  const nlohmann::json args = {{"request",
                                {{"method", "GET"},
                                 {"url", gateway.baseUrl() + "/Device/v1/1/GetStatus"},
                                 {"headers", {{"Accept", "application/json"}}},
                                 {"unknown_key", 1},
                                 {"timeout_secs", nullptr}}}};
  const auto answer = fdms_request_command(args, options);
  EXPECT_EQ(answer["status"], 401);
  EXPECT_TRUE(answer["body"].is_string());
  EXPECT_TRUE(answer["date"].is_string());

  auto without = [&](const char* key) {
    nlohmann::json a = args;
    a["request"].erase(key);
    return failureOf([&] { fdms_request_command(a, options); });
  };
  EXPECT_EQ(without("method"), "invalid args `request` for command `fdms_request`: missing field `method`");
  EXPECT_EQ(without("url"), "invalid args `request` for command `fdms_request`: missing field `url`");
  EXPECT_EQ(failureOf([&] { http_request_command(nlohmann::json::object(), options); }),
            "invalid args `request` for command `http_request`: command http_request missing required key request");
  nlohmann::json negative = args;
  negative["request"]["timeout_secs"] = -1;
  EXPECT_EQ(failureOf([&] { http_request_command(negative, options); }),
            "invalid args `request` for command `http_request`: invalid value: integer `-1`, expected u64");
  EXPECT_TRUE(gateway.requests().size() == 1u);
}

}  // namespace
}  // namespace kestro::host
