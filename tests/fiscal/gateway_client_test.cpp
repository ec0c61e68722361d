#include "app/fiscal/gateway_client.h"

#include <gtest/gtest.h>

#include <deque>

#include "app/fiscal/receipt_error.h"

namespace kestro::fiscal {
namespace {

using Json = nlohmann::ordered_json;

// A transport double: answers from a queue and keeps every call it was handed.
struct ScriptedTransport {
  std::deque<FdmsAnswer> answers;
  std::vector<FdmsCall> calls;
  std::optional<std::string> failWith;

  FdmsTransport transport() {
    return [this](const FdmsCall& call) {
      calls.push_back(call);
      if (failWith) throw FiscalError(*failWith);
      if (answers.empty()) return FdmsAnswer{200, Json::object(), std::nullopt};
      FdmsAnswer a = answers.front();
      answers.pop_front();
      return a;
    };
  }
};

FdmsClientConfig config(std::string base = "https://fdms.test") {
  return FdmsClientConfig{std::move(base), 321, "Kestro POS", "1.0"};
}

template <class F>
FdmsError errorOf(F&& fn) {
  try {
    fn();
  } catch (const FdmsError& e) {
    return e;
  }
  ADD_FAILURE() << "no FdmsError";
  return FdmsError("", -1, std::nullopt, false);
}

TEST(FdmsClient, BuildsEachOperationsAddress) {
  ScriptedTransport t;
  FdmsClient plain(config("https://fdms.test"), t.transport());
  FdmsClient slashes(config("https://fdms.test///"), t.transport());
  for (const char* op : {"GetStatus", "RegisterDevice", "GetServerCertificate"}) {
    EXPECT_EQ(plain.operationUrl(op), slashes.operationUrl(op));
  }
  EXPECT_EQ(plain.operationUrl("GetStatus"), "https://fdms.test/Device/v1/321/GetStatus");
  EXPECT_EQ(plain.operationUrl("RegisterDevice"), "https://fdms.test/Public/v1/321/RegisterDevice");
  EXPECT_EQ(plain.operationUrl("VerifyTaxpayerInformation"), "https://fdms.test/Public/v1/321/VerifyTaxpayerInformation");
  EXPECT_EQ(plain.operationUrl("GetServerCertificate"), "https://fdms.test/Public/v1/GetServerCertificate");
  EXPECT_EQ(plain.operationUrl("GetStatus", {{"a", "x y&z"}, {"empty", ""}, {"absent", std::nullopt}, {"b", "2"}}),
            "https://fdms.test/Device/v1/321/GetStatus?a=x%20y%26z&b=2");
}

TEST(FdmsClient, SendsTheGatewaysHeadersAndBodies) {
  ScriptedTransport t;
  FdmsClient client(FdmsClientConfig{"https://fdms.test", 321, "Kestro POS", "2.3"}, t.transport());
  client.getStatus();
  ASSERT_EQ(t.calls.size(), 1u);
  const auto& call = t.calls[0];
  EXPECT_EQ(call.method, "GET");
  EXPECT_EQ(call.body, "{}");
  const std::vector<std::pair<std::string, std::string>> expected = {{"Content-Type", "application/json"},
                                                                     {"Accept", "application/json"},
                                                                     {"DeviceModelName", "Kestro POS"},
                                                                     {"DeviceModelVersion", "2.3"}};
  EXPECT_EQ(call.headers, expected);

  client.openDay("2026-03-01T07:00:00", 12);
  EXPECT_EQ(t.calls.back().body, R"({"fiscalDayOpened":"2026-03-01T07:00:00","fiscalDayNo":12})");
  client.closeDay(12, R"([{"fiscalCounterType":"SaleByTax","fiscalCounterValue":115.50}])", {"h", "s"}, 3);
  EXPECT_EQ(t.calls.back().body,
            R"({"fiscalDayNo":12,"fiscalDayCounters":[{"fiscalCounterType":"SaleByTax","fiscalCounterValue":115.50}],)"
            R"("fiscalDayDeviceSignature":{"hash":"h","signature":"s"},"receiptCounter":3})");
  client.submitReceipt(R"({"deviceID":321,"receiptTotal":115.50})");
  EXPECT_EQ(t.calls.back().body, R"({"receipt":{"deviceID":321,"receiptTotal":115.50}})");

  client.submitFile(R"({"header":{}})", "day-12-1.json");
  ASSERT_TRUE(t.calls.back().multipartFile.has_value());
  EXPECT_EQ(t.calls.back().multipartFile->field, "file");
  EXPECT_EQ(t.calls.back().multipartFile->fileName, "day-12-1.json");
  EXPECT_EQ(t.calls.back().multipartFile->base64, "eyJoZWFkZXIiOnt9fQ==");
}

TEST(FdmsClient, TurnsFailedAnswersIntoErrorsWithTheirRetryRule) {
  struct Case {
    int status;
    Json body;
    std::string message;
    std::optional<std::string> code;
    bool retryable;
  };
  const std::vector<Case> cases = {
      {400,
       Json::parse(R"({"errorMessage":"Bad receipt","errors":{"receiptTotal":["must equal payments"]},"errorCode":"RCPT039"})"),
       "Bad receipt | receiptTotal: must equal payments | (RCPT039)", "RCPT039", false},
      {503, nullptr, "FDMS returned 503", std::nullopt, true},
      {422, Json::parse(R"({"title":"Day not open","errorCode":"FISC01"})"), "Day not open | (FISC01)", "FISC01", true},
      {422, Json::parse(R"({"detail":"Detail wins over title","title":"Title"})"), "Detail wins over title",
       std::nullopt, false},
      {408, Json::object(), "FDMS returned 408", std::nullopt, true},
      {429, Json::object(), "FDMS returned 429", std::nullopt, true},
      {401, Json::parse(R"({"errors":["a list is not read"],"title":"Unauthorized"})"), "Unauthorized", std::nullopt,
       false},
      {400, Json::parse(R"({"errors":{"a":"one","b":["x","y"]}})"), "a: one | b: x y", std::nullopt, false},
  };
  for (const auto& c : cases) {
    ScriptedTransport t;
    t.answers.push_back({c.status, c.body, std::nullopt});
    FdmsClient client(config(), t.transport());
    const auto e = errorOf([&] { client.call("SubmitReceipt", Json::object()); });
    EXPECT_EQ(std::string(e.what()), c.message);
    EXPECT_EQ(e.status(), c.status);
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(e.retryable(), c.retryable) << c.message;
  }
}

TEST(FdmsClient, ATransportFailureIsNoConnection) {
  ScriptedTransport t;
  t.failWith = "Could not reach FDMS: Could not resolve host: fdms.test (https://fdms.test/Device/v1/321/GetStatus)";
  FdmsClient client(config(), t.transport());
  const auto e = errorOf([&] { client.getStatus(); });
  EXPECT_EQ(std::string(e.what()), *t.failWith);
  EXPECT_EQ(e.status(), 0);
  EXPECT_EQ(e.code(), std::nullopt);
  EXPECT_TRUE(e.retryable());
}

TEST(FdmsClient, KeepsTheServerDateOfEveryAnswerThatHasOne) {
  ScriptedTransport t;
  t.answers = {{200, nullptr, "Sun, 01 Mar 2026 10:00:00 GMT"},
               {200, Json::object(), std::nullopt},
               {500, nullptr, "Sun, 01 Mar 2026 10:05:00 GMT"}};
  FdmsClient client(config(), t.transport());
  EXPECT_EQ(client.serverDate(), std::nullopt);
  EXPECT_EQ(client.call("GetStatus", Json::object()), Json::object());  // an empty success is {}
  EXPECT_EQ(client.serverDate(), "Sun, 01 Mar 2026 10:00:00 GMT");
  client.call("GetStatus", Json::object());
  EXPECT_EQ(client.serverDate(), "Sun, 01 Mar 2026 10:00:00 GMT");
  EXPECT_THROW(client.call("GetStatus", Json::object()), FdmsError);
  EXPECT_EQ(client.serverDate(), "Sun, 01 Mar 2026 10:05:00 GMT");
}

TEST(FdmsClient, ReadsTheOperationsAnswers) {
  ScriptedTransport t;
  t.answers = {
      {200, Json::object(), std::nullopt},
      {200, Json::parse(R"({"fiscalDayStatus":"FiscalDayOpened","lastReceiptGlobalNo":45,"lastFiscalDayNo":7,
                           "fiscalDayClosingErrorCode":"CountersMismatch"})"),
       std::nullopt},
      {200, Json::object(), std::nullopt},
      {200, Json::parse(R"({"receiptID":9001,"serverDate":"2026-03-01T10:15:02","receiptServerSignature":{"hash":"aA=="},
                           "validationErrors":[{"validationErrorCode":"RCPT020","validationErrorColor":"Gray",
                           "validationErrorDescription":"Invoice date is later than now"},
                           {"validationErrorCode":"RCPT015","validationErrorColor":"Yellow"}]})"),
       std::nullopt},
      {200, Json::parse(R"({"operationID":"op-1"})"), std::nullopt},
      {200, Json::parse(R"({"certificateValidTill":"2027-03-01"})"), std::nullopt},
      {200, Json::parse(R"({"taxPayerName":"Shop","deviceBranchAddress":{"city":"Harare"}})"), std::nullopt},
  };
  FdmsClient client(config(), t.transport());
  EXPECT_EQ(client.getStatus().fiscalDayStatus, "Unknown");
  const auto status = client.getStatus();
  EXPECT_EQ(status.fiscalDayStatus, "FiscalDayOpened");
  EXPECT_EQ(status.lastReceiptGlobalNo, 45);
  EXPECT_EQ(status.lastFiscalDayNo, 7);
  EXPECT_EQ(status.closingErrorCode, "CountersMismatch");
  EXPECT_EQ(client.openDay("2026-03-01T07:00:00", 8), 8);  // the day sent when the answer has none

  const auto receipt = client.submitReceipt("{}");
  EXPECT_EQ(receipt.receiptID, 9001);
  EXPECT_EQ(receipt.serverSignature, Json::parse(R"({"hash":"aA=="})"));
  ASSERT_EQ(receipt.validationErrors.size(), 2u);
  EXPECT_EQ(receipt.validationErrors[0].colour, "Grey");
  EXPECT_TRUE(receipt.validationErrors[0].serious());
  EXPECT_FALSE(receipt.validationErrors[1].serious());
  EXPECT_EQ(receipt.validationErrors[1].description, std::nullopt);

  EXPECT_EQ(client.submitFile("{}", "day-1-1.json"), "op-1");
  const auto registered = client.registerDevice("KEY", "CSR");
  EXPECT_EQ(registered.certificate, "");
  EXPECT_EQ(registered.validTill, "2027-03-01");
  const auto info = taxpayerInformationJson(client.verifyTaxpayerInformation("KEY", "SN-001"));
  EXPECT_EQ(info["taxPayerName"], "Shop");
  EXPECT_EQ(info["taxPayerTIN"], "");
  EXPECT_TRUE(info["vatNumber"].is_null());
  EXPECT_EQ(info["branchName"], "");
  EXPECT_EQ(info["branchAddress"]["city"], "Harare");
  EXPECT_TRUE(info["branchAddress"]["street"].is_null());
  EXPECT_TRUE(info["branchContacts"]["email"].is_null());
}

TEST(FdmsConfig, ComesFromTheTillWithDefaults) {
  data::Till till;
  auto c = fdmsConfigFor(till, 321);
  EXPECT_EQ(c.baseUrl, PRODUCTION_FDMS_BASE_URL);
  EXPECT_EQ(c.deviceModelName, "Kestro POS");
  EXPECT_EQ(c.deviceModelVersion, "1.0");
  till.fdmsBaseUrl = "  https://fdmsapitest.zimra.co.zw//  ";
  till.fdmsDeviceModelName = " Kestro POS Desk ";
  till.fdmsDeviceModelVersion = "   ";
  c = fdmsConfigFor(till, 321);
  EXPECT_EQ(c.baseUrl, "https://fdmsapitest.zimra.co.zw");
  EXPECT_EQ(c.deviceModelName, "Kestro POS Desk");
  EXPECT_EQ(c.deviceModelVersion, "1.0");
  EXPECT_EQ(c.deviceId, 321);
}

// ---- The transport over the host command ----

struct FakeHost {
  std::vector<std::pair<std::string, nlohmann::json>> calls;
  std::function<nlohmann::json(const nlohmann::json&)> answer = [](const nlohmann::json&) {
    return nlohmann::json{{"status", 200}, {"body", "{\"ok\":true}"}, {"date", "Sun, 01 Mar 2026 10:00:00 GMT"}};
  };
  port::HostCommand invoke() {
    return [this](const std::string& command, const nlohmann::json& args) {
      calls.emplace_back(command, args);
      return answer(args);
    };
  }
  port::CommandPort port{invoke()};
};

TEST(FdmsTransport, HandsTheRequestToTheHostWithTheKeyAsPem) {
  FakeHost host;
  const std::string key(100, 'A');
  auto transport = fdmsTransport({"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n", key}, host.port);
  FdmsCall call{"POST", "https://fdms.test/Device/v1/321/SubmitFile", {{"Accept", "application/json"}}, "{}",
                FdmsMultipartFile{"file", "day-1-1.json", "e30="}};
  const auto answer = transport(call);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, Json::parse(R"({"ok":true})"));
  EXPECT_EQ(answer.date, "Sun, 01 Mar 2026 10:00:00 GMT");

  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0].first, "fdms_request");
  const auto& r = host.calls[0].second["request"];
  EXPECT_EQ(r["method"], "POST");
  EXPECT_EQ(r["headers"]["Accept"], "application/json");
  EXPECT_EQ(r["body"], "{}");
  EXPECT_EQ(r["client_key_pem"],
            "-----BEGIN PRIVATE KEY-----\n" + std::string(64, 'A') + "\n" + std::string(36, 'A') +
                "\n-----END PRIVATE KEY-----\n");
  EXPECT_EQ(r["multipart_file"], nlohmann::json({{"field", "file"}, {"file_name", "day-1-1.json"}, {"base64", "e30="}}));
  EXPECT_FALSE(r.contains("label"));
  EXPECT_FALSE(r.contains("timeout_secs"));

  auto publicTransport = fdmsTransport({}, host.port);
  publicTransport(FdmsCall{"POST", "https://fdms.test/Public/v1/321/RegisterDevice", {}, std::nullopt, std::nullopt});
  EXPECT_TRUE(host.calls.back().second["request"]["client_cert_pem"].is_null());
  EXPECT_TRUE(host.calls.back().second["request"]["client_key_pem"].is_null());
  EXPECT_TRUE(host.calls.back().second["request"]["body"].is_null());
}

TEST(FdmsTransport, ReadsBodiesAndWordsFailures) {
  FakeHost host;
  auto transport = fdmsTransport({}, host.port);
  const FdmsCall call{"GET", "https://fdms.test/Device/v1/321/GetStatus", {}, "{}", std::nullopt};

  host.answer = [](const nlohmann::json&) { return nlohmann::json{{"status", 204}, {"body", "  "}, {"date", nullptr}}; };
  EXPECT_TRUE(transport(call).body.is_null());
  host.answer = [](const nlohmann::json&) { return nlohmann::json{{"status", 502}, {"body", nullptr}, {"date", nullptr}}; };
  EXPECT_EQ(transport(call).status, 502);
  host.answer = [](const nlohmann::json&) {
    return nlohmann::json{{"status", 502}, {"body", "<html>Bad gateway</html>"}, {"date", nullptr}};
  };
  FdmsClient client(config(), transport);
  const auto e = errorOf([&] { client.getStatus(); });
  EXPECT_EQ(std::string(e.what()), "FDMS answered 502 with a body that is not JSON.");
  EXPECT_EQ(e.status(), 0);
  EXPECT_TRUE(e.retryable());

  struct Case {
    std::string thrown;
    std::string seen;
  };
  const std::string missing(MISSING_FDMS_TRANSPORT);
  const std::string unreachable = "Could not reach FDMS: Could not resolve host: fdms.test (host not found)";
  for (const auto& c : {Case{"Command fdms_request not found", missing}, Case{"unknown command fdms_request", missing},
                        Case{"Command fdms_request not allowed by the window's permissions", missing},
                        Case{unreachable, unreachable},
                        Case{"FDMS request failed: method not allowed", "FDMS request failed: method not allowed"}}) {
    host.answer = [&](const nlohmann::json&) -> nlohmann::json { throw std::runtime_error(c.thrown); };
    try {
      transport(call);
      ADD_FAILURE() << c.thrown;
    } catch (const FiscalError& err) {
      EXPECT_EQ(std::string(err.what()), c.seen);
    }
  }
  try {
    previewFdmsTransport()(call);
    ADD_FAILURE();
  } catch (const FiscalError& err) {
    EXPECT_EQ(std::string(err.what()), FDMS_PREVIEW_ONLY);
  }
}

}  // namespace
}  // namespace kestro::fiscal
