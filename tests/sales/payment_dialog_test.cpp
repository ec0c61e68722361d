// The Payment dialog's conversion, totals and completion checks, and its EcoCash leg.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/sales/payment_dialog.h"

namespace kestro::sales {
namespace {

// The rate is the fraction n / d in ZWG for one USD, so 4 and 1 mean 4 ZWG a dollar. It starts
// before the day used in input(), so it applies there.
data::FxRate zwgPerUsd(std::int64_t n, std::int64_t d = 1) {
  return {"rate-1", "USD", "ZWG", n, d, "2026-01-01", std::nullopt};
}

// The amount is text, just as typed into the dialog. The fields not set here keep their defaults.
PaymentLeg leg(const std::string& method, const std::string& amount, const std::string& currency = "USD") {
  PaymentLeg l;
  l.method = method;
  l.amount = amount;
  l.currency = currency;
  return l;
}

// The total is in minor units of USD. Leaving out the rates means no exchange rate has been
// captured.
PaymentDialogInput input(std::int64_t total, std::vector<PaymentLeg> legs, std::vector<data::FxRate> rates = {}) {
  PaymentDialogInput in;
  in.grandTotal = total;
  in.invoiceCurrency = "USD";
  in.legs = std::move(legs);
  in.rates = std::move(rates);
  in.today = "2026-03-05";
  return in;
}

TEST(PaymentDialogTest, OpensWithOneCashLegOfTheWholeTotal) {
  const PaymentLeg l = openingLeg(1050, "ZWG");
  EXPECT_EQ(l.method, "cash");
  EXPECT_EQ(l.channel, "manual");
  // 1050 minor units become the text "10.50", ready for the amount field.
  EXPECT_EQ(l.amount, "10.50");
  EXPECT_EQ(l.currency, "ZWG");
  // A further leg starts on EcoCash with no amount, so it counts for nothing until the cashier
  // types one.
  EXPECT_EQ(addedLeg("USD").method, "ecocash");
  EXPECT_EQ(addedLeg("USD").amount, "");
  std::vector<std::string> names;
  // The order is checked along with the names, since the list follows PAYMENT_METHODS.
  for (auto m : PAYMENT_METHODS) names.push_back(tenderMethodName(m));
  EXPECT_EQ(names, (std::vector<std::string>{"Cash", "EcoCash", "InnBucks", "Card", "Other"}));
}

TEST(PaymentDialogTest, TenderCases) {
  struct Case {
    const char* what;
    std::int64_t total;
    std::vector<PaymentLeg> legs;
    std::vector<data::FxRate> rates;
    std::int64_t tendered;
    std::optional<std::string> error;
    bool enabled;
    // How many payments would go to checkout. It is zero whenever there is an error, even if some
    // of the legs are good.
    std::size_t tenders;
  };
  const std::string noZwg =
      "No exchange rate captured for ZWG. A manager must record today's rate under Manage > Exchange Rates.";
  // At 4 ZWG a dollar, 20.00 ZWG is worth 5.00 USD, which with 5.00 in cash makes 1000. Without a
  // rate that leg counts nothing and completing is disabled. A total that is merely short leaves
  // it enabled but gives an error and no tenders, so the cashier is told why on trying.
  const Case cases[] = {
      {"5.00 USD cash and 20.00 ZWG at 4 a dollar", 1000, {leg("cash", "5"), leg("cash", "20.00", "ZWG")},
       {zwgPerUsd(4)}, 1000, std::nullopt, true, 2},
      {"ZWG without a rate either way", 1000, {leg("cash", "5"), leg("cash", "20", "ZWG")}, {}, 500, noZwg, false, 0},
      {"a cent short", 1000, {leg("cash", "9.99")}, {}, 999, "Amount tendered is less than the total due.", true, 0},
      {"more than the total", 1000, {leg("cash", "20")}, {}, 2000, std::nullopt, true, 1},
      {"a leg of 0 is dropped", 1000, {leg("cash", "10"), leg("card", ""), leg("card", "0")}, {}, 1000, std::nullopt,
       true, 1},
      {"text that is no amount counts nothing", 1000, {leg("cash", "ten")}, {}, 0,
       "Amount tendered is less than the total due.", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const PaymentCheck check = checkPayment(input(c.total, c.legs, c.rates));
    EXPECT_EQ(check.tendered, c.tendered);
    EXPECT_EQ(check.error, c.error);
    EXPECT_EQ(check.canComplete, c.enabled);
    EXPECT_EQ(check.tenders.size(), c.tenders);
  }
}

TEST(PaymentDialogTest, TheViewWordsRatesChangeAndWhatIsOwed) {
  PaymentLeg ref = leg("card", "1", "USD");
  ref.reference = "  A1  ";
  // 5.00 in cash, 20.00 ZWG worth 5.00 and 1.00 by card make 11.00 against a total of 10.00, so
  // 1.00 is due back.
  auto in = input(1000, {leg("cash", "5"), leg("cash", "20.00", "ZWG"), ref}, {zwgPerUsd(4)});
  const auto view = paymentDialogView(in);
  EXPECT_EQ(view["legs"][1]["rateNote"], "= $5.00 at 4 ZWG per 1 USD");
  // Cash has no reference to ask for, so its field gets no hint; the card leg does.
  EXPECT_TRUE(view["legs"][0]["referencePlaceholder"].is_null());
  EXPECT_EQ(view["legs"][2]["referencePlaceholder"], "Card reference or confirmation code");
  EXPECT_EQ(view["tenderedText"], "$11.00");
  EXPECT_EQ(view["differenceLabel"], "Change due");
  EXPECT_EQ(view["differenceText"], "$1.00");
  EXPECT_EQ(view["tenders"][2]["reference"], "A1");
  // A tender keeps the amount and currency the customer handed over, 2000 in ZWG. The converted
  // 500 serves only to compare with the total.
  EXPECT_EQ(view["tenders"][1]["amount"], 2000);
  EXPECT_EQ(view["tenders"][1]["currency"], "ZWG");

  // Without a rate the ZWG leg counts for nothing, so 8.00 of the 10.00 is still owing.
  in.legs = {leg("cash", "2"), leg("cash", "1", "ZWG")};
  in.rates = {};
  const auto owing = paymentDialogView(in);
  EXPECT_EQ(owing["differenceLabel"], "Still owing");
  EXPECT_EQ(owing["differenceText"], "$8.00");
  EXPECT_EQ(owing["legs"][1]["rateNote"],
            "No ZWG rate captured - a manager must record today's rate before this can be accepted.");
  EXPECT_FALSE(owing["completeEnabled"]);
  in.busy = true;
  // With the rate back, being short alone would not disable completing, so it is the busy flag
  // that does it here.
  in.rates = {zwgPerUsd(4)};
  EXPECT_FALSE(paymentDialogView(in)["completeEnabled"]);
}

TEST(PaymentDialogTest, AnUnansweredEcocashLegBlocksTheSale) {
  // The amount covers the total in both states, so only the missing answer can block the sale. An
  // unknown outcome blocks just as waiting does, because the customer may yet be charged.
  for (const std::string state : {"waiting", "unknown"}) {
    SCOPED_TRACE(state);
    PaymentLeg e = leg("ecocash", "10");
    e.ecocash = state;
    const PaymentCheck check = checkPayment(input(1000, {e}));
    EXPECT_FALSE(check.canComplete);
    EXPECT_EQ(check.error,
              "An EcoCash payment has not been answered yet. Wait for it, or remove that line and take another payment "
              "method.");
  }
  PaymentLeg confirmed = leg("ecocash", "10");
  confirmed.ecocash = "confirmed";
  confirmed.channel = "ecocash_api";
  confirmed.reference = "MP1";
  const PaymentCheck check = checkPayment(input(1000, {confirmed}));
  EXPECT_TRUE(check.canComplete);
  // The reference came from EcoCash, so there is nothing for the cashier to type.
  EXPECT_FALSE(check.legs[0].referencePlaceholder);
  EXPECT_EQ(check.legs[0].ecocashNote, "EcoCash confirmed $10.00 (MP1)");
  EXPECT_EQ(check.tenders[0].channel, "ecocash_api");
}

TEST(PaymentDialogTest, TendersFromAPageAreChecked) {
  using nlohmann::json;
  // The channel is left out and becomes "manual", and the reference loses its spaces.
  const auto ok = tendersFromJson(json::parse(R"([{"method":"cash","amount":500,"currency":"USD","reference":" x "}])"));
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_EQ(ok[0].reference, "x");
  EXPECT_EQ(ok[0].channel, "manual");
  // Each text breaks one rule. Amounts are whole minor units, so 1.5 is treated as no amount, and
  // the last is a single object where a list is expected.
  const std::pair<const char*, const char*> bad[] = {
      {R"([{"method":"cheque","amount":1,"currency":"USD"}])", "Choose how this payment was made."},
      {R"([{"method":"cash","amount":-1,"currency":"USD"}])", "A payment amount cannot be below zero."},
      {R"([{"method":"cash","amount":1.5,"currency":"USD"}])", "A payment has no amount."},
      {R"([{"method":"cash","amount":1,"currency":"EUR"}])", "A payment must be in USD or ZWG."},
      {R"({"method":"cash"})", "Say how the sale was paid."},
  };
  for (const auto& [text, sentence] : bad) {
    SCOPED_TRACE(text);
    try {
      tendersFromJson(json::parse(text));
      // Records the failure without leaving the test, so the remaining texts are still tried.
      ADD_FAILURE() << "taken";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), sentence);
    }
  }
}

// Unlike leg(), this also sets the phone number and the state of the request. "idle" means nothing
// has been asked yet.
PaymentLeg ecocashLeg(const std::string& amount, const std::string& msisdn, const std::string& state = "idle") {
  PaymentLeg l;
  l.method = "ecocash";
  l.amount = amount;
  l.currency = "USD";
  l.msisdn = msisdn;
  l.ecocash = state;
  return l;
}

TEST(EcocashLeg, RequestAnswerAndTheControlsShown) {
  using nlohmann::json;
  struct Case {
    std::string amount, msisdn, state, message;
  };
  // The amount and the number are checked before anything is sent, and a failed check shows as
  // declined with its own message. Only a leg that passes both moves to waiting.
  for (const auto& c : std::vector<Case>{{"0", "0771234567", "declined", "Enter the amount first."},
                                         {"5", "12345", "declined", "Enter the customer's EcoCash number."},
                                         {"5", "+263 77 123 4567", "waiting", "Sending the request to the customer's phone..."}}) {
    const PaymentLeg asked = ecocashRequested(ecocashLeg(c.amount, c.msisdn));
    EXPECT_EQ(asked.ecocash, c.state) << c.msisdn;
    EXPECT_EQ(asked.ecocashMessage, c.message) << c.msisdn;
  }
  // The number is normalised and 12.50 becomes 1250 minor units, so the request does not depend on
  // how either was typed.
  EXPECT_EQ(ecocashRequestOf(ecocashLeg("12.50", "771234567")),
            (json{{"msisdn", "263771234567"}, {"amountMinor", 1250}, {"currency", "USD"}}));

  const json confirmed{{"outcome", {{"state", "confirmed"}, {"transactionId", "MP9"}, {"message", "Payment received."}}},
                       {"paymentId", "pay-1"}};
  // A confirmed answer fills in the channel, the reference and the payment's id, which checkout
  // needs to tie the sale to the money received.
  const PaymentLeg paid = ecocashAnswered(ecocashLeg("5", "0771234567", "waiting"), confirmed, std::nullopt);
  EXPECT_EQ(paid.ecocash, "confirmed");
  EXPECT_EQ(paid.channel, "ecocash_api");
  EXPECT_EQ(paid.reference, "MP9");
  EXPECT_EQ(paid.paymentId, "pay-1");
  const json pending{{"outcome", {{"state", "pending"}, {"message", "Still going"}}}, {"paymentId", "pay-2"}};
  // A pending answer at this point means the wait is over without a result. The leg becomes
  // unknown, which still blocks the sale but lets the cashier try again.
  EXPECT_EQ(ecocashAnswered(ecocashLeg("5", "0771234567", "waiting"), pending, std::nullopt).ecocash, "unknown");
  // With an error text there is no outcome to read, so the empty answer is ignored and the leg is
  // declined with that text.
  const PaymentLeg failed = ecocashAnswered(ecocashLeg("5", "0771234567", "waiting"), json(), "EcoCash is not set up on this till.");
  EXPECT_EQ(failed.ecocash, "declined");
  EXPECT_EQ(failed.ecocashMessage, "EcoCash is not set up on this till.");

  PaymentDialogInput in;
  in.grandTotal = 500;
  in.invoiceCurrency = "USD";
  in.today = "2026-03-05";
  in.legs = {ecocashLeg("5", "0771234567")};
  EXPECT_TRUE(paymentDialogView(in)["legs"][0]["ecocashLeg"].is_null());  // not asked yet
  // When EcoCash cannot be used the leg still appears and carries the reason, so the cashier knows
  // to enter the reference by hand.
  in.ecocash = EcocashOffer{false, "No connection. Take the payment and enter the reference by hand."};
  EXPECT_EQ(paymentDialogView(in)["legs"][0]["ecocashLeg"]["unavailable"],
            "No connection. Take the payment and enter the reference by hand.");
  in.ecocash = EcocashOffer{true, std::nullopt};
  json e = paymentDialogView(in)["legs"][0]["ecocashLeg"];
  EXPECT_EQ(e["sendingTo"], "Sending to +263 77 123 4567");
  EXPECT_EQ(e["requestLabel"], "Request on phone");
  in.legs = {ecocashLeg("5", "0771234567", "waiting")};
  // Progress from the wait is shown as the message of the waiting leg, in place of one kept on the
  // leg itself.
  in.ecocashProgress = "Waiting for the customer to enter their PIN.";
  const json waiting = paymentDialogView(in);
  e = waiting["legs"][0]["ecocashLeg"];
  EXPECT_TRUE(e["sendingTo"].is_null());
  EXPECT_EQ(e["message"], "Waiting for the customer to enter their PIN.");
  EXPECT_EQ(e["stopLabel"], "Stop waiting");
  EXPECT_FALSE(waiting["completeEnabled"]);
  EXPECT_TRUE(waiting["cancelStopsWait"]);  // Cancel stops the wait and stays, as "Stop waiting" does
  in.legs = {ecocashLeg("5", "0771234567", "unknown")};
  EXPECT_FALSE(paymentDialogView(in)["cancelStopsWait"]);  // once it has said so, Cancel closes
  EXPECT_EQ(paymentDialogView(in)["legs"][0]["ecocashLeg"]["requestLabel"], "Try again");
  EXPECT_EQ(paymentDialogView(in)["error"],
            "An EcoCash payment has not been answered yet. Wait for it, or remove that line and take another payment "
            "method.");
  // A confirmed leg goes to checkout with the payment it names.
  PaymentLeg done = paid;
  done.amount = "5";
  in.legs = {done};
  const auto check = checkPayment(in);
  ASSERT_EQ(check.tenders.size(), 1u);
  EXPECT_EQ(check.tenders[0].paymentId, "pay-1");
}

}  // namespace
}  // namespace kestro::sales
