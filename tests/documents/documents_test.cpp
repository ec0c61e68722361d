// The receipt view, the A4 invoice and the document style of a sale and of a credit note.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/documents/doc_style.h"
#include "app/documents/documents.h"
#include "app/documents/invoice.h"
#include "app/documents/receipt_print.h"
#include "base/base64.h"
#include "tests/documents/documents_fixture.h"
#include "tests/documents/golden.h"

namespace kestro::documents {
namespace {

using namespace kestro::testing;

// Runs the fixture's sale and credit note through the receipt view, the printed roll, the
// on-screen HTML and the A4 invoice, then checks labels, sums and notices. Most tests change one
// input, such as the VAT registration, the fiscal record or the amount paid, and look for its
// effect on the finished document. Whole A4 pages are compared with golden files, while single
// expectations name the fields that matter. The later tests cover accent colours, logo sizes, the
// sample document and the JSON round trip of a sale.
TEST(ReceiptView, ReadsTheStoredSaleAsTheReceiptShowsIt) {
  const data::Business biz = documentBusiness();
  const data::Branch branch = documentBranch();
  const PrintSale sale = printSale(documentSale());
  const ReceiptInputs in{sale, biz, branch, "Till 1", "Rudo", std::nullopt, documentBuyer(),
                         documentFiscal(sale.sale.id, "FiscalInvoice", "INV-000042")};
  const ReceiptView v = receiptView(in);
  EXPECT_EQ(v.tradingName, "Mbare Tools");
  EXPECT_EQ(v.documentLabel, "FISCAL TAX INVOICE");
  ASSERT_EQ(v.lines.size(), 2u);
  EXPECT_EQ(v.lines[0].unitPrice, "5.78");  // 11.55 ÷ 2, halves away from zero
  // The line's note is added to the product name in brackets.
  EXPECT_EQ(v.lines[1].name, "Maize meal 10kg (bag torn)");
  EXPECT_EQ(v.lines[1].qty, "1.5");
  EXPECT_EQ(v.lines[1].vatCode, "Z");
  // 2000 paid less 1500 due is 500 cents.
  EXPECT_EQ(v.changeDue, "$5.00");
  ASSERT_TRUE(v.buyer);
  // The buyer has only a first address line and a city, so no empty parts may leave stray commas.
  EXPECT_EQ(v.buyer->address, "4 Seke Road, Chitungwiza");

  const ReceiptPrintData d = receiptPrintData(in);
  EXPECT_EQ(d.timestamp, "05/03/2026, 10:15:42");  // the fiscal record's own local time
  EXPECT_EQ(d.fiscalReceiptNo, "INV-000042");
  EXPECT_FALSE(d.interim);
  // The record's 16 characters of qrData, in capitals and in groups of four.
  EXPECT_EQ(d.verificationCode, "4C8A-2F11-90B3-7D6E");
  // The arguments can be empty because documentFiscal gives each record the same qrCode.
  EXPECT_EQ(d.qrLink, documentFiscal("", "", "").qrCode);
}

TEST(ReceiptView, ElementShowsTheQrAndEscapesEveryValue) {
  data::Business biz = documentBusiness();
  biz.name = "Tom & Jerry <script>alert(1)</script>";
  const data::Branch branch = documentBranch();
  const PrintSale sale = printSale(documentSale());
  const ReceiptInputs in{sale, biz, branch, "Till \"1\"", "Rudo", std::nullopt, documentBuyer(),
                         documentFiscal(sale.sale.id, "FiscalInvoice", "INV-000042")};
  const std::string html = receiptElementHtml(in);
  // This alone would also pass if the name were dropped, so the next check demands the escaped
  // text.
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_NE(html.find("Tom &amp; Jerry &lt;script&gt;"), std::string::npos);
  EXPECT_NE(html.find("Chipo &amp; Sons &lt;Builders&gt;"), std::string::npos);
  // Quotes are escaped as well as angle brackets, since a raw one would end an HTML attribute.
  EXPECT_NE(html.find("Till &quot;1&quot;"), std::string::npos);
  EXPECT_NE(html.find("data:image/svg+xml;base64,"), std::string::npos);
  EXPECT_NE(html.find("Verification code"), std::string::npos);
  EXPECT_NE(html.find("4C8A-2F11-90B3-7D6E"), std::string::npos);
  EXPECT_NE(html.find("Invoice: INV-000042"), std::string::npos);
}

TEST(ReceiptView, DocumentLabels) {
  const data::Branch branch = documentBranch();
  data::Business biz = documentBusiness();
  struct Case {
    bool registered;
    std::string status;
    std::optional<std::string> fiscalType;
    std::string label;
  };
  // Registration adds the word TAX, and a refunded sale is a credit note even without a record. In
  // the last row the sale is merely completed, so DEBIT NOTE can come only from the record's type.
  const Case cases[] = {
      {true, "completed", std::nullopt, "FISCAL TAX INVOICE"},
      {false, "completed", std::nullopt, "FISCAL INVOICE"},
      {true, "refunded", std::nullopt, "CREDIT NOTE"},
      {true, "completed", "DebitNote", "DEBIT NOTE"},
  };
  for (const auto& c : cases) {
    biz.vatRegistered = c.registered;
    data::SaleDocument doc = documentSale();
    doc.sale.status = c.status;
    const PrintSale sale = printSale(doc);
    std::optional<fiscal::FiscalReceiptRecord> record;
    if (c.fiscalType) record = documentFiscal(sale.sale.id, *c.fiscalType, "INV-1");
    EXPECT_EQ(receiptView({sale, biz, branch, "T", "S", std::nullopt, std::nullopt, record}).documentLabel, c.label);
  }
}

TEST(DocumentHelpers, DatesLabelsAndNames) {
  EXPECT_EQ(fiscalDateText("2026-03-05T10:15:42"), "05/03/2026, 10:15:42");
  // A time marked Z is moved to local time, 08:15 to 10:15, while the one above has no zone and
  // keeps its hour.
  EXPECT_EQ(fiscalDateText("2026-03-05T08:15:42.000Z"), "05/03/2026, 10:15:42");  // Harare, UTC+2
  EXPECT_EQ(fiscalDateText("not a date"), "not a date");
  EXPECT_EQ(paymentMethodLabel("bank"), "Bank transfer");
  EXPECT_EQ(paymentMethodLabel("withholding"), "Tax withheld by the client");
  // A method without a label of its own is shown by its code.
  EXPECT_EQ(paymentMethodLabel("voucher"), "voucher");
  data::Business b = documentBusiness();
  // Differs from the legal name only in case and spacing, so there is no separate trading name to
  // print.
  b.tradingName = "  MBARE   hardware (pvt) LTD ";
  EXPECT_EQ(distinctTradingName(b), std::nullopt);
  EXPECT_EQ(unitsText(2000), "2");
  // Thousandths with trailing zeros dropped: 1250 is 1.25, not 1.250.
  EXPECT_EQ(unitsText(1250), "1.25");
  EXPECT_EQ(unitsText(-500), "-0.5");
}

InvoiceDocument invoiceOf(const data::SaleDocument& stored, const std::optional<fiscal::FiscalReceiptRecord>& record,
                          const data::Business& biz, std::optional<std::int64_t> copiedAt = std::nullopt) {
  // Branch and till are static, so the till pointer handed over below stays valid after this
  // helper returns.
  static const data::Branch branch = documentBranch();
  static const data::Till till = documentTill();
  const PrintSale sale = printSale(stored);
  data::PaymentDetail bank;
  bank.id = "pd";
  bank.businessId = "biz";
  bank.heading = "Banking Details";
  bank.accountName = "Mbare Hardware";
  bank.bankName = "CBZ";
  bank.accounts = {{"USD", "0123456789"}};
  // Banking details go in for each document, so a page without them shows that the builder left
  // them out.
  return buildInvoiceDocument({sale, biz, branch, &till, record, 3, documentBuyer(), copiedAt, {bank}});
}

TEST(InvoiceDocument, SaleOnA4) {
  const data::SaleDocument sale = documentSale();
  const InvoiceDocument doc =
      invoiceOf(sale, documentFiscal(sale.sale.id, "FiscalInvoice", "INV-000042"), documentBusiness());
  EXPECT_EQ(doc.invoiceNo, "INV-000042");
  // The sale stores one payment. The second row is derived from it: 20.00 paid less 15.00 due is
  // 5.00 of change.
  ASSERT_EQ(doc.payments.size(), 2u);
  EXPECT_EQ(doc.payments[0].label, "Paid by cash");
  EXPECT_EQ(doc.payments[1].label, "Change given");
  EXPECT_EQ(doc.payments[1].amount, "$5.00");
  // The fixture's record is still pending, which is what brings up this notice.
  EXPECT_EQ(doc.notice, UNSENT_NOTICE);
  EXPECT_EQ(doc.lines[0].tax, "15.5%");
  EXPECT_EQ(doc.lines[1].tax, "0%");
  expectGolden("invoice_sale.html", invoiceHtml(doc));
}

TEST(InvoiceDocument, CreditNoteCarriesNoBankingAndNoTerms) {
  const data::SaleDocument note = documentCreditNote();
  fiscal::FiscalReceiptRecord record = documentFiscal(note.sale.id, "CreditNote", "INV-000043");
  // An accepted record needs no notice, as checked below. Left pending, this one would not show
  // that.
  record.status = "accepted";
  const InvoiceDocument doc = invoiceOf(note, record, documentBusiness(), 1772870400000);  // a copy
  EXPECT_EQ(doc.documentLabel, "CREDIT NOTE");
  EXPECT_TRUE(doc.banking.empty());
  EXPECT_TRUE(doc.terms.empty());
  EXPECT_TRUE(doc.notice.empty());
  // The minus sign stands before the currency symbol: -1155 cents is -$11.55.
  EXPECT_EQ(doc.total, "-$11.55");
  const std::string html = invoiceHtml(doc);
  // The page is searched too, in case the template prints text that the document's fields no
  // longer hold.
  EXPECT_EQ(html.find("Banking Details"), std::string::npos);
  EXPECT_EQ(html.find("Goods remain ours"), std::string::npos);
  expectGolden("invoice_credit_note.html", html);
}

TEST(InvoiceDocument, NotRegisteredAndUnsigned) {
  data::Business biz = documentBusiness();
  biz.vatRegistered = false;
  data::SaleDocument sale = documentSale();
  sale.payments[0].amount = 1000;  // 10.00 against 15.00
  const InvoiceDocument doc = invoiceOf(sale, std::nullopt, biz);
  EXPECT_EQ(doc.documentLabel, "INVOICE") << "unsigned, it claims to be no fiscal invoice";
  // With no fiscal number to show, the first eight characters of the sale id stand in.
  EXPECT_EQ(doc.invoiceNo, "5a1e0000");
  // The stored sale still holds 155 of VAT. Being unregistered is enough to keep tax rows, rates
  // and the VAT number off the page.
  EXPECT_TRUE(doc.taxes.empty());
  EXPECT_TRUE(doc.supplier.vatNumber.empty());
  for (const auto& l : doc.lines) EXPECT_EQ(l.tax, "0%");
  // The unpaid part gets a row of its own, last in the list: 1500 less 1000 is 500.
  EXPECT_EQ(doc.payments.back().label, "Left on account");
  EXPECT_EQ(doc.payments.back().amount, "$5.00");
  EXPECT_EQ(doc.notice, UNREGISTERED_NOTICE);
  EXPECT_EQ(invoiceHtml(doc).find("ZIMRA verification"), std::string::npos);
}

// Only a document the device signed (it has a verification code) is called fiscal; every other
// says it is not, on the roll, on screen and on A4.
TEST(InterimDocuments, AReceiptWithoutAVerificationCodeSaysItIsNotFiscalised) {
  struct Case {
    const char* name;
    std::optional<fiscal::FiscalReceiptRecord> record;
    bool interim;
    const char* rollNumberLine;  // "" for none
  };
  const data::SaleDocument stored = documentSale();
  // The trailing underscore is needed because unsigned is a C++ keyword.
  fiscal::FiscalReceiptRecord unsigned_ = documentFiscal(stored.sale.id, "FiscalInvoice", "INV-000001");
  // Without qrData there is no verification code, and that makes the receipt interim. The invoice
  // number stays, so the roll still has a number to print.
  unsigned_.qrData.reset();
  unsigned_.qrCode.reset();
  unsigned_.status = "not_applicable";
  const Case cases[] = {
      {"no fiscal record", std::nullopt, true, ""},
      {"recorded but never signed", unsigned_, true, "Receipt: INV-000001\n"},
      {"signed", documentFiscal(stored.sale.id, "FiscalInvoice", "INV-000042"), false, "Fiscal Receipt: INV-000042\n"},
  };
  const data::Business biz = documentBusiness();
  const data::Branch branch = documentBranch();
  const PrintSale sale = printSale(stored);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReceiptInputs in{sale, biz, branch, "Till 1", "Rudo", std::nullopt, documentBuyer(), c.record};
    const ReceiptPrintData d = receiptPrintData(in);
    EXPECT_EQ(d.interim, c.interim);
    EXPECT_EQ(receiptView(in).interim, c.interim);
    const std::string roll = readableBytes(thermalReceiptBytes(d, 42));
    // Comparing two truth values checks both directions: the words appear when the receipt is
    // interim and are absent when it is not.
    EXPECT_EQ(roll.find("Interim receipt - not fiscalised\n") != std::string::npos, c.interim);
    EXPECT_EQ(roll.find("Fiscal Receipt") != std::string::npos, !c.interim);
    // The text "Receipt: " is also the tail of "Fiscal Receipt: ", so the check above is what
    // tells the two headings apart.
    if (*c.rollNumberLine) {
      EXPECT_NE(roll.find(c.rollNumberLine), std::string::npos);
    }
    EXPECT_EQ(roll.find('\xE2'), std::string::npos);  // the roll is sent ASCII alone

    const std::string screen = receiptElementHtml(in);
    EXPECT_EQ(screen.find(std::string(INTERIM_RECEIPT)) != std::string::npos, c.interim);
    // The on-screen receipt never uses this heading, signed or not.
    EXPECT_EQ(screen.find("Fiscal Receipt") != std::string::npos, false);

    const InvoiceDocument a4 = invoiceOf(stored, c.record, biz);
    EXPECT_EQ(a4.interim, c.interim);
    // The business is registered in each case, so only the word FISCAL depends on the signature.
    EXPECT_EQ(a4.documentLabel, c.interim ? "TAX INVOICE" : "FISCAL TAX INVOICE");
    EXPECT_EQ(invoiceHtml(a4).find(std::string(INTERIM_RECEIPT)) != std::string::npos, c.interim);
  }
}

TEST(DocumentStyle, ColoursAndContrast) {
  EXPECT_EQ(docAccentColour(" #1F3A5F "), "#1f3a5f");
  EXPECT_EQ(docAccentColour("#1f3a5"), std::nullopt);
  // Seven characters long like a good value but without the '#', so checking the length alone
  // would not be enough.
  EXPECT_EQ(docAccentColour("1f3a5f0"), std::nullopt);
  // Yellow has a relative luminance of 0.9278, and (1 + 0.05) / (0.9278 + 0.05) is 1.07, hardly
  // readable on white.
  EXPECT_NEAR(contrastWithWhite("#ffff00"), 1.07, 0.01);
  EXPECT_NEAR(contrastWithWhite("#1f3a5f"), 11.5, 0.1);
  // The result fits 14% of the accent over white. For red, 1f is 31, and 255 - 0.14 × 224 = 223.6,
  // rounded to 224 or e0.
  EXPECT_EQ(accentTint("#1f3a5f"), "#e0e3e9");
  EXPECT_EQ(docStyleCss({}), "");
  EXPECT_NE(docStyleCss({std::nullopt, "serif"}).find("Georgia, Cambria"), std::string::npos);
  EXPECT_EQ(ownerTermsBlock("  \n "), "");
  // Each line of the terms gets its own div, with its markup escaped.
  EXPECT_NE(ownerTermsBlock("a <b>\nc").find("<div>a &lt;b&gt;</div><div>c</div>"), std::string::npos);
}

// A PNG data address whose header says width × height.
std::string pngOf(std::uint32_t w, std::uint32_t h) {
  // Both lengths are given because the second literal starts with zero bytes, which would
  // otherwise end it at once. It holds the chunk length, 13, and the name IHDR.
  std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\x0dIHDR", 8);
  for (const std::uint32_t v : {w, h}) {
    // PNG stores numbers with the highest byte first, so 400 becomes 00 00 01 90.
    for (int s = 24; s >= 0; s -= 8) bytes += static_cast<char>((v >> s) & 0xFF);
  }
  bytes += std::string(8, '\0');
  return "data:image/png;base64," + base::encodeBase64(bytes);
}

TEST(DocumentStyle, LogoIsNeverTallerThanFortyFiveMillimetres) {
  struct Case {
    double width;
    std::string position;
    std::string logo;
    std::string css;
  };
  const std::string tail = "height: auto; object-fit: contain; object-position: ";
  // At 100 mm wide, a 400 × 100 image is 25 mm high and fits. A 100 × 400 one would be 400 mm
  // high, so its width drops to 45 × 100 / 400 = 11.25, written 11.2. Widths are held between 10
  // and 120 mm, or to 50 beside the text. A JPEG's shape is not taken into account, and 0 or 0.4
  // counts as no width set.
  const Case cases[] = {
      {100, "left", pngOf(400, 100), "max-height: 45mm; max-width: 100mm; width: 100mm; " + tail + "left;"},
      {100, "left", pngOf(100, 400), "max-height: 45mm; max-width: 11.2mm; width: 11.2mm; " + tail + "left;"},
      {200, "centre", "data:image/jpeg;base64,AAAA", "max-height: 45mm; max-width: 120mm; width: 120mm; " + tail + "center;"},
      {5, "right", "", "max-height: 45mm; max-width: 10mm; width: 10mm; " + tail + "right;"},
      {80, "beside", "", "max-height: 45mm; max-width: 50mm; width: 50mm; " + tail + "left;"},
      {0, "beside", "", "max-height: 18mm; max-width: 50mm; width: auto; height: auto;"},
      {0.4, "left", "", "max-height: 18mm; max-width: 60mm; width: auto; height: auto;"},
  };
  for (const auto& c : cases) EXPECT_EQ(logoCss(c.width, c.position, c.logo), c.css) << c.width << " " << c.position;
  // A zero side is refused, as it could not give a ratio of width to height.
  EXPECT_EQ(pngSize(pngOf(0, 10)), std::nullopt);
  // AAAA decodes to three zero bytes, too few for a PNG signature.
  EXPECT_EQ(pngSize("data:image/png;base64,AAAA"), std::nullopt);
}

TEST(DocumentStyle, SampleDocumentPreviewsTheLetterhead) {
  data::Business biz = documentBusiness();
  const data::Branch branch = documentBranch();
  const InvoiceDocument a = sampleDocument(biz, &branch, 7);
  EXPECT_EQ(a.documentLabel, "FISCAL TAX INVOICE");
  // The prefix INV- and six more characters.
  EXPECT_EQ(a.invoiceNo.size(), 10u);
  EXPECT_EQ(a.invoiceNo.rfind("INV-", 0), 0u);
  ASSERT_TRUE(a.fiscal);
  // Sixteen characters in four groups, with three dashes between them.
  EXPECT_EQ(a.fiscal->verificationCode.size(), 19u);
  // The total includes 15.5% tax: 65.00 / 1.155 is 56.28 before tax.
  EXPECT_EQ(a.taxes[0].taxable, "$56.28");
  EXPECT_EQ(a.total, "$65.00");
  EXPECT_EQ(a.notice, SAMPLE_NOTICE);
  biz.name = "";
  biz.vatRegistered = false;
  // The branch may be null, and an empty business name gets a placeholder, so a preview works
  // before the details are filled in.
  const InvoiceDocument b = sampleDocument(biz, nullptr, 7);
  EXPECT_EQ(b.supplier.name, "Your business name");
  EXPECT_EQ(b.lines[0].tax, "0%");
  EXPECT_TRUE(b.taxes.empty());
}

}  // namespace
}  // namespace kestro::documents

namespace kestro::documents {
namespace {

TEST(PrintSaleJson, ASaleViewReadsBackAsTheSameSale) {
  const PrintSale sale = testing::printSale(testing::documentSale());
  const PrintSale back = printSaleFromJson(printSaleJson(sale));
  // Comparing JSON covers what printSaleJson writes. A member it left out would not show up here.
  EXPECT_EQ(printSaleJson(back), printSaleJson(sale));
  EXPECT_EQ(back.lines[1].productName, "Maize meal 10kg");
  EXPECT_EQ(back.lines[1].shownName, "Maize meal 10kg (bag torn)");
  EXPECT_EQ(back.changeDue, 500);
  // A sale that is a number and a line without content must fall back to defaults instead of
  // throwing.
  const PrintSale empty = printSaleFromJson(nlohmann::json::parse(R"({"sale": 5, "lines": [{"line": {}}]})"));
  EXPECT_EQ(empty.lines.at(0).productName, MISSING_PRODUCT_NAME);
}

}  // namespace
}  // namespace kestro::documents
