// Mobile money end to end over real TLS: the store's actions, the host's HTTPS client with the
// double's test CA trusted, and the EcoCash double on 127.0.0.1. The wait for the customer's PIN
// runs on a clock the test moves, so nothing here sleeps through the 90 seconds.
#include <gtest/gtest.h>

#include <atomic>

#include <nlohmann/json.hpp>

#include "app/sales/mobile_money.h"
#include "app/sales/ui/mobile_money_actions.h"
#include "host/http/net_commands.h"
#include "tests/sales/checkout_fixture.h"
#include "tests/host_net/net_test_support.h"
#include "tests/peers/ecocash_double.h"
#include "app/sales/ui/till_sale.h"

namespace kestro::testing {
namespace mobile_tls {

using nlohmann::json;

constexpr const char* MERCHANT_PIN = "40961";

class MobileMoneyTls : public CheckoutTest {
 protected:
  void SetUp() override {
    CheckoutTest::SetUp();
    t.db().run("UPDATE till SET device_private_key = NULL, device_certificate = NULL");
    state::StoreOptions o;
    o.catalogue = catalogue();
    o.clock = &clock;
    o.schedule = [](std::int64_t, std::function<void()>) {};
    o.host = std::make_shared<port::CommandPort>(invoke);
    store = std::make_unique<state::Store>(std::move(o));
    store->setState([&](state::StoreState& s) {
      s.ctx = counterCtx;
      s.ready = true;
    });
    store->reloadContext();
    logIn(*store, "owner");
  }

  // The sales module with the waits between status checks counted, not slept.
  std::vector<const state::Module*> modules() override {
    auto list = CheckoutTest::modules();
    sales::MobileMoneyActionOptions m;
    m.nowMs = [this] { return waited.load(); };
    m.sleep = [this](int seconds) {
      waited += seconds * 1000LL;
      if (onSleep) onSleep(++sleeps);
    };
    countedWaits = sales::salesModuleWith(m);
    std::replace(list.begin(), list.end(), &sales::salesModule(), static_cast<const state::Module*>(&countedWaits));
    return list;
  }
  state::Module countedWaits;

  json call(const std::string& action, json args = json::array()) { return store->call(action, std::move(args)); }

  void setUp(const std::string& baseUrl, const std::string& environment = "sandbox") {
    call("saveMobileMoneyConfig",
         json::array({json{{"environment", environment},
                           {"merchantCode", "MC-0042"},
                           {"merchantNumber", "0771000042"},
                           {"merchantName", "Tendai's Grocer"},
                           {"baseUrl", baseUrl},
                           {"currencies", {"USD"}},
                           {"enabled", true}},
                      json{{"username", ecocash.options().username},
                           {"password", ecocash.options().password},
                           {"merchantPin", MERCHANT_PIN}}}));
  }

  json charge(std::int64_t amount, const std::string& number = "0771234567") {
    return call("payWithEcocash", json::array({json{{"msisdn", number}, {"amountMinor", amount}, {"currency", "USD"}}}));
  }

  std::optional<sales::MobilePayment> payment(const json& result) {
    return sales::mobilePaymentById(t.db(), result["paymentId"].get<std::string>());
  }

  std::string failureOf(const std::string& action, const json& args) {
    try {
      call(action, args);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  ScopedEnvironment env;
  peers::EcocashDouble ecocash{[this] {
    peers::EcocashDouble::Options o;
    o.nowMs = [this] { return waited.load(); };
    return o;
  }()};
  host::SecretStore secrets{t.folder() / "user"};
  host::HttpEngineOptions engine = [this] {
    host::HttpEngineOptions e;
    e.extra_trusted_pem = ecocash.ca().certPem();
    e.time_limit = std::chrono::milliseconds(3000);
    return e;
  }();
  port::HostCommand invoke = host::net_command_invoker(secrets, engine);
  std::atomic<std::int64_t> waited{0};
  std::atomic<int> sleeps{0};
  std::function<void(int)> onSleep;
};

TEST_F(MobileMoneyTls, PendingTwiceThenConfirmedPaysOneSaleOnly) {
  setUp(ecocash.baseUrl());
  ASSERT_EQ(call("ecocashAvailability", json::array({"USD"}))["ok"], true);
  ecocash.scriptNext({.pendingPolls = 2});
  std::vector<std::string> seen;
  const auto listener = store->subscribe([&](const state::StoreState& next, const state::StoreState&) {
    if (sales::tillSale(next).ecocashWait.is_object()) seen.push_back(sales::tillSale(next).ecocashWait.value("message", ""));
  });
  const json paid = charge(1250);
  store->unsubscribe(listener);
  EXPECT_EQ(paid["outcome"]["state"], "confirmed") << paid.dump();
  const auto row = payment(paid);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->state, "confirmed");
  EXPECT_EQ(row->attempts, 5);  // the charge, three answers and the final record
  EXPECT_EQ(row->msisdn, "263771234567");
  EXPECT_FALSE(row->lastError);
  EXPECT_TRUE(row->settledAt);
  // The page saw each answer while it waited, and nothing is left waiting.
  EXPECT_GE(std::count(seen.begin(), seen.end(), "Waiting for the customer to enter their PIN."), 2);
  EXPECT_TRUE(sales::tillSale(*store->state()).ecocashWait.is_null());

  const auto calls = ecocash.callsFor(paid["reference"]);
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].kind, "charge");
  EXPECT_EQ(calls[3].kind, "status");
  EXPECT_EQ(calls[1].path, ecocash.options().basePath + "/263771234567/transactions/amount/" +
                               paid["reference"].get<std::string>());
  // The body keeps EcoCash's key order, and the merchant PIN travels only in it.
  const auto body = nlohmann::ordered_json::parse(calls[0].body);
  std::vector<std::string> keys;
  for (const auto& [k, v] : body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"clientCorrelator", "notifyUrl", "referenceCode", "tranType", "endUserId",
                                            "remarks", "transactionOperationStatus", "paymentAmount", "merchantCode",
                                            "merchantPin", "merchantNumber", "countryCode", "terminalID", "location",
                                            "superMerchantName", "merchantName"}));
  EXPECT_EQ(body["merchantPin"], MERCHANT_PIN);
  EXPECT_EQ(body["paymentAmount"]["charginginformation"]["amount"], 12.5);
  for (const char* table : {"audit_log", "mobile_payment", "mobile_money_config"}) {
    for (const auto& r : t.db().query(std::string("SELECT * FROM ") + table)) {
      for (std::size_t i = 0; i < r.values().size(); ++i) {
        const std::string& name = r.columns()[i];
        const auto* text = std::get_if<std::string>(&r.values()[i]);
        if (!text) continue;
        EXPECT_EQ(text->find(MERCHANT_PIN), std::string::npos) << table << "." << name;
        EXPECT_EQ(text->find(ecocash.options().password), std::string::npos) << table << "." << name;
      }
    }
  }

  // Checkout takes the confirmed payment once, for its amount and currency only.
  const data::Product bread = stocked("bread", 1250);
  const json leg{{"method", "ecocash"}, {"channel", "ecocash_api"}, {"amount", 1250}, {"currency", "USD"},
                 {"reference", paid["outcome"]["transactionId"]}, {"paymentId", paid["paymentId"]}};
  json wrongAmount = leg;
  wrongAmount["amount"] = 1300;
  ring({{bread, 1000}});
  EXPECT_EQ(failure({wrongAmount}),
            "EcoCash has not confirmed this payment for that amount. Remove that line and take another payment method.");
  const json sale = pay({leg});
  EXPECT_EQ(payment(paid)->saleId, sale["sale"]["id"]);
  ring({{bread, 1000}});
  EXPECT_EQ(failure({leg}),
            "That EcoCash payment has already paid a sale or been accounted for. Remove that line and take another "
            "payment method.");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM sale"), 1);
  EXPECT_EQ(call("mobileMoneyReview")["orphaned"].size(), 0u);
}

TEST_F(MobileMoneyTls, ADuplicateResendIsCheckedNotChargedAgain) {
  setUp(ecocash.baseUrl());
  peers::EcocashScript script;
  script.charge.push_back({400, R"({"statusMessage":"Duplicate clientCorrelator"})"});
  script.status.push_back({200, R"({"status":"SUCCESS","transactionId":"MP77"})"});
  ecocash.scriptNext(script);
  std::vector<std::string> seen;
  const auto listener = store->subscribe([&](const state::StoreState& next, const state::StoreState&) {
    if (sales::tillSale(next).ecocashWait.is_object()) seen.push_back(sales::tillSale(next).ecocashWait.value("message", ""));
  });
  const json paid = charge(500);
  store->unsubscribe(listener);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "This payment was already sent. Checking its status."), seen.end());
  EXPECT_EQ(paid["outcome"]["state"], "confirmed");
  EXPECT_EQ(payment(paid)->providerRef, "MP77");
  const auto calls = ecocash.callsFor(paid["reference"]);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].kind, "status");
}

TEST_F(MobileMoneyTls, AConfirmationAfterTheWaitIsFoundByTheFollowUpAndListedWithNoSale) {
  setUp(ecocash.baseUrl());
  ecocash.scriptNext({.confirmAtMs = 95000});
  const json paid = charge(2000);
  EXPECT_EQ(paid["outcome"]["state"], "unknown");
  EXPECT_EQ(paid["outcome"]["message"],
            "The customer has not confirmed yet. Take another payment method if they are waiting; this payment keeps "
            "being checked in the background.");
  EXPECT_EQ(payment(paid)->state, "unknown");
  EXPECT_LE(waited.load(), 90000);
  EXPECT_EQ(call("ecocashTotalsSince", "2026-01-01T00:00:00.000Z")["count"], 0);

  // Asked again before it landed it stays open; after it landed it settles with no sale.
  EXPECT_EQ(call("followUpMobilePayments"), (json{{"checked", 1}, {"resolved", 0}}));
  waited = 96000;
  EXPECT_EQ(call("followUpMobilePayments"), (json{{"checked", 1}, {"resolved", 1}}));
  const json review = call("mobileMoneyReview");
  ASSERT_EQ(review["orphaned"].size(), 1u);
  EXPECT_EQ(review["orphaned"][0]["id"], paid["paymentId"]);
  EXPECT_TRUE(review["orphaned"][0]["saleId"].is_null());
  EXPECT_EQ(review["unresolved"].size(), 0u);
  const json totals = call("ecocashTotalsSince", "2026-01-01T00:00:00.000Z");
  EXPECT_EQ(totals["count"], 1);
  EXPECT_EQ(totals["orphaned"], 1);
  EXPECT_EQ(totals["byCurrency"]["USD"], 2000);
  EXPECT_EQ(call("followUpMobilePayments"), (json{{"checked", 0}, {"resolved", 0}}));
}

TEST_F(MobileMoneyTls, StoppingTheWaitLeavesThePaymentUnknown) {
  setUp(ecocash.baseUrl());
  ecocash.scriptNext({.pendingPolls = 50});
  onSleep = [this](int n) {
    if (n == 2) call("stopEcocashWait");
  };
  const json paid = charge(300);
  EXPECT_EQ(paid["outcome"]["state"], "unknown");
  EXPECT_EQ(paid["outcome"]["message"], "Stopped waiting. The payment may still complete.");
  EXPECT_EQ(payment(paid)->lastError, "Stopped waiting. The payment may still complete.");
  EXPECT_EQ(ecocash.callsFor(paid["reference"]).size(), 3u);  // the charge and two questions
  EXPECT_EQ(call("stopEcocashWait")["stopping"], false);
}

TEST_F(MobileMoneyTls, ALiveTillWithoutItsAddressIsUnavailableAndTheFollowUpAsksNothing) {
  setUp("", "live");
  EXPECT_EQ(call("ecocashAvailability", json::array({"USD"}))["reason"],
            "This till is set to live but has no live EcoCash address. Ask EcoCash for the production URL and enter "
            "it under Mobile Money, or switch back to Sandbox.");
  sales::insertMobilePayment(t.db(), {.id = "mp-open", .ourReference = "KST260305080000ABCD", .msisdn = "263771234567",
                                        .amount = 100, .currency = "USD", .state = "unknown"});
  EXPECT_EQ(call("followUpMobilePayments"), (json{{"checked", 0}, {"resolved", 0}}));
  EXPECT_TRUE(ecocash.calls().empty());
  EXPECT_EQ(failureOf("saveMobileMoneyConfig",
                      json::array({json{{"environment", "live"}, {"baseUrl", "http://pay.example.test/v1"}}, nullptr})),
            "The live EcoCash address must start with https:// and name a host.");
}

TEST_F(MobileMoneyTls, CredentialsNeverReachAnotherHostOrPlainHttp) {
  peers::EcocashDouble other;
  setUp(ecocash.baseUrl());
  peers::EcocashScript script;
  script.charge.push_back({302, "", "text/plain", other.baseUrl("localhost") + "/transactions/amount/"});
  ecocash.scriptNext(script);
  charge(100);
  for (const auto& c : other.calls()) EXPECT_EQ(c.header("authorization"), "") << c.path;

  peers::EcocashDouble::Options plainOptions;
  plainOptions.tls = false;
  peers::EcocashDouble plain(plainOptions);
  setUp(plain.baseUrl());
  const json paid = charge(100);
  EXPECT_EQ(paid["outcome"]["state"], "unknown");
  for (const auto& c : plain.calls()) EXPECT_EQ(c.header("authorization"), "") << c.path;
  EXPECT_EQ(payment(paid)->state, "unknown");
}

TEST_F(MobileMoneyTls, ARefundWhoseAnswerWasLostIsResentAndPaidOnce) {
  setUp(ecocash.baseUrl());
  ecocash.scriptNext({.confirmAtMs = 95000});
  const json paid = charge(2000);
  waited = 96000;
  call("followUpMobilePayments");
  const std::string reference = paid["reference"];
  const std::string refundReference = sales::refundReferenceFor(reference);
  peers::EcocashScript slow;
  slow.refund.push_back({200, "", "application/json", "", 4000});  // paid, then answered too late
  ecocash.script(refundReference, slow);

  const json first = call("refundEcocashPayment", json::array({paid["paymentId"], 2000}));
  EXPECT_EQ(first["state"], "unknown") << first.dump();
  EXPECT_EQ(ecocash.refundsPaid(refundReference), 1);
  const auto refund = sales::mobilePaymentByReference(t.db(), refundReference);
  ASSERT_TRUE(refund);
  EXPECT_EQ(refund->amount, -2000);
  EXPECT_FALSE(payment(paid)->reconciledAt);
  // Refunds are neither charges waiting on an answer nor money received.
  EXPECT_EQ(call("mobileMoneyReview")["unresolved"].size(), 0u);
  EXPECT_EQ(call("ecocashTotalsSince", "2026-01-01T00:00:00.000Z")["byCurrency"]["USD"], 2000);

  const json again = call("refundEcocashPayment", json::array({paid["paymentId"], 2000}));
  EXPECT_EQ(again["state"], "confirmed") << again.dump();
  EXPECT_EQ(ecocash.refundsPaid(refundReference), 1);
  const auto sent = ecocash.callsFor(refundReference);
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(sent[0].body), nlohmann::json::parse(sent[1].body));
  EXPECT_EQ(nlohmann::json::parse(sent[0].body)["originalEcocashReference"], payment(paid)->providerRef);
  EXPECT_TRUE(payment(paid)->reconciledAt);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM audit_log WHERE action = 'refund' AND detail LIKE 'EcoCash refund USD "
                  "20.00 on MP%'"),
            1);
  EXPECT_EQ(failureOf("refundEcocashPayment", json::array({paid["paymentId"], 2000})),
            "This payment has already been accounted for.");
}

TEST_F(MobileMoneyTls, RefundsOfASalesPaymentOrADeclinedRefundAreRefused) {
  setUp(ecocash.baseUrl());
  const json sold = charge(700);
  const data::Product tea = stocked("tea", 700);
  ring({{tea, 1000}});
  pay({json{{"method", "ecocash"}, {"channel", "ecocash_api"}, {"amount", 700}, {"currency", "USD"},
            {"reference", nullptr}, {"paymentId", sold["paymentId"]}}});
  EXPECT_EQ(failureOf("refundEcocashPayment", json::array({sold["paymentId"], 700})),
            "This payment paid a sale. Refund the sale at the till instead.");

  const json orphan = charge(900);
  peers::EcocashScript refused;
  refused.refund.push_back({422, R"({"statusMessage":"Refund window closed"})"});
  ecocash.script(sales::refundReferenceFor(orphan["reference"].get<std::string>()), refused);
  EXPECT_EQ(call("refundEcocashPayment", json::array({orphan["paymentId"], 900}))["state"], "declined");
  EXPECT_EQ(failureOf("refundEcocashPayment", json::array({orphan["paymentId"], 900})),
            "EcoCash declined this refund. Hand the money back another way, then mark the payment as accounted for.");
  EXPECT_EQ(failureOf("refundEcocashPayment", json::array({orphan["paymentId"], 901})),
            "EcoCash declined this refund. Hand the money back another way, then mark the payment as accounted for.");
  call("reconcileMobilePayment", json::array({orphan["paymentId"]}));
  EXPECT_TRUE(sales::mobilePaymentById(t.db(), orphan["paymentId"])->reconciledAt);
  EXPECT_EQ(call("mobileMoneyReview")["orphaned"].size(), 0u);
  EXPECT_EQ(failureOf("reconcileMobilePayment", json::array({orphan["paymentId"]})),
            "This payment has already been accounted for.");
}

}  // namespace mobile_tls
}  // namespace kestro::testing
