// The fault proxy the relay client's tests stand between the till and the relay: each fault does
// what it says, and without one the relay answers through it unchanged.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/peers/fault_proxy.h"
#include "tests/relay/relay_test_support.h"

namespace kestro::relay_tests {
namespace {

// Sends requests through the proxy to a running relay, first with nothing queued and then with
// faults lined up. Each queued fault is used up by one request, in the order of queueing, so the
// order of the calls below must match. Once the queue is empty, requests reach the relay again.
class RelayFaultProxy : public RelayTest {};

TEST_F(RelayFaultProxy, PassesRequestsOnOrAnswersWithTheQueuedFault) {
  peers::FaultProxy proxy(relay->port());
  // Uses the host's own HTTP engine, so the faults are seen as the client would see them.
  auto through = [&](const std::string& method, const std::string& path, const std::optional<std::string>& body,
                     const std::optional<std::string>& token = {}) {
    host::HttpRequest request;
    request.method = method;
    request.url = proxy.baseUrl() + path;
    request.headers = {{"apikey", testing::RELAY_CLIENT_KEY}, {"Content-Type", "application/json"}};
    if (token) request.headers.emplace_back("Authorization", "Bearer " + *token);
    request.body = body;
    host::HttpEngineOptions options;
    // The engine has to be told to trust the proxy's certificate, as the TLS connection ends at
    // the proxy.
    options.extra_trusted_pem = proxy.caPem();
    return host::send_http_request(request, "the Kestro relay", true, options);
  };
  const host::HttpResponse signup = through("POST", "/auth/v1/signup", "{}");
  ASSERT_EQ(signup.status, 200);
  const std::string token = json::parse(*signup.body)["access_token"];
  // A device that has just signed up has no links, so the relay's true answer is an empty list.
  EXPECT_EQ(through("GET", "/rest/v1/links?select=phone_device,linked_at", std::nullopt, token).body, "[]");

  proxy.queue(peers::Fault::answer(400, R"({"msg":"x"})"));
  proxy.queue(peers::Fault::html(500, "<html><body>Bad gateway</body></html>"));
  proxy.queue(peers::Fault::slow(300));
  EXPECT_EQ(through("GET", "/health", std::nullopt).body, R"({"msg":"x"})");
  const host::HttpResponse html = through("GET", "/health", std::nullopt);
  EXPECT_EQ(html.status, 500);
  EXPECT_NE(html.body->find("Bad gateway"), std::string::npos);
  const auto start = std::chrono::steady_clock::now();
  // The slow fault only delays: the relay's 200 still arrives, after at least 300 ms.
  EXPECT_EQ(through("GET", "/health", std::nullopt).status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  proxy.queue(peers::Fault::cutBody());
  EXPECT_THROW(through("GET", "/health", std::nullopt), host::HttpError);
  // The cut body spoiled one request only, and the next is answered normally.
  EXPECT_EQ(through("GET", "/health", std::nullopt).status, 200);
}

}  // namespace
}  // namespace kestro::relay_tests
