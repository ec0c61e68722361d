/*
 * Checks mobile money from the reply codes up to the stored payments, without a network. The pure
 * functions come first: mapping replies to outcomes, tidying numbers, making references and
 * deciding whether EcoCash can be offered. The calls then run through transports that are plain
 * functions, so a test can record a request, script the replies or throw. The waiting tests join
 * such a transport to a clock that the wait itself moves, so ninety seconds pass at once. The last
 * tests save settings and payments in a temporary database, with fake secrets standing in for the
 * protection of credentials.
 */
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/sales/ecocash_client.h"
#include "app/sales/mobile_money.h"
#include "base/clock.h"
#include "tests/fiscal/device_test_support.h"
#include "tests/support/test_db.h"

namespace kestro::sales {
namespace {

using nlohmann::json;

TEST(EcocashReplies, EachStatusAndBodyMapsToOneOutcome) {
  struct Case {
    int status;
    std::optional<std::string> body;
    std::string state;
    std::string message;
    std::optional<std::string> code;
    bool retryable;
  };
  // Confirmed and declined are final, so retryable is false for them; pending and unknown may
  // still change, so it is true. The code comes from the body's statusCode when there is one.
  // Otherwise 401, the duplicate reply and 404 supply their own, and the remaining rows have none.
  const std::vector<Case> cases = {
      {401, std::nullopt, "declined", "EcoCash refused these credentials. Check the API username and password.", "401", false},
      {403, R"({"statusCode":"E403"})", "declined", "EcoCash refused these credentials. Check the API username and password.", "E403", false},
      {400, R"({"statusMessage":"Duplicate clientCorrelator"})", "pending", "This payment was already sent. Checking its status.", "E005", true},
      {400, R"({"statusMessage":"Reference ALREADY USED","statusCode":"E009"})", "pending", "This payment was already sent. Checking its status.", "E009", true},
      {404, "", "unknown", "EcoCash has no record of this payment yet.", "E008", true},
      {500, "oops", "unknown", "EcoCash is not responding. The payment may still go through.", std::nullopt, true},
      {503, R"({"statusCode":"X1"})", "unknown", "EcoCash is not responding. The payment may still go through.", "X1", true},
      {422, R"({"statusMessage":"Insufficient funds"})", "declined", "The customer does not have enough in their wallet.", std::nullopt, false},
      {400, R"({})", "declined", "EcoCash rejected this payment.", std::nullopt, false},
      {302, std::nullopt, "unknown", "EcoCash replied with an unexpected status (302).", std::nullopt, true},
      {200, R"({"status":" success ","transactionId":"MP1"})", "confirmed", "Payment received.", std::nullopt, false},
      {200, R"({"status":"Completed","statusMessage":"Paid"})", "confirmed", "Paid", std::nullopt, false},
      {200, R"({"status":"expired"})", "declined", "The payment was not completed.", std::nullopt, false},
      {200, R"({"status":"FAILED","statusMessage":"Invalid PIN entered"})", "declined", "The customer entered the wrong PIN.", std::nullopt, false},
      {200, R"({"status":"in_progress"})", "pending", "Waiting for the customer to enter their PIN.", std::nullopt, true},
      {200, R"({"status":"ON_HOLD","statusMessage":"Held for review"})", "unknown", "EcoCash said: Held for review", std::nullopt, true},
      {200, R"({"status":"ON_HOLD"})", "unknown", "EcoCash gave a status this till does not recognise.", std::nullopt, true},
      {200, "<html>", "unknown", "EcoCash sent a reply that could not be read.", std::nullopt, true},
      {200, std::nullopt, "unknown", "EcoCash sent a reply that could not be read.", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.value_or("(none)"));
    // Rules for particular replies win over the general one for a 400. A duplicate or already used
    // reference, matched in any letter case, means an earlier request got through, so it maps to
    // pending and not to declined. Calling it declined could lead to the customer being charged
    // twice.
    const auto o = mapEcocashReply(c.status, c.body);
    EXPECT_EQ(o.state, c.state);
    EXPECT_EQ(o.message, c.message);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.retryable, c.retryable);
  }
  // The table has no column for the transaction id, so it is checked here on its own.
  EXPECT_EQ(mapEcocashReply(200, R"({"status":"SUCCESS","transactionId":"MP1"})").transactionId, "MP1");
}

TEST(EcocashReplies, DeclineTextsAndPollDelays) {
  // The provider's wording is matched by words inside it and without regard to case. A text that
  // matches nothing is passed on unchanged, so the cashier still sees the provider's reason.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"INSUFFICIENT balance", "The customer does not have enough in their wallet."},
      {"incorrect pin", "The customer entered the wrong PIN."},
      {"Daily limit reached", "The customer has reached their EcoCash transaction limit."},
      {"Subscriber barred", "That number is barred from EcoCash transactions."},
      {"User cancelled", "The customer cancelled the payment."},
      {"Session timeout", "The customer did not respond in time."},
      {"Request expired", "The customer did not respond in time."},
      {"Something odd", "Something odd"},
  };
  for (const auto& [in, out] : texts) EXPECT_EQ(ecocashDeclineText(in), out) << in;
  // The argument is the number of polls already made, counted from 0. The delay grows from 2
  // seconds and stays at 10 from the eighth wait on, so a quick customer is noticed early and a
  // slow one does not cause a stream of requests.
  std::vector<int> delays;
  for (int n = 0; n < 11; ++n) delays.push_back(ecocashPollDelay(n));
  EXPECT_EQ(delays, (std::vector<int>{2, 2, 3, 3, 5, 5, 8, 10, 10, 10, 10}));
}

TEST(ZimMobile, NumbersAsCustomersSayThem) {
  // Spaces and a plus sign are dropped, then a leading 0 or a bare 77 number gets the 263 prefix.
  // 0671234567 has the right length but is not a mobile number, and 07712345678 has one digit too
  // many, so both give no value.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"0771234567", "263771234567"},   {"077 123 4567", "263771234567"}, {"+263 77 123 4567", "263771234567"},
      {"771234567", "263771234567"},    {"263771234567", "263771234567"}, {"0671234567", std::nullopt},
      {"07712345678", std::nullopt},    {"", std::nullopt},               {"2636123456789", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normaliseZimMobile(in), out) << in;
  EXPECT_EQ(formatZimMobile("263771234567"), "+263 77 123 4567");
  // Only the normalised 263 form is laid out for reading. Any local form comes back as it was, so
  // normalise first.
  EXPECT_EQ(formatZimMobile("0771234567"), "0771234567");
}

TEST(ZimMobile, ReferencesAreNineteenCharactersOfTheirTime) {
  const auto ms = base::instantMillis("2026-12-15T18:12:05.000Z").value();
  const auto a = newMobileReference(ms);
  const auto b = newMobileReference(ms);
  ASSERT_EQ(a.size(), 19u);
  // KST is followed by the UTC time as year, month, day, hour, minute and second in two digits
  // each: 26 12 15 18 12 05. That makes 15 characters, and four more bring it to 19.
  EXPECT_EQ(a.substr(0, 15), "KST261215181205");
  for (const char c : a.substr(15)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) << a;
  // Both references come from the same millisecond, so only the last four characters can tell them
  // apart.
  EXPECT_NE(a, b);
  // The refund reference changes only the three-letter prefix, so it can be worked out from the
  // payment's own reference at any time.
  EXPECT_EQ(refundReferenceFor(a), "KSR" + a.substr(3));
}

TEST(EcocashAvailability, TheFirstReasonThatApplies) {
  // The usable setup that the other two are copied from, so live and off each differ from it in a
  // single field.
  MobileMoneyConfig on;
  on.enabled = true;
  on.currencies = {"USD"};
  MobileMoneyConfig live = on;
  live.environment = "live";
  MobileMoneyConfig off = on;
  off.enabled = false;
  struct Case {
    EcocashAvailabilityInput in;
    std::optional<std::string> reason;
  };
  // The fields after the setup are whether credentials are stored, the sale's currency, whether
  // there is a connection and whether this is the installed app. Each refused row breaks one
  // condition, and the last row breaks none.
  const std::vector<Case> cases = {
      {{std::nullopt, true, "USD", true, true}, "EcoCash has not been set up on this till."},
      {{off, true, "USD", true, true}, "EcoCash has not been set up on this till."},
      {{on, false, "USD", true, true}, "This till has no EcoCash credentials stored."},
      {{on, true, "USD", true, false}, "EcoCash needs the installed app; the browser preview cannot reach it."},
      {{on, true, "USD", false, true}, "No connection. Take the payment and enter the reference by hand."},
      {{live, true, "USD", true, true},
       "This till is set to live but has no live EcoCash address. Ask EcoCash for the production URL and enter it under "
       "Mobile Money, or switch back to Sandbox."},
      {{on, true, "ZWG", true, true}, "This EcoCash account cannot accept ZWG."},
      {{on, true, "USD", true, true}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto a = ecocashAvailable(c.in);
    EXPECT_EQ(a.reason, c.reason);
    // A reason is present exactly when the answer is no, so a caller may test either.
    EXPECT_EQ(a.ok, !c.reason.has_value());
  }
  // Every gap is reported at once and in a fixed order, so the whole form can be corrected in one
  // go.
  EXPECT_EQ(mobileMoneySetupProblems(defaultMobileMoneyConfig(), {}, false),
            (std::vector<std::string>{"The merchant code from EcoCash is needed.",
                                      "The merchant number from EcoCash is needed.", "API username is needed.",
                                      "API password is needed.", "Merchant PIN is needed.",
                                      "Choose at least one currency this merchant account can accept."}));
  MobileMoneyConfig filled = on;
  filled.merchantCode = "12345";
  filled.merchantNumber = "0771000000";
  // The last argument says that credentials are already stored. With nothing typed the stored ones
  // serve, so there is no problem to report.
  EXPECT_TRUE(mobileMoneySetupProblems(filled, {}, true).empty());
  // Once any credential is typed the set has to be complete, even though another set is stored.
  // Otherwise a new username could end up beside an old password.
  EXPECT_EQ(mobileMoneySetupProblems(filled, {"user", "", ""}, true),
            (std::vector<std::string>{"API password is needed.", "Merchant PIN is needed."}));
}

EcocashAccount account() {
  EcocashAccount a;
  // The address ends in two slashes on purpose: the request addresses expected below have a single
  // one there.
  a.baseUrl = "https://ecocash.test/sandbox/payment/v1//";
  a.username = "shop";
  a.password = "s3cret";
  a.merchantPin = "4321";
  a.merchantCode = "12345";
  a.merchantNumber = "0771000000";
  a.merchantName = "Mbare Hardware";
  // Longer than the 20 characters that go into the request, so the cut can be seen.
  a.terminalId = "Front counter till number one";
  a.description = "Mbare Hardware";
  return a;
}

TEST(EcocashCalls, BodiesKeepTheirOrderAndAddressesAreEncoded) {
  const EcocashRequest request{"KST261215181205AB12", "263771234567", 1050, "USD", std::nullopt};
  const auto body = json::parse(ecocashChargeBody(account(), request));
  // The parsed object sorts its keys; the text itself keeps the documented order.
  const std::string text = ecocashChargeBody(account(), request);
  // Each search starts where the previous key was found, so a key that comes too early in the text
  // is not found and the test fails. The quotes around the key keep "amount" from matching inside
  // "paymentAmount".
  std::size_t at = 0;
  for (const char* key : {"clientCorrelator", "notifyUrl", "referenceCode", "tranType", "endUserId", "remarks",
                          "transactionOperationStatus", "paymentAmount", "charginginformation", "amount", "currency",
                          "description", "chargeMetaData", "merchantCode", "merchantPin", "merchantNumber",
                          "countryCode", "terminalID", "location", "superMerchantName", "merchantName"}) {
    const auto found = text.find(std::string("\"") + key + "\"", at);
    ASSERT_NE(found, std::string::npos) << key << " in " << text;
    at = found;
  }
  // Amounts are held in minor units and sent in major ones, so 1050 goes out as the number 10.5.
  EXPECT_EQ(body["paymentAmount"]["charginginformation"]["amount"], 10.5);
  // The terminal name is cut after 20 characters, which falls just behind the first letter of
  // "number".
  EXPECT_EQ(body["terminalID"], "Front counter till n");
  EXPECT_EQ(body["tranType"], "MER");
  EcocashRequest refund = request;
  // A refund has to name the payment it gives back; this is the transaction id EcoCash gave, not
  // the till's own reference.
  refund.originalReference = "MP42";
  const auto refundBody = json::parse(ecocashRefundBody(account(), refund));
  EXPECT_EQ(refundBody["tranType"], "REF");
  EXPECT_EQ(refundBody["remarks"], "Refund");
  EXPECT_EQ(refundBody["originalEcocashReference"], "MP42");
  EXPECT_EQ(ecocashAmount(2000), 20);

  std::vector<EcocashHttpCall> calls;
  // Keeps each call for inspection and answers pending, so nothing leaves the test.
  const EcocashTransport transport = [&](const EcocashHttpCall& call) {
    calls.push_back(call);
    return EcocashHttpReply{200, R"({"status":"PENDING"})"};
  };
  ecocashStatus(transport, account(), "263771234567", "KST/1 2");
  ASSERT_EQ(calls.size(), 1u);
  // The reference is encoded as a single path segment: the slash becomes %2F and the space %20.
  // Left as it was, the slash would split the reference in two and ask about another address.
  EXPECT_EQ(calls[0].url, "https://ecocash.test/sandbox/payment/v1/263771234567/transactions/amount/KST%2F1%202");
  EXPECT_EQ(calls[0].headers.at(0),
            (std::pair<std::string, std::string>{"Authorization", "Basic c2hvcDpzM2NyZXQ="}));
  // Through the host's http_request: what is asked of it, and its answer read back.
  json asked;
  // Stands in for the host: it keeps the command and its arguments, then answers with a null date,
  // which the transport has to accept.
  port::CommandPort host([&](const std::string& command, const json& args) {
    asked = json{{"command", command}, {"args", args}};
    return json{{"status", 200}, {"body", R"({"status":"SUCCESS","transactionId":"MP9"})"}, {"date", nullptr}};
  });
  const auto viaHost = ecocashHostTransport(host);
  const auto confirmed = ecocashCharge(viaHost, account(), request);
  EXPECT_EQ(confirmed.state, "confirmed");
  EXPECT_EQ(confirmed.transactionId, "MP9");
  EXPECT_EQ(asked["command"], "http_request");
  EXPECT_EQ(asked["args"]["request"]["label"], "EcoCash");
  EXPECT_EQ(asked["args"]["request"]["timeout_secs"], 20);
  // A charge goes to the collection address, with the number and reference in the body; the status
  // question above carries both in the address instead.
  EXPECT_EQ(asked["args"]["request"]["url"], "https://ecocash.test/sandbox/payment/v1/transactions/amount/");
  EXPECT_EQ(ecocashCharge(previewEcocashTransport(), account(), request).message,
            "Could not reach EcoCash: EcoCash needs the installed app; the browser preview cannot reach it.");
  // A transport reports a failed connection by throwing. The charge catches it, so callers get an
  // outcome and need no handler of their own.
  const EcocashTransport down = [](const EcocashHttpCall&) -> EcocashHttpReply {
    throw std::runtime_error("EcoCash could not be reached: no route to host");
  };
  const auto o = ecocashCharge(down, account(), request);
  // Unknown and not declined, because a request whose reply was lost may still have reached
  // EcoCash. A declined outcome would invite a second payment.
  EXPECT_EQ(o.state, "unknown");
  EXPECT_EQ(o.message, "Could not reach EcoCash: EcoCash could not be reached: no route to host");
  EXPECT_TRUE(o.retryable);
}

// A wait on a clock that only moves when the wait sleeps.
struct ScriptedWait {
  // Milliseconds, moved forward only by the sleep function below.
  std::int64_t now = 0;
  // Replies to hand out in order, the first of them to the charge itself. Once they run out the
  // answer is pending.
  std::deque<EcocashHttpReply> replies;
  std::vector<int> slept;
  std::vector<std::string> progress;
  // The number of answers after which the wait finds itself cancelled; a negative number means it
  // is not cancelled at all.
  int cancelAfterAnswers = -1;
  int answers = 0;
  std::int64_t confirmAtMs = -1;  // from then on the status answers SUCCESS

  // The returned function works on this object through its pointer, so the object has to outlive
  // the wait. The same holds for the functions from wait().
  EcocashTransport transport() {
    return [this](const EcocashHttpCall&) {
      // The confirm time is looked at before the queue, so once it is reached any replies left
      // over no longer matter.
      if (confirmAtMs >= 0 && now >= confirmAtMs) return EcocashHttpReply{200, R"({"status":"SUCCESS"})"};
      if (replies.empty()) return EcocashHttpReply{200, R"({"status":"PENDING"})"};
      auto r = replies.front();
      replies.pop_front();
      return r;
    };
  }
  EcocashWait wait() {
    // In order: the clock, the sleep, the cancel check and the progress report. Sleeping takes
    // seconds while the clock counts milliseconds, so a sleep of 2 moves now by 2000.
    return {[this] { return now; }, [this](int s) { slept.push_back(s); now += s * 1000LL; },
            [this] { return cancelAfterAnswers >= 0 && answers >= cancelAfterAnswers; },
            [this](const EcocashOutcome& o, int n) {
              // The answer to the charge counts too and is reported as number 0, so two answers
              // mean the charge and one status question.
              ++answers;
              progress.push_back(std::to_string(n) + ":" + o.state);
            }};
  }
};

TEST(EcocashWaiting, PendingTwiceThenConfirmedKeepsTheTransactionId) {
  ScriptedWait w;
  // Only the first reply names the transaction. The id has to be carried through the later replies
  // that lack it, or a confirmed payment would lose its reference.
  w.replies = {{200, R"({"status":"PENDING","transactionId":"MP7"})"}, {200, R"({"status":"PENDING"})"},
               {200, R"({"status":"SUCCESS"})"}};
  const EcocashRequest request{"KST261215181205AB12", "263771234567", 500, "USD", std::nullopt};
  const auto o = ecocashChargeAndWait(w.transport(), account(), request, w.wait());
  EXPECT_EQ(o.state, "confirmed");
  EXPECT_EQ(o.transactionId, "MP7");
  EXPECT_EQ(w.progress, (std::vector<std::string>{"0:pending", "1:pending", "2:confirmed"}));
  // Three answers need two sleeps: one before each status question, and none after the
  // confirmation.
  EXPECT_EQ(w.slept, (std::vector<int>{2, 2}));
}

TEST(EcocashWaiting, StoppingEndsWithinOneIntervalAndTheWaitGivesUpAtNinetySeconds) {
  ScriptedWait stopped;
  // The charge is the first answer and the status question after one sleep is the second. The
  // cancel is then seen before another sleep starts, so only one interval of 2 seconds has passed.
  stopped.cancelAfterAnswers = 2;
  const EcocashRequest request{"KST261215181205AB12", "263771234567", 500, "USD", std::nullopt};
  auto o = ecocashChargeAndWait(stopped.transport(), account(), request, stopped.wait());
  EXPECT_EQ(o.state, "unknown");
  EXPECT_EQ(o.message, "Stopped waiting. The payment may still complete.");
  EXPECT_EQ(stopped.slept, (std::vector<int>{2}));

  ScriptedWait late;
  // The payment would be confirmed five seconds after the limit, so a wait that overran would
  // report confirmed here.
  late.confirmAtMs = 95'000;
  o = ecocashChargeAndWait(late.transport(), account(), request, late.wait());
  EXPECT_EQ(o.state, "unknown");
  EXPECT_TRUE(o.retryable);
  EXPECT_EQ(o.message.rfind("The customer has not confirmed yet.", 0), 0u);
  // The poll delays add up to 28 seconds after seven sleeps and to 88 after thirteen. Another full
  // 10 would reach 98, so the last sleep has to be shortened to 2 for the clock to stop at exactly
  // 90.
  EXPECT_EQ(late.now, 90'000) << "the last question is asked at the limit, not after it";

  ScriptedWait declined;
  // A refusal while waiting ends the wait at once, and its text goes through the same wording as a
  // refused charge.
  declined.replies = {{200, R"({"status":"PENDING"})"}, {200, R"({"status":"DECLINED","statusMessage":"user cancelled"})"}};
  o = ecocashChargeAndWait(declined.transport(), account(), request, declined.wait());
  EXPECT_EQ(o.state, "declined");
  EXPECT_EQ(o.message, "The customer cancelled the payment.");
}

// GoogleTest builds a new fixture for each test, so each starts with its own database and with
// secrets that work until a test sets a failure flag.
class MobileMoneyStore : public ::testing::Test {
 protected:
  testing::TempDatabase temp;
  fiscal::testing::FakeSecrets secrets;
  data::DbHandle& db() { return temp.db(); }

  MobileMoneyConfig config() {
    MobileMoneyConfig c;
    // The spaces are there to be trimmed on saving; the stored code is compared without them.
    c.merchantCode = " 12345 ";
    c.merchantNumber = "0771000000";
    c.merchantName = "Mbare Hardware";
    c.currencies = {"USD", "ZWG"};
    c.enabled = true;
    return c;
  }
};

TEST_F(MobileMoneyStore, CredentialsAreStoredOnlyWrappedAndOldClearOnesAreWrappedWhenRead) {
  saveMobileMoneySettings(db(), secrets, config(), MobileMoneyCredentialsTyped{"shop", "s3cret", "4321"});
  const auto stored = db().queryOne("SELECT * FROM mobile_money_config")->text("credentials");
  // The prefix marks a wrapped value. The next check makes sure the password does not appear
  // beside it in clear.
  EXPECT_EQ(stored.rfind("dpapi:v1:", 0), 0u);
  EXPECT_EQ(stored.find("s3cret"), std::string::npos);
  EXPECT_EQ(db().queryOne("SELECT merchant_code FROM mobile_money_config")->text("merchant_code"), "12345");
  // The address passed in is the one for sandbox use, and it is returned here because these
  // settings name no address of their own.
  auto creds = mobileMoneyCredentials(db(), secrets, ECOCASH_SANDBOX_BASE_URL);
  ASSERT_TRUE(creds);
  EXPECT_EQ(creds->baseUrl, ECOCASH_SANDBOX_BASE_URL);
  EXPECT_EQ(creds->password, "s3cret");

  // Saved again without credentials: the stored ones stay.
  saveMobileMoneySettings(db(), secrets, config(), std::nullopt);
  EXPECT_EQ(db().queryOne("SELECT credentials FROM mobile_money_config")->text("credentials"), stored);

  // Writes clear credentials straight into the row, going round the saving code, which would have
  // wrapped them.
  db().run(R"(UPDATE mobile_money_config SET credentials = '{"username":"old","password":"pw","merchantPin":""}')");
  EXPECT_FALSE(mobileMoneyState(db(), secrets).credentialsProtected);
  // Reading has a side effect: it wraps the clear credentials and stores them again. That is why
  // the state is asked before and after, and why the order of these three lines matters.
  EXPECT_EQ(readMobileMoneyCredentials(db(), secrets)->username, "old");
  EXPECT_TRUE(mobileMoneyState(db(), secrets).credentialsProtected);

  // The credentials are wrapped by now, so reading them needs the unwrapping that is made to fail.
  // The caller gets a sentence for the user and not the underlying error.
  secrets.failUnprotect = true;
  try {
    readMobileMoneyCredentials(db(), secrets);
    FAIL() << "unwrapping should fail";
  } catch (const MobileMoneyError& e) {
    EXPECT_EQ(std::string(e.what()), CREDENTIALS_NEED_APP);
  }
  secrets.failUnprotect = false;
  forgetMobileMoneyCredentials(db());
  EXPECT_FALSE(mobileMoneyState(db(), secrets).credentialsPresent);
  // Forgetting the credentials also switches mobile money off, so the till does not go on offering
  // a payment it cannot request.
  EXPECT_FALSE(mobileMoneyState(db(), secrets).config.enabled);
}

TEST_F(MobileMoneyStore, RefusedWithoutProtectionAndLiveOnlyOverHttps) {
  secrets.isAvailable = false;
  try {
    saveMobileMoneySettings(db(), secrets, config(), MobileMoneyCredentialsTyped{"shop", "s3cret", "4321"});
    FAIL() << "saving should be refused";
  } catch (const MobileMoneyError& e) {
    EXPECT_EQ(std::string(e.what()), CANNOT_PROTECT_CREDENTIAL);
  }
  // The refusal leaves no row at all, so neither the settings nor clear credentials are saved
  // halfway.
  EXPECT_FALSE(db().queryOne("SELECT 1 AS x FROM mobile_money_config"));
  secrets.isAvailable = true;
  // Protection now claims to be available and fails when used. This second way of failing must not
  // leave a row either.
  secrets.failProtect = true;
  EXPECT_THROW(saveMobileMoneySettings(db(), secrets, config(), MobileMoneyCredentialsTyped{"a", "b", "c"}),
               MobileMoneyError);
  EXPECT_FALSE(db().queryOne("SELECT 1 AS x FROM mobile_money_config"));
  secrets.failProtect = false;

  auto live = config();
  live.environment = "live";
  // A wrong scheme, no host at all, an empty host before a path, and another wrong scheme. Having
  // https in front is not enough; a host has to follow.
  for (const char* url : {"http://ecocash.test/api", "https://", "https:///path", "ftp://ecocash.test"}) {
    live.baseUrl = url;
    try {
      saveMobileMoneySettings(db(), secrets, live, std::nullopt);
      FAIL() << url;
    } catch (const MobileMoneyError& e) {
      EXPECT_EQ(std::string(e.what()), LIVE_NEEDS_HTTPS) << url;
    }
  }
  // An empty live address may be saved, so the form can be filled in before EcoCash supplies one.
  // Reading then gives no credentials and does not fall back to the sandbox address, which would
  // send live payments to the wrong place.
  live.baseUrl = "";
  saveMobileMoneySettings(db(), secrets, live, MobileMoneyCredentialsTyped{"shop", "pw", "1"});
  EXPECT_FALSE(mobileMoneyCredentials(db(), secrets, ECOCASH_SANDBOX_BASE_URL)) << "live needs its own address";
  live.baseUrl = " https://api.ecocash.test/payment/v1 ";
  // No credentials are typed this time, so those from the save before are kept and only the
  // address changes. Its surrounding spaces are trimmed.
  saveMobileMoneySettings(db(), secrets, live, std::nullopt);
  EXPECT_EQ(mobileMoneyCredentials(db(), secrets, ECOCASH_SANDBOX_BASE_URL)->baseUrl,
            "https://api.ecocash.test/payment/v1");
}

TEST_F(MobileMoneyStore, PaymentsTheirStatesListsAndTotals) {
  // Adds a payment with its reference built from the id, leaving the state at its default. Amounts
  // are in minor units.
  const auto add = [&](const std::string& id, std::int64_t amount, const std::string& currency, const std::string& at) {
    MobilePayment p;
    p.id = id;
    p.ourReference = "KST" + id;
    p.msisdn = "263771234567";
    p.amount = amount;
    p.currency = currency;
    p.createdAt = at;
    insertMobilePayment(db(), p);
  };
  add("a", 500, "USD", "2026-12-15T08:00:00.000Z");
  add("b", 700, "USD", "2026-12-15T09:00:00.000Z");
  add("c", 9000, "ZWG", "2026-12-15T10:00:00.000Z");
  add("r", -500, "USD", "2026-12-15T11:00:00.000Z");  // a refund row

  updateMobilePayment(db(), "a", {"polling", "MP1", std::nullopt, "E1: pending"});
  // The empty fields leave the stored values alone, so the provider's reference and the raw reply
  // from the first update survive. Each update adds one to the attempts, which makes two.
  updateMobilePayment(db(), "a", {"confirmed", std::nullopt, std::nullopt, std::nullopt});
  auto a = *mobilePaymentById(db(), "a");
  EXPECT_EQ(a.state, "confirmed");
  EXPECT_EQ(a.providerRef, "MP1");
  EXPECT_EQ(a.rawResponse, "E1: pending");
  EXPECT_EQ(a.attempts, 2);
  ASSERT_TRUE(a.settledAt);
  const auto settled = *a.settledAt;
  // Confirming again must not move the time of settlement, or a repeated status check would shift
  // an old payment to a later time.
  updateMobilePayment(db(), "a", {"confirmed", std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(mobilePaymentById(db(), "a")->settledAt, settled) << "settled once";
  updateMobilePayment(db(), "c", {"confirmed", "MP3", std::nullopt, std::nullopt});
  updateMobilePayment(db(), "b", {"unknown", std::nullopt, "EcoCash is not responding.", std::nullopt});

  std::vector<std::string> ids;
  for (const auto& p : unresolvedMobilePayments(db())) ids.push_back(p.id);
  // Only the unknown payment still needs an answer. The two confirmed ones are settled, and the
  // refund row is left out.
  EXPECT_EQ(ids, (std::vector<std::string>{"b"}));
  ids.clear();
  for (const auto& p : orphanedMobilePayments(db())) ids.push_back(p.id);
  // Confirmed payments that have not been reconciled: the money has arrived but is not yet
  // accounted for.
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "c"}));

  // Reconciling takes the payment off this list only; it still counts in the totals below.
  markMobilePaymentReconciled(db(), "c");
  ids.clear();
  for (const auto& p : orphanedMobilePayments(db())) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a"}));
  const auto totals = mobilePaymentTotalsSince(db(), "2026-12-15T00:00:00.000Z");
  // The confirmed payments a and c count, while the unknown b and the refund do not. Sums are kept
  // apart by currency, because USD and ZWG minor units cannot be added together.
  EXPECT_EQ(totals.count, 2);
  EXPECT_EQ(totals.byCurrency, (std::map<std::string, std::int64_t>{{"USD", 500}, {"ZWG", 9000}}));
  EXPECT_EQ(totals.orphaned, 1);
  EXPECT_EQ(mobilePaymentTotalsSince(db(), "2099-01-01T00:00:00.000Z").count, 0);
}

}  // namespace
}  // namespace kestro::sales
