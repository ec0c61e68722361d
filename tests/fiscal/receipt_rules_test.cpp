// The receipt rule check: each rule on a document that breaks it and on one that just passes,
// the order findings come in, and the summary sentence.
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "app/fiscal/receipt_rules.h"

namespace kestro::fiscal::receipt_rules_test {
namespace {

using nlohmann::json;

// 2026-03-02T10:00:00 local (the tests run in Africa/Harare, UTC+2).
TimePoint tenOClock() { return *readInstant("2026-03-02T08:00:00Z"); }

// A clean invoice: one 15 % line of 115.00, tax 15.00, paid in cash.
json invoice() {
  return json::parse(R"({
    "receiptType": "FiscalInvoice", "receiptCurrency": "USD", "receiptDate": "2026-03-02T10:00:00",
    "receiptTotal": 115.00,
    "receiptLines": [{"receiptLineType": "Sale", "receiptLineNo": 1, "receiptLineHSCode": "84713000",
                      "receiptLineName": "Laptop", "receiptLinePrice": 115.00, "receiptLineQuantity": 1,
                      "receiptLineTotal": 115.00, "taxPercent": 15, "taxID": 1}],
    "receiptTaxes": [{"taxID": 1, "taxPercent": 15, "taxAmount": 15.00, "salesAmountWithTax": 115.00}],
    "receiptPayments": [{"moneyTypeCode": "Cash", "paymentAmount": 115.00}]
  })");
}

json creditNote() {
  json r = invoice();
  r["receiptType"] = "CreditNote";
  r["receiptTotal"] = -11.55;
  r["receiptNotes"] = "Returned";
  r["creditDebitNote"] = {{"receiptGlobalNo", 7}};
  r["receiptLines"][0]["receiptLinePrice"] = -11.55;
  r["receiptLines"][0]["receiptLineTotal"] = -11.55;
  r["receiptTaxes"][0]["salesAmountWithTax"] = -11.55;
  r["receiptTaxes"][0]["taxAmount"] = -1.51;
  r["receiptPayments"][0]["paymentAmount"] = -11.55;
  return r;
}

ReceiptRuleContext registered() { return {true, {{1, 15.0, std::nullopt}, {2, std::nullopt, std::nullopt}}, tenOClock()}; }

std::vector<std::string> codes(const std::vector<ValidationFinding>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(f.code);
  return out;
}

TEST(ReceiptRules, ACleanInvoiceAndACleanCreditNotePass) {
  EXPECT_TRUE(checkReceiptRules(invoice(), registered()).empty());
  EXPECT_TRUE(checkReceiptRules(creditNote(), registered()).empty());
}

TEST(ReceiptRules, EachRuleOnADocumentThatBreaksIt) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    ReceiptRuleContext context;
    std::vector<std::string> codes;
    std::string detail;  // of the first finding
  };
  const ReceiptRuleContext unregistered{false, {}, tenOClock()};
  const std::vector<Case> cases = {
      {"currency in lower case", [](json& r) { r["receiptCurrency"] = "usd"; }, registered(), {"RCPT010"},
       "receiptCurrency is \"usd\"; it must be a three letter ISO 4217 code in upper case."},
      {"currency missing", [](json& r) { r.erase("receiptCurrency"); }, registered(), {"RCPT010"},
       "receiptCurrency is missing; it must be a three letter ISO 4217 code in upper case."},
      {"no lines", [](json& r) { r["receiptLines"] = json::array(); }, registered(), {"RCPT016"},
       "receiptLines is empty."},
      {"no taxes", [](json& r) { r.erase("receiptTaxes"); }, registered(), {"RCPT017"}, "receiptTaxes is empty."},
      {"no payments", [](json& r) { r["receiptPayments"] = json::array(); }, registered(), {"RCPT018"},
       "receiptPayments is empty."},
      {"invoice with a reference", [](json& r) { r["creditDebitNote"] = {{"receiptID", 3}}; }, registered(),
       {"RCPT029"}, "receiptType is FiscalInvoice but creditDebitNote is present."},
      {"sale line at zero", [](json& r) { r["receiptLines"][0]["receiptLinePrice"] = 0; }, registered(),
       {"RCPT022", "RCPT024"}, "line price is 0.00 on a FiscalInvoice sale line; it must be above zero."},
      {"discount line above zero",
       [](json& r) {
         r["receiptLines"].push_back({{"receiptLineType", "Discount"}, {"receiptLineNo", 2},
                                      {"receiptLineHSCode", "84713000"}, {"receiptLinePrice", 5}});
       },
       registered(), {"RCPT022"}, "discount line price is 5.00; it must be below zero."},
      {"quantity zero", [](json& r) { r["receiptLines"][0]["receiptLineQuantity"] = 0; }, registered(),
       {"RCPT023", "RCPT024"}, "line quantity is 0."},
      {"line total off",
       [](json& r) {
         r["receiptLines"][0]["receiptLineQuantity"] = 1.5;
         r["receiptLines"][0]["receiptLinePrice"] = 10;
         r["receiptLines"][0]["receiptLineTotal"] = 115;
       },
       registered(), {"RCPT024"}, "10.00 x 1.5 is 15.00, but the line total is 115.00."},
      {"lines do not add up",
       [](json& r) {
         r["receiptTotal"] = 120;
         r["receiptTaxes"][0]["salesAmountWithTax"] = 120;
         r["receiptTaxes"][0]["taxAmount"] = 15.65;
         r["receiptPayments"][0]["paymentAmount"] = 120;
       },
       registered(), {"RCPT019"}, "the lines add to 115.00 but receiptTotal is 120.00, a difference of 5.00."},
      {"tax id not in the table", [](json& r) { r["receiptTaxes"][0]["taxID"] = 9; }, registered(), {"RCPT025"},
       "taxID 9 is not in the tax table ZIMRA supplied. Fetch the configuration again."},
      {"tax at another rate",
       [](json& r) {
         r["receiptTaxes"][0]["taxID"] = 2;
       },
       registered(), {"RCPT025"}, "taxID 2 is declared at 15% but ZIMRA holds it at exempt."},
      {"tax miscalculated", [](json& r) { r["receiptTaxes"][0]["taxAmount"] = 14.00; }, registered(), {"RCPT026"},
       "15% of 115.00 inclusive is 15.00, but taxAmount is 14.00."},
      {"zero rated with tax",
       [](json& r) {
         r["receiptTaxes"][0]["taxPercent"] = 0;
         r["receiptTaxes"][0]["taxID"] = 3;
         r["receiptTaxes"][0]["taxAmount"] = 1;
         r["receiptLines"][0]["taxPercent"] = 0;
       },
       ReceiptRuleContext{true, {}, tenOClock()}, {"RCPT026"}, "a zero rated line declares tax of 1.00."},
      {"rate while not registered", [](json&) {}, unregistered, {"RCPT021"},
       "a tax line declares a percent above zero but this taxpayer is not VAT registered. A non registered trader "
       "must declare 0, never exempt and never a rate."},
      {"tax table does not add up",
       [](json& r) {
         r["receiptTaxes"][0]["salesAmountWithTax"] = 100;
         r["receiptTaxes"][0]["taxAmount"] = 13.04;
       },
       registered(), {"RCPT038"}, "the tax table adds to 100.00 but receiptTotal is 115.00, a difference of 15.00."},
      {"negative payment on an invoice",
       [](json& r) { r["receiptPayments"].push_back({{"moneyTypeCode", "Cash"}, {"paymentAmount", -1}}); },
       registered(), {"RCPT028", "RCPT039"}, "a payment of -1.00 on a FiscalInvoice."},
      {"payments do not add up", [](json& r) { r["receiptPayments"][0]["paymentAmount"] = 100; }, registered(),
       {"RCPT039"}, "payments add to 100.00 but receiptTotal is 115.00, a difference of 15.00."},
      {"a date two minutes ahead", [](json& r) { r["receiptDate"] = "2026-03-02T10:02:00"; }, registered(),
       {"RCPT031"}, "receiptDate is 2026-03-02T10:02:00, which is ahead of this device's clock. Check the clock."},
      {"a date 30 seconds ahead", [](json& r) { r["receiptDate"] = "2026-03-02T10:00:30"; }, registered(), {}, ""},
      {"a date alone is its midnight", [](json& r) { r["receiptDate"] = "2026-03-03"; }, registered(), {"RCPT031"},
       "receiptDate is 2026-03-03, which is ahead of this device's clock. Check the clock."},
      {"buyer without a name", [](json& r) { r["buyerData"] = {{"buyerTIN", "2000123456"}}; }, registered(),
       {"RCPT043"}, "buyer details were supplied without a registered name."},
      {"buyer with a trade name only", [](json& r) { r["buyerData"] = {{"buyerTradeName", "Acme"}}; }, registered(),
       {}, ""},
      {"tax one cent off the expected passes",
       [](json& r) {
         r["receiptTotal"] = 115.50;
         r["receiptLines"][0]["receiptLinePrice"] = 115.50;
         r["receiptLines"][0]["receiptLineTotal"] = 115.50;
         r["receiptLines"][0]["taxPercent"] = 15.5;
         r["receiptTaxes"][0] = {{"taxID", 4}, {"taxPercent", 15.5}, {"taxAmount", 15.51}, {"salesAmountWithTax", 115.50}};
         r["receiptPayments"][0]["paymentAmount"] = 115.50;
       },
       ReceiptRuleContext{true, {}, tenOClock()}, {}, ""},
      {"tax two cents off the expected fails",
       [](json& r) {
         r["receiptTotal"] = 115.50;
         r["receiptLines"][0]["receiptLinePrice"] = 115.50;
         r["receiptLines"][0]["receiptLineTotal"] = 115.50;
         r["receiptLines"][0]["taxPercent"] = 15.5;
         r["receiptTaxes"][0] = {{"taxID", 4}, {"taxPercent", 15.5}, {"taxAmount", 15.52}, {"salesAmountWithTax", 115.50}};
         r["receiptPayments"][0]["paymentAmount"] = 115.50;
       },
       ReceiptRuleContext{true, {}, tenOClock()}, {"RCPT026"},
       "15.5% of 115.50 inclusive is 15.50, but taxAmount is 15.52."},
      {"with no tax table RCPT025 is never raised", [](json& r) { r["receiptTaxes"][0]["taxID"] = 9; },
       ReceiptRuleContext{true, {}, tenOClock()}, {}, ""},
      {"an amount that is no number counts as absent", [](json& r) { r["receiptTotal"] = "115"; }, registered(), {},
       ""},
  };
  for (const auto& c : cases) {
    json r = invoice();
    c.change(r);
    const auto findings = checkReceiptRules(r, c.context);
    EXPECT_EQ(codes(findings), c.codes) << c.name;
    if (!findings.empty()) {
      EXPECT_EQ(findings[0].detail, c.detail) << c.name;
    }
  }
}

TEST(ReceiptRules, CreditNotesCarryTheSignTheOtherWay) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    std::vector<std::string> codes;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"a payment of -11.55 passes", [](json&) {}, {}, ""},
      {"a total of 11.55 fails",
       [](json& r) {
         r["receiptTotal"] = 11.55;
       },
       {"RCPT019", "RCPT038", "RCPT039", "RCPT040"}, ""},
      {"a positive payment",
       [](json& r) {
         r["receiptPayments"][0]["paymentAmount"] = 11.55;
       },
       {"RCPT028", "RCPT039"}, "a payment of 11.55 on a credit note; it must be zero or below."},
      {"a positive sale line",
       [](json& r) {
         r["receiptLines"][0]["receiptLinePrice"] = 11.55;
       },
       {"RCPT022", "RCPT024"}, "line price is 11.55 on a credit note; it must be below zero."},
      {"no reference and no note",
       [](json& r) {
         r.erase("creditDebitNote");
         r["receiptNotes"] = "  ";
       },
       {"RCPT015", "RCPT034"}, "receiptType is CreditNote but creditDebitNote is absent."},
      {"a debit note in any case needs its reference",
       [](json& r) {
         r = invoice();
         r["receiptType"] = "debitnote";
         r["receiptNotes"] = "Under-charged";
       },
       {"RCPT015"}, "receiptType is debitnote but creditDebitNote is absent."},
  };
  for (const auto& c : cases) {
    json r = creditNote();
    c.change(r);
    const auto findings = checkReceiptRules(r, registered());
    EXPECT_EQ(codes(findings), c.codes) << c.name;
    if (!c.detail.empty() && !findings.empty()) {
      EXPECT_EQ(findings[0].detail, c.detail) << c.name;
    }
  }
  json r = creditNote();
  r["receiptTotal"] = 11.55;
  const auto findings = checkReceiptRules(r, registered());
  ASSERT_FALSE(findings.empty());
  EXPECT_EQ(findings.back().detail, "receiptTotal is 11.55 on a credit note.");
}

TEST(ReceiptRules, HsCodesByRegistrationAndRate) {
  struct Case {
    const char* name;
    bool vatRegistered;
    json hsCode;  // null: none
    json linePercent;
    std::vector<std::string> codes;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"registered, no code: RCPT047 and nothing for RCPT048", true, nullptr, 15, {"RCPT047"},
       "line 1 (Laptop) has no HS code. Set one on the product."},
      {"not registered, no code", false, nullptr, 0, {}, ""},
      {"registered, 4 digits at 15 %", true, "8471", 15, {}, ""},
      {"registered, 4 digits zero rated", true, "8471", 0, {"RCPT048"},
       "HS code \"8471\" must be exactly 8 digits, because this line is zero rated or exempt and the taxpayer is VAT "
       "registered."},
      {"registered, 4 digits, the percent from the tax group", true, "8471", nullptr, {}, ""},
      {"not registered, 6 digits", false, "847130", 0, {"RCPT048"}, "HS code \"847130\" must be 4 or 8 digits."},
      {"not registered, letters", false, "84A1", 0, {"RCPT048"}, "HS code \"84A1\" must be 4 or 8 digits."},
  };
  for (const auto& c : cases) {
    json r = invoice();
    json& line = r["receiptLines"][0];
    if (c.hsCode.is_null()) line.erase("receiptLineHSCode");
    else line["receiptLineHSCode"] = c.hsCode;
    if (c.linePercent.is_null()) line.erase("taxPercent");
    else line["taxPercent"] = c.linePercent;
    if (!c.vatRegistered) {
      r["receiptTaxes"][0]["taxPercent"] = 0;
      r["receiptTaxes"][0]["taxAmount"] = 0;
    }
    const auto findings = checkReceiptRules(r, {c.vatRegistered, {}, tenOClock()});
    EXPECT_EQ(codes(findings), c.codes) << c.name;
    if (!findings.empty()) {
      EXPECT_EQ(findings[0].detail, c.detail) << c.name;
      EXPECT_EQ(findings[0].lineNo, 1) << c.name;
    }
  }
}

TEST(ReceiptRules, RedBeforeYellowAndByCodeWithinAColour) {
  json r = invoice();
  r["receiptDate"] = "2026-03-02T11:00:00";
  r["receiptPayments"] = json::array();
  r["receiptCurrency"] = "US";
  const auto findings = checkReceiptRules(r, registered());
  EXPECT_EQ(codes(findings), (std::vector<std::string>{"RCPT010", "RCPT018", "RCPT031"}));
  EXPECT_EQ(findings[0].rule, "Wrong currency code is used");
  EXPECT_EQ(findings[2].colour, "Yellow");
  // Anything that is not an object is an empty document.
  EXPECT_EQ(codes(checkReceiptRules(json("oops"), registered())),
            (std::vector<std::string>{"RCPT010", "RCPT016", "RCPT017", "RCPT018"}));
}

TEST(ReceiptRules, TheSummaryCountsRedAndMinor) {
  EXPECT_TRUE(findingsSummary({}).starts_with("Nothing failed the checks that can be made on this device."));
  const ValidationFinding red{"RCPT010", "Red", "", "", std::nullopt};
  const ValidationFinding yellow{"RCPT031", "Yellow", "", "", std::nullopt};
  const ValidationFinding grey{"RCPT099", "Grey", "", "", std::nullopt};
  EXPECT_EQ(findingsSummary({red, red}), "Found 2: 2 that ZIMRA grades Red and that will stop the fiscal day closing.");
  EXPECT_EQ(findingsSummary({yellow}), "Found 1: 1 minor, which will not stop a close.");
  EXPECT_EQ(findingsSummary({red, yellow, grey}),
            "Found 3: 1 that ZIMRA grades Red and that will stop the fiscal day closing, 2 minor, which will not stop "
            "a close.");
}

TEST(ReceiptRules, TheGatewaysOwnFindingsAreRead) {
  const auto found = gatewayFindings(R"([{"code":"RCPT020","colour":"Red","description":"Invalid signature"}])");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], (ValidationFinding{"RCPT020", "Red", "Reported by ZIMRA", "Invalid signature", std::nullopt}));
  EXPECT_TRUE(gatewayFindings("not json").empty());
  EXPECT_TRUE(gatewayFindings("{}").empty());
}

}  // namespace
}  // namespace kestro::fiscal::receipt_rules_test
