// What the Fiscalisation screen works out: the Z report's sections, the days' status, the
// sentences after a submission, and the verification-code readings.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/fiscal/fiscal_screen.h"
#include "app/fiscal/receipt_crypto.h"
#include "base/base64.h"

namespace kestro::fiscal::fiscal_screen_test {
namespace {

using nlohmann::json;

// The rate is in basis points, 1550 for 15.50%. Leaving it empty makes the counter exempt, which
// is not the same as a rate of 0.
FiscalCounter byTax(FiscalCounterType type, const char* currency, std::optional<int> bp, std::int64_t taxId,
                    std::int64_t cents) {
  FiscalCounter c;
  c.fiscalCounterType = type;
  c.fiscalCounterCurrency = currency;
  c.fiscalCounterTaxPercentBp = bp;
  c.fiscalCounterTaxID = taxId;
  c.fiscalCounterValueCents = cents;
  return c;
}

// Tender balances carry a money type and leave the tax id and rate empty, the reverse of what
// byTax builds.
FiscalCounter balance(const char* currency, MoneyType m, std::int64_t cents) {
  FiscalCounter c;
  c.fiscalCounterType = FiscalCounterType::BalanceByMoneyType;
  c.fiscalCounterCurrency = currency;
  c.fiscalCounterMoneyType = m;
  c.fiscalCounterValueCents = cents;
  return c;
}

TEST(FiscalZReport, GroupsByTypeInOrderWithATotalPerCurrency) {
  ZReportInput in;
  in.fiscalDayNo = 7;
  in.openedAt = "2026-03-05T06:00:00.000Z";
  in.closedAt = "2026-03-05T18:00:00.000Z";
  in.deviceSignatureHash = "aGFzaA==";
  in.receiptCount = 3;
  // Given out of order, as a stored list may be.
  in.counters = {balance("USD", MoneyType::Cash, 12705),
                 byTax(FiscalCounterType::CreditNoteByTax, "USD", 1550, 1, -1155),
                 byTax(FiscalCounterType::SaleByTax, "ZWG", 1550, 1, 50000),
                 byTax(FiscalCounterType::SaleByTax, "USD", std::nullopt, 2, 2000),
                 byTax(FiscalCounterType::SaleByTax, "USD", 1550, 1, 11550),
                 byTax(FiscalCounterType::SaleByTax, "USD", 0, 3, 310)};
  const FiscalZReport z = fiscalZReport(in);
  // Six counters of three types give three sections. A type with no counter gets no section at
  // all, so nothing appears here for tax on sales.
  ASSERT_EQ(z.sections.size(), 3u);
  EXPECT_EQ(z.sections[0].heading, "Sales by tax rate");
  EXPECT_EQ(z.sections[1].heading, "Credit notes by tax rate");
  EXPECT_EQ(z.sections[2].heading, "Balance by tender");
  // Within a section the lines run by tax id and then by currency, so both 15.50% lines of tax 1
  // come before the exempt line of tax 2. The exempt line names its tax id because it has no rate
  // to show.
  std::vector<std::string> labels;
  for (const auto& l : z.sections[0].lines) labels.push_back(l.label + " " + l.amount.currency + " " + l.amount.value);
  EXPECT_EQ(labels, (std::vector<std::string>{"15.50% USD 115.50", "15.50% ZWG 500.00", "Exempt (tax 2) USD 20.00",
                                              "0.00% USD 3.10"}));
  // Currencies are never added together. The USD total is 11550 + 2000 + 310 = 13860 cents, and
  // the 50000 of ZWG stands in a total of its own.
  ASSERT_EQ(z.sections[0].totals.size(), 2u);
  EXPECT_EQ(z.sections[0].totals[0].currency, "USD");
  EXPECT_EQ(z.sections[0].totals[0].valueCents, 13860);
  EXPECT_EQ(z.sections[0].totals[0].value, "138.60");
  EXPECT_EQ(z.sections[1].lines[0].amount.value, "-11.55");
  EXPECT_EQ(z.sections[2].lines[0].label, "Cash");

  // The shop name holds an ampersand so that the HTML block has something to escape. The JSON
  // fields are for display: headings are upper-cased and times are shown in local time, two hours
  // ahead of the stored UTC, so 06:00 becomes 08:00.
  const json j = zReportJson(z, "Chipo & Sons");
  EXPECT_EQ(j["sections"][0]["title"], "SALES BY TAX RATE");
  EXPECT_EQ(j["rows"][1]["value"], "05/03/2026, 08:00:00");  // Africa/Harare
  EXPECT_EQ(j["notes"], json::array({"Declared locally - not yet countersigned by ZIMRA"}));
  EXPECT_NE(j["blockHtml"].get<std::string>().find("Chipo &amp; Sons"), std::string::npos);
  EXPECT_NE(j["blockHtml"].get<std::string>().find("aGFzaA=="), std::string::npos);

  // The same input is reused with both ends changed: a confirmed day swaps the note, and a day
  // without counters yields a sentence in place of the sections.
  in.confirmed = true;
  in.counters.clear();
  const json empty = zReportJson(fiscalZReport(in), "Shop");
  EXPECT_EQ(empty["notes"], json::array({"Countersigned by ZIMRA"}));
  EXPECT_EQ(empty["nothingDeclared"], "Nothing was declared on this day.");
}

TEST(FiscalZReport, AnExemptCounterWithoutATaxId) {
  ZReportInput in;
  in.counters = {byTax(FiscalCounterType::SaleTaxByTax, "USD", std::nullopt, 0, 0)};
  // byTax has to be given a tax id, so it is cleared afterwards. Without one the label is the bare
  // word, with no "(tax n)" behind it.
  in.counters[0].fiscalCounterTaxID.reset();
  in.counters[0].fiscalCounterValueCents = 100;
  const auto z = fiscalZReport(in);
  ASSERT_EQ(z.sections.size(), 1u);
  EXPECT_EQ(z.sections[0].heading, "Tax on sales");
  EXPECT_EQ(z.sections[0].lines[0].label, "Exempt");
}

TEST(FiscalScreen, TheStatusOfADay) {
  struct Case {
    const char* status;
    bool openConfirmed, closeConfirmed;
    std::optional<std::string> errorCode, initiated;
    const char* text;
  };
  // The rows show which field wins when several are set. A confirmed close beats an error code
  // left from an earlier refusal, and an error code beats the time the close was initiated. For an
  // open day the confirmed opening decides the text.
  const std::vector<Case> cases = {
      {"open", false, false, {}, {}, "open - not yet at ZIMRA"},
      {"open", true, false, {}, {}, "open"},
      {"closed", true, false, {}, {}, "closed - awaiting ZIMRA"},
      {"closed", true, false, {}, "2026-03-05T18:00:00.000Z", "closed - ZIMRA is checking"},
      {"closed", true, false, "BadCertificateSignature", "2026-03-05T18:00:00.000Z",
       "ZIMRA refused the close (BadCertificateSignature)"},
      {"closed", true, true, "BadCertificateSignature", {}, "closed at ZIMRA"},
  };
  for (const auto& c : cases) {
    FiscalDay d;
    d.status = c.status;
    d.openConfirmed = c.openConfirmed;
    d.closeConfirmed = c.closeConfirmed;
    d.closeErrorCode = c.errorCode;
    d.closeInitiatedAt = c.initiated;
    EXPECT_EQ(dayStatusText(d), c.text);
  }
}

// Several flags can be set on one result, yet a single sentence comes out, so the order of the
// checks matters. Some results below set a second, weaker flag on purpose to prove that order.
TEST(FiscalScreen, TheSentenceAfterASubmissionIsTheFirstThatApplies) {
  struct Case {
    const char* name;
    FiscalDrainResult result;
    std::string text;
    bool error;
  };
  FiscalDrainResult unavailable;
  unavailable.unavailable = "Register this till with ZIMRA first.";
  // Offline is set too, but the reason the till cannot submit has to win, since retrying later
  // would not help a till that is not registered.
  unavailable.offline = true;
  FiscalDrainResult strandedOne;
  // Each entry is a fiscal day number followed by its count of receipts, so this is 2 receipts of
  // day 4. Offline is set as well and must not hide them.
  strandedOne.stranded = {{4, 2}};
  strandedOne.offline = true;
  FiscalDrainResult strandedTwo;
  strandedTwo.stranded = {{4, 2}, {5, 1}};
  FiscalDrainResult offline;
  offline.submitted = 3;
  offline.offline = true;
  FiscalDrainResult blocked;
  // Awaiting a close is set beside the refusal. Waiting reads as something that passes by itself,
  // while a refused close has to be settled, so the refusal must win and count as an error.
  blocked.blockedByFailedClose = BlockedByFailedClose{6, "CountersMismatch", "The counters do not match."};
  blocked.awaitingClose = true;
  FiscalDrainResult waiting;
  waiting.submitted = 2;
  waiting.awaitingClose = true;
  FiscalDrainResult plain;
  plain.submitted = 5;
  plain.failed = 1;
  plain.daysOpened = 1;
  plain.daysClosed = 2;
  // Left at its defaults, this shows that counts of zero are dropped from the sentence, apart from
  // the number submitted.
  FiscalDrainResult nothing;
  const std::vector<Case> cases = {
      {"unavailable", unavailable, "Register this till with ZIMRA first.", true},
      {"one day stranded", strandedOne,
       "2 receipts can no longer be sent. Fiscal day #4 is closed at ZIMRA, and a closed day accepts no further "
       "receipt. This happens when a day is closed at ZIMRA's portal while the till still holds receipts it has not "
       "sent. The sales stand and the customers hold their invoices; what is missing is the declaration of those "
       "receipts to ZIMRA, which has to be settled with ZIMRA directly.",
       true},
      {"two days stranded", strandedTwo, "", true},
      {"offline", offline, "3 submitted before FDMS became unreachable. The rest stay queued and will be retried.",
       false},
      {"blocked", blocked,
       "ZIMRA refused the close of fiscal day 6 (CountersMismatch). The counters do not match. Nothing further can be "
       "submitted until that day is settled.",
       true},
      {"waiting", waiting,
       "2 submitted. ZIMRA is still finishing the previous fiscal day, so the rest stay queued. Try again in a minute.",
       false},
      {"plain", plain, "5 submitted, 1 rejected, 1 fiscal day(s) opened, 2 fiscal day(s) closed at ZIMRA", false},
      {"nothing", nothing, "0 submitted", false},
  };
  for (const auto& c : cases) {
    const ScreenMessage m = submissionMessage(c.result);
    // An empty text means that only the error flag is compared here; the sentence for two stranded
    // days is checked by its beginning after the loop.
    if (!c.text.empty()) {
      EXPECT_EQ(m.text, c.text) << c.name;
    }
    EXPECT_EQ(m.error, c.error) << c.name;
  }
  // The counts of both days are added, 2 + 1 = 3, and the wording turns plural.
  EXPECT_TRUE(submissionMessage(strandedTwo).text.starts_with("3 receipts can no longer be sent. Fiscal day #4, #5 are"));
}

TEST(FiscalScreen, VerificationReadingsAndTheInvoiceCounterNote) {
  // The length is given so that the string holds exactly these three bytes, whatever their values.
  const std::string bytes("\x30\x45\xff", 3);
  // One signature can be read three ways: as raw bytes, as lower-case hex text and as upper-case
  // hex text. Each gives a different input to the code. The hex is passed with spaces around it
  // and in upper case to show that both are evened out first.
  const auto readings = verificationCodeReadings(" 3045FF ", base::encodeBase64(bytes));
  ASSERT_EQ(readings.size(), 3u);
  EXPECT_EQ(readings[0].label, "Raw signature bytes");
  EXPECT_EQ(readings[0].code, verificationCodeOf(bytes));
  EXPECT_EQ(readings[1].code, verificationCodeOf("3045ff"));
  EXPECT_EQ(readings[2].code, verificationCodeOf("3045FF"));
  EXPECT_EQ(readings[0].code.size(), 16u);
  // Base64 that cannot be decoded loses only the raw reading; the two hex readings remain.
  EXPECT_EQ(verificationCodeReadings("3045ff", "not base64!").size(), 2u);

  // The number at the end of the invoice number is compared by value, so 000045 equals 45 and no
  // note is needed. With 46 the two counters have drifted apart and the note explains it.
  EXPECT_EQ(invoiceCounterNote("INV-000045", 45), std::nullopt);
  EXPECT_EQ(invoiceCounterNote("INV-000045", 46),
            "Invoice number INV-000045, receipt number 46. These are separate counters and the link uses the receipt "
            "number.");
  EXPECT_EQ(invoiceCounterNote("45", 45), std::nullopt);
}

}  // namespace
}  // namespace kestro::fiscal::fiscal_screen_test
