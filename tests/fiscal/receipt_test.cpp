#include "app/fiscal/receipt.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "app/fiscal/receipt_error.h"
#include "base/base64.h"
#include "tests/fiscal/fiscal_test_keys.h"

namespace kestro::fiscal {
namespace {

using namespace std::chrono;

TimePoint receiptLocalMoment(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  // Harare is UTC+2 all year (TZ is set by CTest).
  return sys_days{year{y} / month{m} / day{d}} + hours{hh - 2} + minutes{mm} + seconds{ss};
}

const std::string kWorkedSource = "321FISCALINVOICEUSD452026-03-01T10:15:001155015.50155011550";

TEST(ReceiptSignatureSource, WorkedExampleAndItsHash) {
  const std::vector<ReceiptTax> taxes = {ReceiptTax{3, std::nullopt, 1550, 1550, 11550}};
  const std::string source = receiptSignatureSource(321, FiscalReceiptType::FiscalInvoice, "usd", 45,
                                                    "2026-03-01T10:15:00", 11550, taxes, std::nullopt);
  EXPECT_EQ(source, kWorkedSource);
  // Computed independently: printf %s <source> | openssl dgst -sha256 -binary | base64
  EXPECT_EQ(sha256Base64(source), "UbKnjC1r4gZd3Ze8En8SVAohvjoeQEHSfWepCL7btrc=");
}

TEST(ReceiptSignatureSource, GroupsSortedExemptWithoutPercentZeroAsZeroAndChainAppended) {
  const std::vector<ReceiptTax> taxes = {
      ReceiptTax{3, std::nullopt, 1550, -155, -1155},
      ReceiptTax{1, std::nullopt, std::nullopt, 0, -300},  // exempt
      ReceiptTax{2, std::nullopt, 0, 0, -200},             // zero-rated
  };
  EXPECT_EQ(receiptSignatureSource(7, FiscalReceiptType::CreditNote, "ZWG", 9, "2026-03-01T10:15:00",
                                   -1655, taxes, std::string_view("prevhash=")),
            "7CREDITNOTEZWG92026-03-01T10:15:00-16550-3000.000-20015.50-155-1155prevhash=");
}

TEST(ReceiptSigning, RawAndDerSignaturesVerifyAndCarryDifferentCodes) {
  const auto test = testing::makeTestKey();
  const auto key = SigningKey::fromPkcs8(test.pkcs8Base64);
  const std::string raw = signText(kWorkedSource, *key, SignatureEncoding::Raw);
  const std::string der = signText(kWorkedSource, *key, SignatureEncoding::Der);
  EXPECT_EQ(raw.size(), 64u);
  EXPECT_GE(der.size(), 68u);
  EXPECT_LE(der.size(), 72u);
  EXPECT_EQ(static_cast<unsigned char>(der[0]), 0x30);
  EXPECT_TRUE(testing::verifyDer(test.publicKey.get(), kWorkedSource, der));
  EXPECT_TRUE(testing::verifyDer(test.publicKey.get(), kWorkedSource, testing::derOfRaw(raw)));
  EXPECT_FALSE(testing::verifyDer(test.publicKey.get(), kWorkedSource + "x", der));

  // The code is over the bytes as sent, so the two forms differ.
  EXPECT_NE(verificationCodeOf(raw), verificationCodeOf(der));
  EXPECT_EQ(verificationCodeOf("abc"), "900150983CD24FB0");  // MD5("abc") = 900150983cd24fb0…
  EXPECT_EQ(groupVerificationCode("900150983cd24fb0"), "9001-5098-3CD2-4FB0");
}

TEST(ReceiptSigning, KeyIsReadFromPemTooAndUnusableKeysFailWithoutQuotingThem) {
  const auto test = testing::makeTestKey();
  std::string pem = "-----BEGIN PRIVATE KEY-----\n";
  for (std::size_t i = 0; i < test.pkcs8Base64.size(); i += 64) pem += test.pkcs8Base64.substr(i, 64) + "\n";
  pem += "-----END PRIVATE KEY-----\n";
  const auto key = SigningKey::fromPkcs8(pem);
  EXPECT_TRUE(testing::verifyDer(test.publicKey.get(), "x", key->sign("x", SignatureEncoding::Der)));

  const std::string secret = "c2VjcmV0LWtleS1tYXRlcmlhbA==";
  try {
    SigningKey::fromPkcs8(secret);
    FAIL() << "a non-key was accepted";
  } catch (const FiscalError& e) {
    EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos);
    EXPECT_EQ(std::string(e.what()).find("c2VjcmV0"), std::string::npos);
  }
  // An RSA key is not a fiscal device key.
  EVP_PKEY* rsa = EVP_RSA_gen(2048);
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(rsa);
  unsigned char* der = nullptr;
  const int len = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
  const std::string rsaB64 = base::encodeBase64(std::string(reinterpret_cast<char*>(der), len));
  OPENSSL_free(der);
  PKCS8_PRIV_KEY_INFO_free(p8);
  EVP_PKEY_free(rsa);
  EXPECT_THROW(SigningKey::fromPkcs8(rsaB64), FiscalError);
}

TEST(ReceiptPayments, ChangeComesOffCashLastFirstAndShortfallIsCredit) {
  struct Case {
    const char* name;
    std::vector<TenderPayment> paid;
    std::int64_t total;
    std::vector<ReceiptPayment> expected;
  };
  const Case cases[] = {
      {"card then cash with change", {{"card", 600}, {"cash", 500}}, 1000,
       {{MoneyType::Card, 600}, {MoneyType::Cash, 400}}},
      {"card overpaid alone", {{"card", 1200}}, 1000, {{MoneyType::Card, 1000}}},
      {"cash short, rest on account", {{"cash", 300}}, 1000,
       {{MoneyType::Cash, 300}, {MoneyType::Credit, 700}}},
      {"nothing paid", {}, 1000, {{MoneyType::Credit, 1000}}},
      {"change off the last cash payment first", {{"cash", 200}, {"ecocash", 500}, {"cash", 800}}, 700,
       {{MoneyType::Cash, 200}, {MoneyType::MobileWallet, 500}}},
      {"cash used up, then the others from the last backwards",
       {{"innbucks", 400}, {"card", 600}, {"cash", 100}}, 500,
       {{MoneyType::MobileWallet, 400}, {MoneyType::Card, 100}}},
      {"both cash payments dropped at zero", {{"cash", 200}, {"ecocash", 500}, {"cash", 800}}, 300,
       {{MoneyType::MobileWallet, 300}}},
      {"zero total, nothing paid", {}, 0, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(receiptPaymentsFor(c.paid, c.total), c.expected) << c.name;
  EXPECT_EQ(moneyTypeFor("cash"), MoneyType::Cash);
  EXPECT_EQ(moneyTypeFor("voucher"), MoneyType::Other);
}

TEST(ReceiptTaxGroups, TaxIsWorkedBackFromTheGroupTotal) {
  const std::vector<TaxGroupLine> lines = {
      {1550, "standard", 7, 50},  // the lines' own VAT sums to 14 …
      {1550, "standard", 7, 50},
      {std::nullopt, "exempt", 0, 300},
      {0, "zero-rated", 0, 200},
  };
  const auto groups = receiptTaxGroups(lines, {});
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0], (ReceiptTax{1, std::nullopt, std::nullopt, 0, 300}));
  EXPECT_EQ(groups[1], (ReceiptTax{2, std::nullopt, 0, 0, 200}));
  EXPECT_EQ(groups[2], (ReceiptTax{3, std::nullopt, 1550, 13, 100}));  // … but 100 inclusive holds 13

  // With the gateway's table, the lowest matching id; the original's ids win on a credit note.
  const std::vector<TaxTableEntry> table = {{7, 1550}, {5, 1550}, {4, 0}, {9, std::nullopt}};
  EXPECT_EQ(taxIdFor(1550, "standard", table), 5);
  EXPECT_EQ(taxIdFor(0, "zero-rated", table), 4);
  EXPECT_EQ(taxIdFor(std::nullopt, "exempt", table), 9);
  EXPECT_EQ(taxIdFor(1450, "standard", table), 3);  // no candidate: the default
  EXPECT_EQ(taxIdFor(0, "exempt", {}), 1);
  EXPECT_EQ(taxIdForRate(1550, "standard", table, {{"1550", 8}}), 8);
  EXPECT_EQ(taxIdForRate(std::nullopt, "exempt", table, {{"exempt", 6}}), 6);
  EXPECT_EQ(taxTableFromJson(R"([{"taxID":2,"taxPercent":15.5},{"id":"3","percent":null},{"x":1}])").size(), 2u);
  EXPECT_TRUE(taxTableFromJson("not json").empty());
}

TEST(ReceiptLines, ExactUnitPriceOnlyWhenWholeCents) {
  EXPECT_EQ(exactUnitPrice(1000, 3000), std::nullopt);
  EXPECT_EQ(exactUnitPrice(1000, 2000), 500);
  EXPECT_EQ(exactUnitPrice(-1155, 1000), -1155);
  EXPECT_EQ(exactUnitPrice(750, 1500), 500);
  EXPECT_EQ(exactUnitPrice(1000, 0), std::nullopt);
}

TEST(ReceiptNumbers, InvoiceNumberAndReceiptDate) {
  EXPECT_EQ(invoiceNumberOf(123, std::nullopt), "000123");
  EXPECT_EQ(invoiceNumberOf(123, "  "), "000123");
  EXPECT_EQ(invoiceNumberOf(123, " INV "), "INV-000123");
  EXPECT_EQ(invoiceNumberOf(1234567, "INV"), "INV-1234567");

  const TimePoint t = receiptLocalMoment(2026, 3, 1, 10, 15, 0);
  EXPECT_EQ(nextReceiptDate(t, std::nullopt, std::nullopt), "2026-03-01T10:15:00");
  // Same second as the last document: one second later.
  EXPECT_EQ(nextReceiptDate(t, "2026-03-01T10:15:00", std::nullopt), "2026-03-01T10:15:01");
  // Clock set back an hour: one second after the latest, not the clock.
  EXPECT_EQ(nextReceiptDate(t - hours{1}, "2026-03-01T10:15:01", std::nullopt), "2026-03-01T10:15:02");
  // Never at or before the day's opening (an ISO instant, 10:15:00 local).
  EXPECT_EQ(nextReceiptDate(t, std::nullopt, "2026-03-01T08:15:00.000Z"), "2026-03-01T10:15:01");
  // Unreadable stored values do not count; midnight rolls over.
  EXPECT_EQ(nextReceiptDate(t, "garbage", ""), "2026-03-01T10:15:00");
  EXPECT_EQ(nextReceiptDate(t, "2026-03-01T23:59:59", std::nullopt), "2026-03-02T00:00:00");
  EXPECT_EQ(fiscalDateTime(t), "2026-03-01T10:15:00");
}

TEST(ReceiptVerification, LinkPadsDeviceAndNumberAndDatesAsDayMonthYear) {
  const auto date = readLocalDateTime("2026-03-01T10:15:00");
  ASSERT_TRUE(date);
  EXPECT_EQ(verificationUrl("https://fdms.example/verify//", 321, *date, 45, "ab12cd34ef56ab78"),
            "https://fdms.example/verify/0000000321010320260000000045AB12CD34EF56AB78");
}

FdmsReceipt creditNote() {
  FdmsReceipt r;
  r.deviceID = 321;
  r.receiptType = FiscalReceiptType::CreditNote;
  r.receiptCurrency = "USD";
  r.receiptCounter = 2;
  r.receiptGlobalNo = 46;
  r.invoiceNo = "INV-000046";
  r.receiptDate = "2026-03-01T11:00:00";
  r.receiptLinesTaxInclusive = true;
  r.receiptLines = {ReceiptLine{"Sale", 1, std::nullopt, "Bread", -1155, 1000, -1155, 1550, 3}};
  r.receiptTaxes = {ReceiptTax{3, std::nullopt, 1550, -155, -1155}};
  r.receiptPayments = {ReceiptPayment{MoneyType::Cash, -1155}};
  r.receiptTotalCents = -1155;
  r.fiscalDayNo = 4;
  r.receiptNotes = "Damaged";
  r.creditDebitNote = CreditDebitNote{321, 45, 4};
  return r;
}

TEST(FdmsReceiptJson, FixedKeyOrderAbsentKeysLeftOutAndUnitsOnTheWire) {
  EXPECT_EQ(
      creditNote().toJson(),
      R"({"deviceID":321,"receiptType":"CreditNote","receiptCurrency":"USD","receiptCounter":2,)"
      R"("receiptGlobalNo":46,"invoiceNo":"INV-000046","receiptDate":"2026-03-01T11:00:00",)"
      R"("receiptLinesTaxInclusive":true,"receiptLines":[{"receiptLineType":"Sale","receiptLineNo":1,)"
      R"("receiptLineName":"Bread","receiptLinePrice":-11.55,"receiptLineQuantity":1,)"
      R"("receiptLineTotal":-11.55,"taxPercent":15.5,"taxID":3}],"receiptTaxes":[{"taxID":3,)"
      R"("taxPercent":15.5,"taxAmount":-1.55,"salesAmountWithTax":-11.55}],)"
      R"("receiptPayments":[{"moneyTypeCode":"Cash","paymentAmount":-11.55}],"receiptTotal":-11.55,)"
      R"("fiscalDayNo":4,"receiptNotes":"Damaged","creditDebitNote":{"deviceID":321,)"
      R"("receiptGlobalNo":45,"fiscalDayNo":4}})");

  // An invoice never carries notes or a reference; an exempt line has no percent.
  FdmsReceipt invoice = creditNote();
  invoice.receiptType = FiscalReceiptType::FiscalInvoice;
  invoice.receiptLines[0].taxPercentBp.reset();
  invoice.receiptLines[0].receiptLineHSCode = "04011000";
  invoice.buyerData = buyerDataFor(FiscalCustomer{" Acme ", "1234567890", std::nullopt, std::nullopt,
                                                  std::nullopt, std::nullopt, std::nullopt});
  const std::string json = invoice.toJson();
  EXPECT_EQ(json.find("receiptNotes"), std::string::npos);
  EXPECT_EQ(json.find("creditDebitNote"), std::string::npos);
  EXPECT_NE(json.find(R"("receiptLineHSCode":"04011000","receiptLineName")"), std::string::npos);
  EXPECT_NE(json.find(R"("receiptLineTotal":-11.55,"taxID":3)"), std::string::npos);
  EXPECT_NE(json.find(R"("buyerData":{"buyerRegisterName":"Acme","buyerTIN":"1234567890"},"fiscalDayNo")"),
            std::string::npos);
}

TEST(FdmsReceiptJson, SubmissionBodyAddsChainReferenceAndSignatureAroundTheFrozenText) {
  const std::string payload = creditNote().toJson();
  const std::string body = submissionBody(
      SubmissionParts{payload, std::string("prev=="), std::string("hash=="), std::string("sig=="),
                      std::string("9876")});
  const std::string head = payload.substr(0, payload.find(R"(,"creditDebitNote")"));
  EXPECT_EQ(body.substr(0, head.size()), head);  // the frozen part is kept byte for byte
  EXPECT_NE(body.find(R"("creditDebitNote":{"deviceID":321,"receiptGlobalNo":45,"fiscalDayNo":4,"receiptID":9876})"),
            std::string::npos);
  EXPECT_NE(body.find(R"("previousReceiptHash":"prev==","receiptDeviceSignature":{"hash":"hash==","signature":"sig=="}})"),
            std::string::npos);

  // The first document of a day has no previous hash on the wire.
  const std::string first = submissionBody(SubmissionParts{payload, std::nullopt, "h", "s", std::nullopt});
  EXPECT_EQ(first.find("previousReceiptHash"), std::string::npos);
  EXPECT_THROW(submissionBody(SubmissionParts{"[1]", {}, {}, {}, {}}), FiscalError);
}

TEST(ReceiptBuyer, BuyerBlockOnlyWithNameAndTin) {
  const auto full = buyerDataFor(FiscalCustomer{"Acme", " 1234567890 ", "123456789", "0771", " ",
                                                "1 Main St", std::nullopt});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->buyerTIN, "1234567890");
  EXPECT_EQ(full->VATNumber, "123456789");
  ASSERT_TRUE(full->buyerContacts);
  EXPECT_EQ(full->buyerContacts->phoneNo, "0771");
  EXPECT_FALSE(full->buyerContacts->email);
  ASSERT_TRUE(full->buyerAddress);
  EXPECT_EQ(full->buyerAddress->street, "1 Main St");
  EXPECT_FALSE(full->buyerAddress->city);

  const FiscalCustomer noTin{"Acme", " ", {}, {}, {}, {}, {}};
  EXPECT_FALSE(buyerDataFor(noTin));
  EXPECT_EQ(noTinNotice(noTin),
            "Acme has no TIN recorded, so their details cannot go in the buyer block of the fiscal "
            "invoice. The sale is still linked to them and their name prints on the receipt. Add a "
            "TIN in Customers to transmit them as the buyer.");
  EXPECT_FALSE(noTinNotice(std::nullopt));
}

TEST(ReceiptChecks, HsCodesTinsAndVatNumbers) {
  struct Case {
    const char* code;
    bool registered;
    std::optional<int> percent;
    const char* error;
  };
  const Case cases[] = {
      {"", true, 1550, "HS code is required for VAT-registered businesses"},
      {"  ", false, 0, ""},
      {"12a4", false, 0, "HS code must be digits only"},
      {"1234", true, 0, "A zero-rated or exempt line needs the full 8-digit HS code"},
      {"1234", true, std::nullopt, "A zero-rated or exempt line needs the full 8-digit HS code"},
      {"12345678", true, std::nullopt, ""},
      {"1234", true, 1550, ""},
      {"123456", true, 1550, "HS code must be 4 or 8 digits"},
      {"123456", false, 0, "HS code must be 4 or 8 digits"},
  };
  for (const auto& c : cases) {
    const auto check = checkHsCode(c.code, c.registered, c.percent);
    EXPECT_EQ(check.error, c.error) << c.code;
    EXPECT_EQ(check.ok, std::string(c.error).empty()) << c.code;
    EXPECT_EQ(check.required, c.registered);
  }
  EXPECT_EQ(declaredTaxPercent("exempt", true, 1550), std::nullopt);
  EXPECT_EQ(declaredTaxPercent("zero-rated", true, 1550), 0);
  EXPECT_EQ(declaredTaxPercent("standard", false, 1550), 0);
  EXPECT_EQ(hsCodeReadiness(HsProduct{"Milk", "0401", "zero-rated"}, true, 1550).reason,
            "Milk has no valid HS code. A zero-rated or exempt line needs the full 8-digit HS code. "
            "ZIMRA requires one on every line of a fiscal tax invoice, so this sale could not be "
            "submitted. Add it in Products & Pricing.");

  EXPECT_TRUE(checkTin(" ").ok);
  EXPECT_EQ(checkTin("12-3").error, "TIN must be digits only");
  EXPECT_EQ(checkTin("123").error, "TIN must be exactly 10 digits (this one has 3)");
  EXPECT_TRUE(checkTin(" 1234567890 ").ok);
  EXPECT_EQ(checkVatNumber("1234567890").error, "VAT number must be exactly 9 digits (this one has 10)");
  EXPECT_EQ(fiscalDocumentTitle(FiscalReceiptType::FiscalInvoice, true), "FISCAL TAX INVOICE");
  EXPECT_EQ(fiscalDocumentTitle(FiscalReceiptType::FiscalInvoice, false), "FISCAL INVOICE");
  EXPECT_EQ(fiscalDocumentTitle(FiscalReceiptType::CreditNote, true), "CREDIT NOTE");
  EXPECT_EQ(signatureEncodingOf("raw"), SignatureEncoding::Raw);
  EXPECT_EQ(signatureEncodingOf("RAW"), SignatureEncoding::Der);
  EXPECT_EQ(signatureEncodingOf(""), SignatureEncoding::Der);

  const TimePoint now = receiptLocalMoment(2026, 3, 1, 10, 0, 0);
  EXPECT_TRUE(withinCreditNoteMonths("2025-03-01T10:00:00", now));
  EXPECT_FALSE(withinCreditNoteMonths("2025-03-01T09:59:59", now));
  EXPECT_FALSE(withinCreditNoteMonths("not a date", now));
}

}  // namespace
}  // namespace kestro::fiscal
