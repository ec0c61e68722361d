// The till's check of an estimate from the phone, each refusal in its order, the VAT at both
// price bases, and the receipt sent back.
#include <gtest/gtest.h>

#include <functional>

#include "app/phones/phone_estimate.h"

namespace kestro::phones {
namespace {

using nlohmann::json;

// The time is handed in rather than read from a clock, so `created_at` and the receipt's `at` can
// be compared exactly.
constexpr const char* NOW = "2026-12-17T08:00:00.000Z";

// By default the business is registered for VAT and its prices include it, the basis on which the
// default line of 1000 with 134 VAT is right. The currency is USD, so an estimate in ZWG counts as
// a foreign one.
data::Business business(bool registered = true, bool inclusive = true) {
  data::Business b;
  b.id = "biz";
  b.name = "Chipo's Hardware";
  b.baseCurrency = "USD";
  b.vatRegistered = registered;
  b.pricesIncludeVat = inclusive;
  return b;
}

// One unit (1000 thousandths) with no discount, so the unit price and the line total are the same
// figure. The name is padded on purpose: refusals and the kept estimate must show it as "Nails".
json line(std::int64_t total, std::int64_t vat, const std::string& code = "standard") {
  return {{"productId", "nails"}, {"name", " Nails "}, {"hsCode", nullptr}, {"quantityMilli", 1000}, {"unitPrice", total},
          {"discount", 0},        {"vatCode", code},    {"lineTotal", total}, {"vatAmount", vat}};
}

json message(json lines = json::array({line(1000, 134)})) {
  // The totals are added up from the lines given, so a test that passes other lines still gets a
  // message that agrees with itself. Members that are missing or not whole numbers are left out of
  // the sum, so a damaged line can be passed without an exception here.
  std::int64_t total = 0, vat = 0;
  for (const auto& l : lines) {
    if (l.is_object() && l.contains("lineTotal") && l["lineTotal"].is_number_integer()) total += l["lineTotal"].get<std::int64_t>();
    if (l.is_object() && l.contains("vatAmount") && l["vatAmount"].is_number_integer()) vat += l["vatAmount"].get<std::int64_t>();
  }
  // With the default line the subtotal is 1000 - 134 = 866. The blank customer name, padded notes,
  // empty lead time and `valid_until` with a time on it are all accepted; they are there to show
  // what the check makes of them.
  return {{"kind", "kestro.phone-estimate"},
          {"version", 1},
          {"businessId", "biz"},
          {"estimate",
           {{"id", "e1"}, {"number", "EST-M2-000001"}, {"customer_name", "  "}, {"currency", "USD"}, {"status", "open"},
            {"lines", lines}, {"subtotal_minor", total - vat}, {"vat_minor", vat}, {"total_minor", total},
            {"notes", " Deliver Friday "}, {"valid_until", "2026-12-31T00:00"}, {"lead_time", ""}}}};
}

// Each case spoils one thing in a good message and expects the exact sentence, since that text is
// what tells the user what to do next.
TEST(PhoneEstimate, EachFaultIsRefusedWithItsSentence) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    std::string error;
  };
  // The sentence carries the line's number counted from 1 and its trimmed name.
  const std::string vatText =
      "Line 1 (Nails): its VAT does not match what the till would charge. The phone's copy of the business may be out "
      "of date. Copy the profile to the phone again, open the estimate, save it, and send it again.";
  // Some changes leave a second fault behind, which fixes the order of the checks. Emptying the
  // lines leaves totals of 1000 with nothing under them, yet the missing lines must be named. VAT
  // of 133 also disagrees with the `vat_minor` of 134, yet the line's VAT must be answered before
  // the totals.
  const Case cases[] = {
      {"not a message", [](json& m) { m = json::array(); }, "This is not an estimate from Kestro Launcher."},
      {"another kind", [](json& m) { m["kind"] = "kestro.site-note"; }, "This is not an estimate from Kestro Launcher."},
      {"another version", [](json& m) { m["version"] = 2; },
       "This estimate came from a different version of Kestro Launcher. Update both, then send it again."},
      {"another business", [](json& m) { m["businessId"] = "other"; },
       "This estimate was written for a different business. Copy this till's profile to the phone first."},
      {"no id", [](json& m) { m["estimate"]["id"] = ""; }, "The estimate has no identity. Send it from the phone again."},
      {"a till's number", [](json& m) { m["estimate"]["number"] = "EST-000001"; },
       "The estimate number is not a phone estimate number (EST-M)."},
      {"five digits", [](json& m) { m["estimate"]["number"] = "EST-M-00001"; },
       "The estimate number is not a phone estimate number (EST-M)."},
      {"another currency", [](json& m) { m["estimate"]["currency"] = "ZWG"; },
       "Estimates from the phone are in USD, the business's own currency. This one is in ZWG."},
      {"a status", [](json& m) { m["estimate"]["status"] = "expired"; }, "The estimate's status is not one the till knows."},
      {"no lines", [](json& m) { m["estimate"]["lines"] = json::array(); }, "The estimate has no lines on it."},
      {"a blank name", [](json& m) { m["estimate"]["lines"][0]["name"] = "  "; }, "Line 1 has no description."},
      {"no quantity", [](json& m) { m["estimate"]["lines"][0]["quantityMilli"] = 0; }, "Line 1 (Nails) has no quantity."},
      {"a fraction", [](json& m) { m["estimate"]["lines"][0]["discount"] = 0.5; },
       "Line 1 (Nails) has an amount that is not in whole cents."},
      {"a negative", [](json& m) { m["estimate"]["lines"][0]["discount"] = -1; }, "Line 1 (Nails) has a negative amount."},
      {"a VAT class", [](json& m) { m["estimate"]["lines"][0]["vatCode"] = "luxury"; },
       "Line 1 (Nails) has a VAT class the till does not know."},
      {"the VAT", [](json& m) { m["estimate"]["lines"][0]["vatAmount"] = 133; }, vatText},
      {"the totals", [](json& m) { m["estimate"]["total_minor"] = 999; },
       "The estimate's totals do not add up to its lines. Send it from the phone again."},
  };
  for (const Case& c : cases) {
    // A new message for each case, so no change carries over into the next one.
    json m = message();
    c.change(m);
    const auto got = checkPhoneEstimate(m, business(), NOW);
    EXPECT_FALSE(got.ok) << c.name;
    EXPECT_EQ(got.error, c.error) << c.name;
  }
}

TEST(PhoneEstimate, TheVatIsTheTillsAtEachPriceBasis) {
  struct Case {
    bool registered, inclusive;
    // The single line of the estimate; `message` works the totals out from it, so they agree and
    // only the line's own VAT decides the outcome.
    json line;
    bool ok;
  };
  // The standard rate is 15.5 %. For a total of 1000 the net is 1000 / 1.155 = 865.8, rounded to
  // 866, which leaves 134. For 1155 the net is exactly 1000 and the VAT 155, so 151 is refused.
  // Zero-rated and exempt lines must carry 0, and even 1 cent is too much.
  const Case cases[] = {
      {true, true, line(1000, 134), true},                // 1000 less 866
      {true, false, line(1155, 155), true},               // 1000 and 15.5 % of it
      {true, false, line(1155, 151), false},
      {false, true, line(1000, 134), false},              // not registered: no VAT on any line
      {false, true, line(1000, 0), true},
      {true, true, line(1000, 0, "zero-rated"), true},
      {true, true, line(1000, 1, "exempt"), false},
  };
  for (const Case& c : cases) {
    const auto got = checkPhoneEstimate(message(json::array({c.line})), business(c.registered, c.inclusive), NOW);
    EXPECT_EQ(got.ok, c.ok) << c.line << " " << got.error;
  }
}

// Two lines give a total of 1500 and VAT of 134 + 67 = 201, hence a subtotal of 1299. The 67 is
// 500 less 433, the rounded net of 500 / 1.155.
TEST(PhoneEstimate, WhatIsKeptIsTrimmedAndWorkedOut) {
  json m = message(json::array({line(1000, 134), line(500, 67)}));
  // The estimate's own `customer_name` is blank in this message, so the name expected below can
  // come only from this member, trimmed.
  m["customer"] = {{"id", "c1"}, {"name", "  Rudo Moyo "}, {"phone", " "}, {"tin", "2000123456"}};
  const auto got = checkPhoneEstimate(m, business(), NOW);
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.estimate["customer_name"], "Rudo Moyo");
  EXPECT_EQ(got.estimate["total_minor"], 1500);
  EXPECT_EQ(got.estimate["vat_minor"], 201);
  EXPECT_EQ(got.estimate["subtotal_minor"], 1299);
  EXPECT_EQ(got.estimate["notes"], "Deliver Friday");
  // Empty text becomes null instead of being kept as an empty string.
  EXPECT_EQ(got.estimate["lead_time"], nullptr);
  // A date with a time after it is not cut down to the date; the whole value is dropped, and the
  // estimate is still accepted.
  EXPECT_EQ(got.estimate["valid_until"], nullptr);
  EXPECT_EQ(got.estimate["created_at"], NOW);
  EXPECT_EQ(got.estimate["lines"][0]["name"], "Nails");
  // Stops the test here if there is no customer, because the next lines dereference the optional.
  ASSERT_TRUE(got.customer);
  EXPECT_EQ((*got.customer)["phone"], nullptr);
  EXPECT_EQ((*got.customer)["tin"], "2000123456");
  // A customer whose name is blank after trimming is not handed back at all.
  m["customer"]["name"] = " ";
  EXPECT_FALSE(checkPhoneEstimate(m, business(), NOW).customer);
}

TEST(PhoneEstimate, TheReceiptSaysTakenOrWhy) {
  // Compared as text, so the order of the members is checked as well as their values. A receipt
  // for an estimate taken in has a null reason.
  EXPECT_EQ(buildEstimateReceipt("e1", "EST-M-000001", true, std::nullopt, NOW),
            R"({"kind":"kestro.estimate-receipt","version":1,"estimateId":"e1","number":"EST-M-000001","status":"taken","reason":null,"at":")" +
                std::string(NOW) + R"("})");
  // An empty reason is replaced by a general sentence, so a refusal does not reach the phone
  // without one. The id and number may be absent, as when the message could not be read far
  // enough.
  EXPECT_EQ(json::parse(buildEstimateReceipt(std::nullopt, std::nullopt, false, "", NOW))["reason"], "The till did not take it in.");
  EXPECT_EQ(json::parse(buildEstimateReceipt("e1", std::nullopt, false, "Estimates come only from the owner's phone.", NOW))["reason"],
            "Estimates come only from the owner's phone.");
}

}  // namespace
}  // namespace kestro::phones
